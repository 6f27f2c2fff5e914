#include "csv.h"

#include "errors.h"

namespace mox::sr {

csv_reader::csv_reader(std::string file, std::string_view text) : file(std::move(file)), text(text) {
  if (this->text.starts_with("\xEF\xBB\xBF")) this->text.remove_prefix(3);
}

void csv_reader::fail(std::size_t line, std::size_t column, const std::string& what) const {
  throw input_error(file + ":" + std::to_string(line) + ": column " + std::to_string(column) + ": " + what);
}

bool csv_reader::next(std::vector<std::string>& cells) {
  // Skip empty lines.
  while (at < text.size() && (text[at] == '\n' || text[at] == '\r')) {
    if (text[at] == '\n' || (text[at] == '\r' && (at + 1 == text.size() || text[at + 1] != '\n'))) {
      ++current_line;
      line_start = at + 1;
    }
    ++at;
  }
  if (at >= text.size()) return false;
  record_line = current_line;
  std::size_t used = 0;
  while (true) {
    if (used == cells.size()) cells.emplace_back();
    std::string& cell = cells[used++];
    cell.clear();
    const std::size_t cell_column = at - line_start + 1;
    if (at < text.size() && text[at] == '"') {
      const std::size_t quote_line = current_line;
      ++at;
      while (true) {
        if (at >= text.size()) fail(quote_line, cell_column, "the quoted cell is never closed");
        const char c = text[at++];
        if (c == '"') {
          if (at < text.size() && text[at] == '"') {
            cell += '"';
            ++at;
            continue;
          }
          break;
        }
        if (c == '\n') {
          ++current_line;
          line_start = at;
        }
        cell += c;
      }
      if (at < text.size() && text[at] != ',' && text[at] != '\n' && text[at] != '\r')
        fail(current_line, at - line_start + 1, "text after the closing quote of a cell");
    } else {
      while (at < text.size() && text[at] != ',' && text[at] != '\n' && text[at] != '\r') {
        if (text[at] == '"')
          fail(current_line, at - line_start + 1, "a quote inside an unquoted cell (quote the whole cell)");
        cell += text[at++];
      }
    }
    if (at < text.size() && text[at] == ',') {
      ++at;
      continue;
    }
    break;
  }
  cells.resize(used);
  // The record's line end.
  if (at < text.size() && text[at] == '\r') ++at;
  if (at < text.size() && text[at] == '\n') ++at;
  ++current_line;
  line_start = at;
  return true;
}

}  // namespace mox::sr
