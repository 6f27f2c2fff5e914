#include <mox/std/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace mox::string {
namespace {

// A table may be rendered with a negative padding or too long a title; dash
// and space counts below zero are drawn as none.
std::size_t atLeastZero(std::int64_t count) { return count < 0 ? 0 : static_cast<std::size_t>(count); }

const std::string EMPTY_CELL = " ";

const std::string& cellOf(const TableRow& row, std::size_t column) {
  return column < row.rowValues.size() ? row.rowValues[column] : EMPTY_CELL;
}

}  // namespace

std::string createPadding(std::size_t length, char spacing) {
  std::string padding;
  padding.reserve(length);
  padding.append(length, spacing);
  return padding;
}

void TableFormatter::addRow(TableRow row) {
  if (row.rowValues.size() > columns.size()) throw "Cannot insert more rows than columns!\n";
  row.rowValues.resize(columns.size(), EMPTY_CELL);
  rows.push_back(std::move(row));
}

std::vector<std::string> TableFormatter::createTable(bool top, bool bottom) {
  const std::string header = generateColumnHeader();
  const std::string titleRule = generateTopSeparator(header.size());
  const std::string columnRule = generateSeparator(header.size() - 1);

  std::vector<std::string> lines;
  lines.reserve(rows.size() + 4);
  if (top) lines.push_back(titleRule);
  lines.push_back(header);
  lines.push_back(columnRule);
  for (const auto& row : rows) lines.push_back(generateRow(row));
  if (bottom) lines.push_back(columnRule);
  return lines;
}

void TableFormatter::updateMaxColumnLengths() {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    auto& column = columns[i];
    column.maxColumnLength = column.columnName.size();
    for (const auto& row : rows) column.maxColumnLength = std::max(column.maxColumnLength, cellOf(row, i).size());
  }
}

std::string TableFormatter::centred(const std::string& text, const TableColumn& column) const {
  const auto spare = static_cast<std::int32_t>(column.maxColumnLength) - static_cast<std::int32_t>(text.size());
  const auto left = static_cast<std::int64_t>(std::floor(spare / 2.0)) + m_columnPadding;
  const auto right = static_cast<std::int64_t>(std::ceil(spare / 2.0)) + m_columnPadding;
  return createPadding(atLeastZero(left), ' ') + text + createPadding(atLeastZero(right), ' ');
}

std::string TableFormatter::generateColumnHeader() {
  updateMaxColumnLengths();
  std::string header = "|";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    header += centred(columns[i].columnName, columns[i]);
    if (i + 1 < columns.size()) header += "|";
  }
  return header + "|";
}

std::string TableFormatter::generateRow(const TableRow& row) const {
  std::string line = "|";
  for (std::size_t i = 0; i < columns.size(); ++i) line += centred(cellOf(row, i), columns[i]) + "|";
  return line;
}

std::string TableFormatter::generateTopSeparator(std::size_t size) const {
  const std::int64_t title = m_tableName.empty() ? 0 : static_cast<std::int64_t>(m_tableName.size()) + 4;
  const std::int64_t remaining = static_cast<std::int64_t>(size) - title;
  const std::int64_t left = remaining / 2;
  const std::int64_t right = remaining - left;
  std::string line = "+" + createPadding(atLeastZero(left - 1), '-');
  if (title != 0) line += "{ " + m_tableName + " }";
  return line + createPadding(atLeastZero(right - 1), '-') + "+";
}

std::string TableFormatter::generateSeparator(std::size_t size) const {
  std::string line;
  line.reserve(size + 1);
  std::size_t column = 0;
  std::size_t junction = 0;
  for (std::size_t p = 0; p < size; ++p) {
    if (p == junction && column < columns.size()) {
      line += '+';
      junction += atLeastZero(static_cast<std::int64_t>(columns[column].maxColumnLength) + 2 * m_columnPadding + 1);
      ++column;
    } else {
      line += '-';
    }
  }
  return line + "+";
}

}  // namespace mox::string
