/*
 * Text is measured and laid out in screen columns, not bytes. display_width() and fit_width() step
 * through a string with next_character(), under a UTF-8 locale that utf8_scope sets for the
 * calling thread. framed_table() measures all cells first, fixes the column widths from that, and
 * only then builds its lines through padded() and fit_width().
 */
#include "table.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <locale.h>
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cwchar>

namespace mox::sr {
namespace {

// A UTF-8 locale for the calling thread while the scope lives, so that
// mbrtowc and wcwidth read UTF-8 whatever the program's locale is.
class utf8_scope {
 public:
  utf8_scope() {
    // Made once and kept for the life of the process. If the system has no such locale, the thread
    // keeps its current one and `previous` stays null, which tells the destructor that there is
    // nothing to restore.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 != static_cast<locale_t>(nullptr)) previous = uselocale(utf8);
  }
  ~utf8_scope() {
    if (previous != static_cast<locale_t>(nullptr)) uselocale(previous);
  }
  utf8_scope(const utf8_scope&) = delete;
  utf8_scope& operator=(const utf8_scope&) = delete;

 private:
  locale_t previous = static_cast<locale_t>(nullptr);
};

// The next character of `text` from `at`: its bytes and columns.
struct character {
  std::size_t bytes;
  std::size_t columns;
};

character next_character(std::string_view text, std::size_t at) {
  std::mbstate_t state{};
  wchar_t c = 0;
  const std::size_t bytes = std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
  // mbrtowc returns 0 for a NUL and huge values, (size_t)-1 or -2, for invalid or incomplete
  // input. All of these count as one byte in one column, so a caller's loop always moves forward.
  if (bytes == 0 || bytes > text.size() - at) return {1, 1};
  const int columns = ::wcwidth(c);
  // wcwidth gives -1 for characters that do not print, counted as one column here; combining
  // characters keep their 0.
  return {bytes, columns < 0 ? 1 : static_cast<std::size_t>(columns)};
}

std::string padded(std::string_view text, std::size_t width, bool centred) {
  const std::size_t spare = width > display_width(text) ? width - display_width(text) : 0;
  // An odd space goes to the right: "ab" centred in 5 columns gets one space before it and two
  // after.
  const std::size_t left = centred ? spare / 2 : 0;
  return std::string(left, ' ') + std::string(text) + std::string(spare - left, ' ');
}

}  // namespace

std::size_t display_width(std::string_view text) {
  const utf8_scope utf8;
  std::size_t columns = 0;
  for (std::size_t at = 0; at < text.size();) {
    const character c = next_character(text, at);
    columns += c.columns;
    at += c.bytes;
  }
  return columns;
}

std::string fit_width(std::string_view text, std::size_t width) {
  if (display_width(text) <= width) return std::string(text);
  // Also keeps `width - 1` below from wrapping around.
  if (width == 0) return {};
  const utf8_scope utf8;
  std::size_t columns = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const character c = next_character(text, at);
    // One column is held back for the ellipsis, so "abcdef" in 4 columns becomes "abc…". A wide
    // character that would straddle the limit is dropped whole, which can leave the result a
    // column short, while combining marks of no width stay with the character before them.
    if (columns + c.columns > width - 1) break;
    columns += c.columns;
    at += c.bytes;
  }
  return std::string(text.substr(0, at)) + "\u2026";
}

std::size_t output_width() {
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr) {
    char* end = nullptr;
    const long value = std::strtol(columns, &end, 10);
    // The whole value must be a number: "80x" or an empty string falls through to the terminal.
    if (end != columns && *end == '\0' && value > 0) return static_cast<std::size_t>(value);
  }
  winsize size{};
  if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::vector<std::string> framed_table(const std::string& title, const std::vector<std::string>& headers,
                                      const std::vector<std::vector<std::string>>& rows, std::size_t width) {
  // Each cell has a space on either side; a line has a border before, after
  // and between its cells.
  std::vector<std::size_t> widths(headers.size());
  for (std::size_t c = 0; c < headers.size(); ++c) {
    widths[c] = display_width(headers[c]);
    for (const auto& row : rows) widths[c] = std::max(widths[c], display_width(row[c]));
  }
  // Everything but the last column's text: n + 1 borders, two spaces per cell and the other
  // columns' widths. Two columns, the first 3 wide, give 3 + 4 + 3 = 10, so a width of 40 leaves
  // 30 for the last. There must be at least one header, or `last` below wraps around.
  std::size_t fixed = headers.size() + 1 + 2 * headers.size();
  for (std::size_t c = 0; c + 1 < headers.size(); ++c) fixed += widths[c];
  const std::size_t last = headers.size() - 1;
  widths[last] = std::max(display_width(headers[last]), std::min(widths[last], width > fixed ? width - fixed : 0));
  const std::size_t total = fixed + widths[last];
  const auto line = [&](const std::vector<std::string>& cells) {
    std::string text = "|";
    for (std::size_t c = 0; c < cells.size(); ++c)
      text += " " + padded(c == last ? fit_width(cells[c], widths[c]) : cells[c], widths[c], c != last) + " |";
    return text;
  };
  std::string rule = "+";
  for (const std::size_t w : widths) rule += std::string(w + 2, '-') + "+";
  std::vector<std::string> lines;
  const std::string heading = "{ " + title + " }";
  // The 2 are the corner signs. With a total of 40 and the title "Fit" the heading takes 7
  // columns, leaving 31 dashes, 15 before it and 16 after.
  const std::size_t dashes = total > display_width(heading) + 2 ? total - display_width(heading) - 2 : 0;
  lines.push_back("+" + std::string(dashes / 2, '-') + heading + std::string(dashes - dashes / 2, '-') + "+");
  lines.push_back(line(headers));
  lines.push_back(rule);
  for (const auto& row : rows) lines.push_back(line(row));
  lines.push_back(rule);
  return lines;
}

}  // namespace mox::sr
