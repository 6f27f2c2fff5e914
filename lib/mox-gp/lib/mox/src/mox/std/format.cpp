#include <mox/std/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <mox/std/assert.h>

namespace mox::string {
namespace {

// A table may be rendered with a negative padding or too long a title; dash
// and space counts below zero are drawn as none.
std::size_t atLeastZero(std::int64_t count) { return count < 0 ? 0 : static_cast<std::size_t>(count); }

const std::string EMPTY_CELL = " ";

const std::string& cellOf(const TableRow& row, std::size_t column) {
  return column < row.rowValues.size() ? row.rowValues[column] : EMPTY_CELL;
}

const ascii_object& objectOf(const box_type& box) {
  return std::visit([](const auto& b) -> const ascii_object& { return b; }, box);
}

void writeText(ascii_data& data, std::string_view text, std::size_t x, std::size_t y) {
  for (const char c : text) data.at(x++, y) = c;
}

// A rule of "-" between two "+" across `width` columns from column `x`.
void writeRule(ascii_data& data, std::size_t x, std::size_t y, std::size_t width) {
  writeText(data, createLine(width, '+', '-'), x, y);
}

// A mixed row's plain boxes grow by their title row and rule, and may then be
// taller than every titled box.
std::size_t rowHeight(const ascii_boxes& row, bool normalize_mixed_types) {
  std::size_t height = row.height();
  if (!row.is_mixed() || !normalize_mixed_types) return height;
  for (const auto& box : row.boxes()) {
    if (std::holds_alternative<ascii_box>(box)) height = std::max(height, objectOf(box).full_height() + 2);
  }
  return height;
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

ascii_data::ascii_data(std::size_t width, std::size_t height)
    : data_(std::make_unique<char[]>(width * height)), width_(width), height_(height), size_(width * height) {
  std::fill_n(data_.get(), size_, ' ');
}

char& ascii_data::at(std::size_t x, std::size_t y) {
  MOX_ASSERT(x < width_ && y < height_ && "Cell outside the grid!");
  return data_[x * height_ + y];
}

std::vector<std::string> ascii_data::toVec() const {
  std::vector<std::string> rows(height_, std::string(width_, ' '));
  for (std::size_t x = 0; x < width_; ++x) {
    for (std::size_t y = 0; y < height_; ++y) rows[y][x] = data_[x * height_ + y];
  }
  return rows;
}

ascii_box::ascii_box(std::string_view data, const ascii_padding_format& format)
    : ascii_object(data.size() + 2 * format.horizontalPadding, 2 * format.verticalPadding + 1),
      data(data),
      format(format) {}

ascii_titled_box::ascii_titled_box(std::string_view title, std::string_view data, const ascii_padding_format& format)
    : ascii_object(std::max(title.size(), data.size()) + 2 * format.horizontalPadding, 2 * format.verticalPadding + 3),
      title(title),
      data(data),
      format(format) {}

void ascii_boxes::push_back(box_type&& box) {
  type = static_cast<STORED_TYPE>(type | (std::holds_alternative<ascii_titled_box>(box) ? BOX_WITH_TITLE : BOX));
  const ascii_object& object = objectOf(box);
  width_ += object.width() + 1;
  height_ = std::max(height_, object.full_height());
  boxes_.push_back(std::move(box));
}

std::string createLine(std::size_t totalLength, char endingChar, char spacingChar) {
  if (totalLength < 2) return createPadding(totalLength, endingChar);
  return endingChar + createPadding(totalLength - 2, spacingChar) + endingChar;
}

void constructVerticalSeparator(ascii_data& data, std::size_t offset, std::size_t height) {
  for (std::size_t y = 0; y < height; ++y) {
    char& cell = data.at(offset, y);
    if (cell != '+') cell = '|';
  }
}

void addBox(ascii_data& data, const box_type& box, std::size_t width_offset, bool has_titled_friends,
            std::size_t height_offset) {
  const ascii_object& object = objectOf(box);
  const auto* titled = std::get_if<ascii_titled_box>(&box);
  const ascii_padding_format& format = titled ? titled->format : std::get<ascii_box>(box).format;
  const std::string_view text = titled ? titled->data : std::get<ascii_box>(box).data;
  std::size_t titlePad = format.horizontalPadding + 1;
  std::size_t dataPad = titlePad;
  const std::size_t fullWidth = object.full_width();
  std::size_t fullHeight = object.full_height();

  if (has_titled_friends || titled) {
    writeRule(data, width_offset, 2, fullWidth);
    if (titled) {
      if (titled->title.size() < text.size()) {
        titlePad += (text.size() - titled->title.size()) / 2;
      } else {
        dataPad += (titled->title.size() - text.size()) / 2;
      }
      writeText(data, titled->title, width_offset + titlePad, 1);
    } else {
      fullHeight += 2;
    }
    height_offset = 3;
  }
  writeRule(data, width_offset, 0, fullWidth);
  writeRule(data, width_offset, fullHeight - 1, fullWidth);
  writeText(data, text, width_offset + dataPad, format.verticalPadding + height_offset);
  // Each box draws its own left edge, so that a box taller than its left
  // neighbour is closed too; a shared column is drawn twice alike.
  constructVerticalSeparator(data, width_offset, fullHeight);
  constructVerticalSeparator(data, width_offset + object.width() + 1, fullHeight);
}

ascii_data constructBox(const box_container& box, bool normalize_mixed_types) {
  if (const auto* single = std::get_if<box_type>(&box)) {
    const ascii_object& object = objectOf(*single);
    ascii_data data(object.full_width(), object.full_height());
    addBox(data, *single, 0, false, 1);
    return data;
  }
  const auto& row = std::get<ascii_boxes>(box);
  ascii_data data(row.width(), rowHeight(row, normalize_mixed_types));
  std::size_t offset = 0;
  for (const auto& member : row.boxes()) {
    addBox(data, member, offset, row.is_mixed() && normalize_mixed_types, 1);
    offset += objectOf(member).width() + 1;
  }
  return data;
}

}  // namespace mox::string
