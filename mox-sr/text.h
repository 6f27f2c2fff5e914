#ifndef MOX_SR_TEXT_H
#define MOX_SR_TEXT_H

// The small text forms that messages, reports and options share: numbers
// that read back exactly, comma-separated lists, quotes of bounded length
// and UTF-8 checks.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mox::sr {

// The shortest text that reads back as `value`.
[[nodiscard]] std::string shortest(double value);

// The items of `list`, separated by `separator`.
template <typename Items>
[[nodiscard]] std::string joined(const Items& list, std::string_view separator) {
  std::string out;
  for (const auto& item : list) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// The bytes of `text` that a message shows: at most about `limit` of them,
// cut at a character and followed by "..." and the text's length when
// longer, with control characters and bytes that are not UTF-8 escaped as
// \n, \t, \r or \xNN, so that a huge cell or a NUL byte cannot make a
// huge or cut message.
[[nodiscard]] std::string bounded(std::string_view text, std::size_t limit = 200);

// `text` in single quotes, as messages name columns, operators and formulas:
// bounded() to a short prefix, "'" + text + "'" for a short printable one.
[[nodiscard]] std::string in_quotes(std::string_view text);

// The first few of `names`, each in_quotes(), comma-separated, and how many
// more there are ("'a', 'b' and 3 more").
[[nodiscard]] std::string listed(const std::vector<std::string>& names);

// The length of the UTF-8 character that `text` starts with, or 0 when it
// does not start with one (an empty text, a stray or overlong byte, a
// surrogate).
[[nodiscard]] std::size_t utf8_character(std::string_view text) noexcept;

// Whether `text` is UTF-8 throughout.
[[nodiscard]] bool is_utf8(std::string_view text) noexcept;

// The non-empty items of the comma-separated `list`, in order.
[[nodiscard]] std::vector<std::string> split_list(std::string_view list);

}  // namespace mox::sr

#endif
