#ifndef MOX_STD_FORMAT_H
#define MOX_STD_FORMAT_H

// Text formatters: TableFormatter renders titled columns and rows as framed
// lines of equal width (the profiler prints through it).

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace mox::string {

// createPadding()
//
// `length` copies of `spacing`.
[[nodiscard]] std::string createPadding(std::size_t length, char spacing);

// withGrouping()
//
// The decimal form of the unsigned `t` with a "," between groups of `group`
// digits counted from the right: 1234567 -> "1,234,567".
template <typename T>
[[nodiscard]] std::string withGrouping(T t, std::size_t group) {
  const std::string digits = std::to_string(t);
  std::string out;
  out.reserve(digits.size() + (group == 0 ? 0 : digits.size() / group));
  std::size_t copied = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    out += *it;
    ++copied;
    if (group != 0 && copied % group == 0 && copied != digits.size()) out += ',';
  }
  return {out.rbegin(), out.rend()};
}

struct TableColumn {
  std::string columnName;
  // Width of the widest text of the column, header included; recomputed at
  // every rendering.
  std::size_t maxColumnLength = 0;

  explicit TableColumn(std::string name) : columnName(std::move(name)) {}
};

struct TableRow {
  std::vector<std::string> rowValues;

  TableRow() = default;
  TableRow(std::vector<std::string> values) : rowValues(std::move(values)) {}  // NOLINT: implicit
  TableRow(std::initializer_list<std::string> values) : rowValues(values) {}
};

class TableFormatter {
 public:
  TableFormatter(std::string tableName, int columnPadding, int maxColumnWidth)
      : m_tableName(std::move(tableName)), m_columnPadding(columnPadding), m_maxColumnWidth(maxColumnWidth) {}

  void addColumn(std::string columnName) { columns.emplace_back(std::move(columnName)); }

  // addRow()
  //
  // Appends a row, padding missing cells with " ". A row with more cells than
  // there are columns throws "Cannot insert more rows than columns!\n" (a
  // const char*) and nothing is stored.
  void addRow(TableRow row);

  // createTable()
  //
  // The table as lines of equal width: the title rule when `top`, the header,
  // the column rule, the rows, and the column rule again when `bottom`.
  [[nodiscard]] std::vector<std::string> createTable(bool top, bool bottom);

  [[nodiscard]] int maxColumnWidth() const noexcept { return m_maxColumnWidth; }

 private:
  void updateMaxColumnLengths();
  [[nodiscard]] std::string generateColumnHeader();
  [[nodiscard]] std::string generateTopSeparator(std::size_t size) const;
  [[nodiscard]] std::string generateSeparator(std::size_t size) const;
  [[nodiscard]] std::string centred(const std::string& text, const TableColumn& column) const;
  [[nodiscard]] std::string generateRow(const TableRow& row) const;

  std::string m_tableName;
  int m_columnPadding;
  int m_maxColumnWidth;  // kept with the table; cells are never cut
  std::vector<TableColumn> columns;
  std::vector<TableRow> rows;
};

}  // namespace mox::string

#endif
