#ifndef MOX_SR_CSV_H
#define MOX_SR_CSV_H

// A reader of comma-separated tables as RFC 4180 writes them: quoted cells
// with doubled quotes, line breaks inside quotes, CRLF or LF line ends and
// an optional UTF-8 byte-order mark.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mox::sr {

class csv_reader {
 public:
  // Reads `text`, the whole content of the file named `file` (the name is
  // only used in messages).
  csv_reader(std::string file, std::string_view text);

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
  std::size_t at = 0;
  std::size_t current_line = 1;
  std::size_t line_start = 0;
  std::size_t record_line = 0;
};

}  // namespace mox::sr

#endif
