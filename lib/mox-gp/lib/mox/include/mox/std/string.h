#ifndef MOX_STD_STRING_H
#define MOX_STD_STRING_H

// Byte-wise string helpers: splitting, searching, case conversion, replacing,
// trimming, and StringBuffer, a character buffer that grows by granules.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace mox::string {

// split()
//
// The pieces of `s` between occurrences of `delim`, always at least one: a
// text without `delim` is one piece, and a delimiter at either end or twice in
// a row gives empty pieces there. An empty `delim` gives `s` as one piece.
[[nodiscard]] std::vector<std::string> split(std::string_view s, std::string_view delim);
[[nodiscard]] std::vector<std::string> split(std::string_view s, char delim);

// split_sv()
//
// As split(), but the pieces are views into `s`.
[[nodiscard]] std::vector<std::string_view> split_sv(std::string_view s, std::string_view delim);
[[nodiscard]] std::vector<std::string_view> split_sv(std::string_view s, char delim);

// contains()
//
// Whether `search` occurs in `text`; an empty `search` occurs in every text.
[[nodiscard]] bool contains(std::string_view text, std::string_view search);
[[nodiscard]] bool contains(std::string_view text, char search);

// contains()
//
// The position of the first character of `text` that is in `search`, or 0
// when there is none (which is also the answer for a match at position 0; use
// containsAll() to tell the two apart).
[[nodiscard]] std::size_t contains(std::string_view text, const std::unordered_set<char>& search);

// containsAll()
//
// Every position of `text` whose character is in `search`, in increasing
// order; no value when there is none.
[[nodiscard]] std::optional<std::vector<std::size_t>> containsAll(std::string_view text,
                                                                  const std::unordered_set<char>& search);

// toLowerCase(), toUpperCase()
//
// `s` with each byte converted by the C library's tolower / toupper in the
// current C locale.
[[nodiscard]] std::string toLowerCase(std::string_view s);
[[nodiscard]] std::string toUpperCase(std::string_view s);

// replaceAll()
//
// Replaces every occurrence of `from` in `str` by `to`, left to right; the
// inserted text is not searched again. Nothing happens when `from` is empty.
void replaceAll(std::string& str, std::string_view from, std::string_view to);

namespace detail {
inline bool notBlank(unsigned char c) { return std::isblank(c) == 0; }
}  // namespace detail

// ltrim()
//
// Removes the leading spaces and tabs of `s`; other white space stays.
inline void ltrim(std::string& s) { s.erase(s.begin(), std::find_if(s.begin(), s.end(), detail::notBlank)); }

// rtrim()
//
// Removes the trailing spaces and tabs of `s`; other white space stays.
inline void rtrim(std::string& s) { s.erase(std::find_if(s.rbegin(), s.rend(), detail::notBlank).base(), s.end()); }

// A character buffer on the C allocator that doubles whole granules of
// BLOCK_SIZE bytes as it fills.
class StringBuffer {
 public:
  // A buffer of one granule; `blockSize` must not be 0.
  explicit StringBuffer(std::size_t blockSize = 4096);
  ~StringBuffer();
  StringBuffer(const StringBuffer&) = delete;
  StringBuffer& operator=(const StringBuffer&) = delete;

  // Appends `c`, growing the storage first when it is full.
  StringBuffer& operator<<(char c);
  // Appends every character of `text`.
  StringBuffer& operator<<(std::string_view text);

  // trim(), then the stored characters up to the first NUL.
  [[nodiscard]] std::string str();

  // Shrinks the storage to the stored characters plus a terminating NUL.
  void trim();

  // Grows the storage to twice its whole granules, and to at least one
  // granule, so that it always holds the next character.
  void expand();

 private:
  void reallocate(std::size_t bytes);

  const std::size_t BLOCK_SIZE;
  std::size_t front = 0;
  std::size_t size = 0;
  char* characterBuffer = nullptr;
};

}  // namespace mox::string

#endif
