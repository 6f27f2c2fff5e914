/*
 * utf8_character() is the base of the text checks: is_utf8() applies it until the text is used up,
 * and escaped_prefix() uses it to tell whole characters from stray bytes. bounded() and
 * in_quotes() wrap that prefix for messages, and listed() builds on in_quotes(). The number and
 * list helpers stand apart from these.
 */
#include "text.h"

#include <charconv>
#include <utility>

namespace mox::sr {

namespace {

// How much of a quoted name, cell or formula a message shows.
constexpr std::size_t QUOTED_BYTES = 48;
// How many names listed() shows.
constexpr std::size_t LISTED_NAMES = 10;

constexpr char HEX[] = "0123456789abcdef";

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::size_t utf8_character(std::string_view text) noexcept {
  if (text.empty()) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // The range of the second byte, narrower after some leads: no overlong
  // form, no surrogate, nothing past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // Leads 0x80 to 0xC1 fall through to 0: they are continuation bytes, or could only start an
  // overlong two-byte form.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length is tested first, so that a character cut off at the end of the text is never read
  // past. The loop starts at 2 because the range has already checked the second byte.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!continuation(byte(i))) return 0;
  return length;
}

bool is_utf8(std::string_view text) noexcept {
  while (!text.empty()) {
    const std::size_t length = utf8_character(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

namespace {

// The first `limit` bytes of `text` (whole characters) with control
// characters and stray bytes escaped, and whether the text goes on.
std::pair<std::string, bool> escaped_prefix(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t at = 0;
  // `limit` counts bytes of input, not of the escaped output, and is tested where a character
  // starts. One that begins just before it is still taken whole, up to 3 bytes past.
  while (at < text.size() && at < limit) {
    const std::size_t length = utf8_character(text.substr(at));
    const auto c = static_cast<unsigned char>(text[at]);
    if (length > 1) {
      out.append(text.substr(at, length));
    } else if (length == 1 && c >= 0x20 && c != 0x7F) {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      // Other control characters and bytes that start no valid character: 0xFF becomes \xff, and
      // the text is taken up again at the next byte.
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
    at += length > 1 ? length : 1;
  }
  return {std::move(out), at < text.size()};
}

std::string length_of(std::string_view text) { return " (" + std::to_string(text.size()) + " bytes)"; }

}  // namespace

std::string bounded(std::string_view text, std::size_t limit) {
  auto [out, cut] = escaped_prefix(text, limit);
  return cut ? out + "..." + length_of(text) : out;
}

std::string in_quotes(std::string_view text) {
  const auto [out, cut] = escaped_prefix(text, QUOTED_BYTES);
  // The closing quote comes before the length, so that the length does not read as part of the
  // name.
  return "'" + out + (cut ? "...'" + length_of(text) : "'");
}

std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < LISTED_NAMES; ++i) out += (i > 0 ? ", " : "") + in_quotes(names[i]);
  // With 13 names, 10 are shown, followed by " and 3 more".
  if (names.size() > LISTED_NAMES) out += " and " + std::to_string(names.size() - LISTED_NAMES) + " more";
  return out;
}

std::string shortest(double value) {
  // Large enough for any double: the longest shortest form, such as -2.2250738585072014e-308, has
  // 24 characters. to_chars adds no terminating NUL, hence the end pointer.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof(text), value).ptr;
  return std::string(text, end);
}

std::vector<std::string> split_list(std::string_view list) {
  std::vector<std::string> items;
  while (!list.empty()) {
    const auto comma = list.find(',');
    // A comma at 0 means an empty item, which is skipped; without a comma, substr takes the rest.
    // "a,,b," gives "a" and "b".
    if (comma != 0) items.emplace_back(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return items;
}

}  // namespace mox::sr
