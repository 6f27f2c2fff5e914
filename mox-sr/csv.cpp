/*
 * Splits delimited text into records in one forward pass, keeping the position, the line number
 * and the offset where that line starts in step so that faults can be located. The choice of a
 * delimiter runs this same reader over the text once per candidate and compares how many cells the
 * first records give. The reader holds only a view of the text, which must outlive it.
 */
#include "csv.h"

#include <algorithm>
#include <vector>

#include "errors.h"

namespace mox::sr {

csv_reader::csv_reader(std::string file, std::string_view text, char delimiter)
    : file(std::move(file)), text(text), delimiter(delimiter) {
  // Left in place, the mark would become part of the first cell, and a quote opening that cell
  // would be refused as one inside an unquoted cell.
  if (this->text.starts_with("\xEF\xBB\xBF")) this->text.remove_prefix(3);
}

void csv_reader::fail(std::size_t line, std::size_t column, const std::string& what) const {
  throw input_error(file + ":" + std::to_string(line) + ": column " + std::to_string(column) + ": " + what);
}

bool csv_reader::next(std::vector<std::string>& cells) {
  // Skip empty lines.
  while (at < text.size() && (text[at] == '\n' || text[at] == '\r')) {
    // A CRLF counts as one line: its '\r' is passed over here and its '\n' does the counting.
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
      // Line breaks inside the quotes advance current_line, but the message has to name the line
      // where the quote opened.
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
      if (at < text.size() && text[at] != delimiter && text[at] != '\n' && text[at] != '\r')
        fail(current_line, at - line_start + 1, "text after the closing quote of a cell");
    } else {
      while (at < text.size() && text[at] != delimiter && text[at] != '\n' && text[at] != '\r') {
        if (text[at] == '"')
          fail(current_line, at - line_start + 1, "a quote inside an unquoted cell (quote the whole cell)");
        cell += text[at++];
      }
    }
    if (at < text.size() && text[at] == delimiter) {
      // A delimiter promises another cell, so "a," at the end of the text gives two cells, the
      // second empty.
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

namespace {

// The lines detect_delimiter() looks at.
constexpr std::size_t SAMPLED_RECORDS = 20;

// The cell counts of the first records of `text` split at `delimiter`; the
// records up to a fault when it has one.
std::vector<std::size_t> cell_counts(std::string_view text, char delimiter) {
  std::vector<std::size_t> counts;
  csv_reader reader("", text, delimiter);
  std::vector<std::string> cells;
  try {
    while (counts.size() < SAMPLED_RECORDS && reader.next(cells)) counts.push_back(cells.size());
  } catch (const input_error&) {
    // No record has 0 cells, so this entry makes the counts uneven and rules the delimiter out as
    // consistent; a fault in the first record also keeps it from being the widest.
    counts.push_back(0);
  }
  return counts;
}

}  // namespace

char detect_delimiter(std::string_view text) {
  char consistent = 0;
  std::size_t consistent_cells = 1;
  char widest = ',';
  std::size_t widest_cells = 1;
  for (const char delimiter : DELIMITERS) {
    const std::vector<std::size_t> counts = cell_counts(text, delimiter);
    if (counts.empty()) continue;
    // With "a;b" above "1,5;2", the comma gives counts 1 and 2 and the semicolon 2 and 2, so the
    // semicolon is chosen.
    const std::size_t cells = counts.front();
    if (cells > widest_cells) {
      widest = delimiter;
      widest_cells = cells;
    }
    const bool even = std::all_of(counts.begin(), counts.end(), [&](std::size_t n) { return n == cells; });
    if (even && cells > consistent_cells) {
      consistent = delimiter;
      consistent_cells = cells;
    }
  }
  return consistent != 0 ? consistent : widest;
}

std::string delimiter_name(char delimiter) {
  switch (delimiter) {
    case ',':
      return "comma";
    case ';':
      return "semicolon";
    case '\t':
      return "tab";
    case '|':
      return "bar";
    default:
      return std::string(1, delimiter);
  }
}

std::optional<char> parse_delimiter(std::string_view text) {
  if (text == "tab" || text == "\\t") return '\t';
  if (text.size() != 1 || text == "\"" || text == "\n" || text == "\r") return std::nullopt;
  return text.front();
}

}  // namespace mox::sr
