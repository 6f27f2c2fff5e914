/*
 * Cuts, searches, converts and rewrites text, and builds strings piece by piece in a growable
 * buffer. The splitting overloads all end in one template, which yields either owned strings or
 * views into the caller's text. The buffer takes characters through its stream operators, grows
 * when full, and is trimmed and terminated when its text is read out.
 */
#include <mox/std/string.h>

#include <cstdlib>
#include <new>

#include <mox/std/assert.h>

namespace mox::string {
namespace {

template <typename Piece>
std::vector<Piece> splitInto(std::string_view s, std::string_view delim) {
  // There is one piece more than there are delimiters, so "a,,b" cut at "," gives "a", "" and "b",
  // and an empty text gives one empty piece.
  std::vector<Piece> pieces;
  // An empty delimiter would be found at the same place for ever.
  if (delim.empty()) {
    pieces.emplace_back(s);
    return pieces;
  }
  std::size_t from = 0;
  for (auto pos = s.find(delim); pos != std::string_view::npos; pos = s.find(delim, from)) {
    pieces.emplace_back(s.substr(from, pos - from));
    from = pos + delim.size();
  }
  pieces.emplace_back(s.substr(from));
  return pieces;
}

template <typename Convert>
std::string convertEach(std::string_view s, Convert convert) {
  std::string out;
  out.reserve(s.size());
  // The character functions take an int in unsigned char range, and a negative char would be
  // undefined behaviour there.
  for (const char c : s) out += static_cast<char>(convert(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::vector<std::string> split(std::string_view s, std::string_view delim) { return splitInto<std::string>(s, delim); }

std::vector<std::string> split(std::string_view s, char delim) { return split(s, std::string_view(&delim, 1)); }

std::vector<std::string_view> split_sv(std::string_view s, std::string_view delim) {
  return splitInto<std::string_view>(s, delim);
}

std::vector<std::string_view> split_sv(std::string_view s, char delim) {
  // The pieces point into s, not into the local delim, so they stay valid as long as the caller's
  // text does.
  return split_sv(s, std::string_view(&delim, 1));
}

bool contains(std::string_view text, std::string_view search) { return text.find(search) != std::string_view::npos; }

bool contains(std::string_view text, char search) { return text.find(search) != std::string_view::npos; }

std::size_t contains(std::string_view text, const std::unordered_set<char>& search) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (search.contains(text[i])) return i;
  }
  return 0;
}

std::optional<std::vector<std::size_t>> containsAll(std::string_view text, const std::unordered_set<char>& search) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (search.contains(text[i])) positions.push_back(i);
  }
  // Callers get either nothing or at least one position, in ascending order.
  if (positions.empty()) return std::nullopt;
  return positions;
}

std::string toLowerCase(std::string_view s) {
  return convertEach(s, [](unsigned char c) { return std::tolower(c); });
}

std::string toUpperCase(std::string_view s) {
  return convertEach(s, [](unsigned char c) { return std::toupper(c); });
}

void replaceAll(std::string& str, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  // The search resumes behind the inserted text, so replacing "a" by "aa" ends.
  for (auto pos = str.find(from); pos != std::string::npos; pos = str.find(from, pos + to.size())) {
    str.replace(pos, from.size(), to);
  }
}

StringBuffer::StringBuffer(std::size_t blockSize) : BLOCK_SIZE(blockSize) {
  MOX_ASSERT(blockSize > 0 && "A StringBuffer needs a granule of at least one byte!");
  reallocate(BLOCK_SIZE);
}

StringBuffer::~StringBuffer() { std::free(characterBuffer); }

StringBuffer& StringBuffer::operator<<(char c) {
  if (front >= size) expand();
  characterBuffer[front++] = c;
  return *this;
}

StringBuffer& StringBuffer::operator<<(std::string_view text) {
  for (const char c : text) *this << c;
  return *this;
}

std::string StringBuffer::str() {
  trim();
  return std::string(characterBuffer);
}

void StringBuffer::trim() {
  // Makes room for the terminator even when the buffer is full. It isn't counted in front, so the
  // next append overwrites it.
  reallocate(front + 1);
  characterBuffer[front] = '\0';
}

void StringBuffer::expand() {
  // After trim() the size can be below one granule, where doubling the whole
  // granules would give nothing.
  reallocate(std::max((size / BLOCK_SIZE) * BLOCK_SIZE * 2, BLOCK_SIZE));
}

void StringBuffer::reallocate(std::size_t bytes) {
  // A failed realloc leaves the old block allocated and still owned by characterBuffer.
  void* storage = std::realloc(characterBuffer, bytes);
  if (storage == nullptr) throw std::bad_alloc();
  characterBuffer = static_cast<char*>(storage);
  size = bytes;
}

}  // namespace mox::string
