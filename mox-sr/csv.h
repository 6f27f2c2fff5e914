#ifndef MOX_SR_CSV_H
#define MOX_SR_CSV_H

// A reader of delimited tables as RFC 4180 writes them, with a comma or
// another delimiter: quoted cells with doubled quotes, line breaks inside
// quotes, CRLF or LF line ends and an optional UTF-8 byte-order mark; and
// the choice of the delimiter from a table's first lines.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mox::sr {

class csv_reader {
 public:
  // Reads `text`, the whole content of the file named `file` (the name is
  // only used in messages), whose cells `delimiter` separates.
  csv_reader(std::string file, std::string_view text, char delimiter = ',');

  // next()
  //
  // The next record's cells in `cells` (their capacity is reused); false at
  // the end of the text. Lines that are entirely empty are skipped. Throws
  // input_error naming the file and line for a quote that is never closed,
  // text after a closing quote, or a quote inside an unquoted cell.
  bool next(std::vector<std::string>& cells);

  // The line on which the record last returned starts (1-based).
  [[nodiscard]] std::size_t line() const noexcept { return record_line; }

 private:
  [[noreturn]] void fail(std::size_t line, std::size_t column, const std::string& what) const;

  std::string file;
  std::string_view text;
  char delimiter;
  std::size_t at = 0;
  std::size_t current_line = 1;
  std::size_t line_start = 0;
  std::size_t record_line = 0;
};

// The delimiters that detect_delimiter() chooses from, in order of preference.
inline constexpr std::string_view DELIMITERS = ",;\t|";

// detect_delimiter()
//
// The delimiter of DELIMITERS that splits the first lines of `text` into
// the same number of cells, more than one: the one giving the most cells,
// the earlier on a tie. Without such, the one whose header has the most
// cells, and a comma when none splits it.
[[nodiscard]] char detect_delimiter(std::string_view text);

// What messages and run.json call `delimiter`: "comma", "semicolon", "tab",
// "bar" or the character itself.
[[nodiscard]] std::string delimiter_name(char delimiter);

// parse_delimiter()
//
// The delimiter that --delimiter `text` names: one character, or "tab" (also
// "\t"); none for an empty or longer text, a quote or a line break.
[[nodiscard]] std::optional<char> parse_delimiter(std::string_view text);

}  // namespace mox::sr

#endif
