/*
 * Draws text tables and boxes out of plain characters. A table first computes its column widths
 * from names, cells and title, and then builds every line from those same widths, so that the
 * borders align. Boxes are drawn on a character grid sized beforehand from the boxes it will hold,
 * with neighbours in a row sharing a border column. The grid is addressed by column and row and
 * turned into lines by toVec().
 */
#include <mox/std/format.h>

#include <algorithm>

#include <mox/std/assert.h>

namespace mox::string {
namespace {

const std::string EMPTY_CELL = " ";

// Covers rows stored before further columns were added. The result refers to the row or to the
// constant, so the views built from it stay valid while a line is drawn.
const std::string& cellOf(const TableRow& row, std::size_t column) {
  return column < row.rowValues.size() ? row.rowValues[column] : EMPTY_CELL;
}

// A line of `texts`, each centred in its column's width (an odd spare space
// to the right), between "|" borders.
std::string framedCells(const std::vector<std::string_view>& texts, const std::vector<std::size_t>& widths) {
  std::string line = "|";
  for (std::size_t i = 0; i < widths.size(); ++i) {
    // Each width must be at least the length of its text, or this unsigned subtraction wraps;
    // columnWidths() ensures it. "abc" in a width of 8 leaves 5 spaces, 2 to the left and 3 to the
    // right.
    const std::size_t spare = widths[i] - texts[i].size();
    line.append(spare / 2, ' ').append(texts[i]).append(spare - spare / 2, ' ') += '|';
  }
  return line;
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
    // A plain box with a full height of 7 needs 9 rows here, more than a titled neighbour of 7.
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
  // Short rows are filled with blank cells, so a stored row has a cell for each column known at
  // this point.
  row.rowValues.resize(columns.size(), EMPTY_CELL);
  rows.push_back(std::move(row));
}

std::vector<std::string> TableFormatter::createTable(bool top, bool bottom) {
  const std::vector<std::size_t> widths = columnWidths();
  // The header is built before the title rule, which takes its length from it.
  const std::string header = generateColumnHeader(widths);
  const std::string titleRule = generateTopSeparator(header.size());
  const std::string columnRule = generateSeparator(widths);

  std::vector<std::string> lines;
  // The four extra lines are the title rule, the header, the rule below it and the closing rule.
  lines.reserve(rows.size() + 4);
  if (top) lines.push_back(titleRule);
  lines.push_back(header);
  lines.push_back(columnRule);
  for (const auto& row : rows) lines.push_back(generateRow(row, widths));
  if (bottom) lines.push_back(columnRule);
  return lines;
}

void TableFormatter::updateMaxColumnLengths() {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    auto& column = columns[i];
    // Starting again from the name's length keeps results of an earlier call from lingering.
    column.maxColumnLength = column.columnName.size();
    for (const auto& row : rows) column.maxColumnLength = std::max(column.maxColumnLength, cellOf(row, i).size());
  }
}

std::vector<std::size_t> TableFormatter::columnWidths() {
  updateMaxColumnLengths();
  // A negative padding counts as none; converted directly it would become a huge unsigned number.
  const std::size_t padding = m_columnPadding > 0 ? static_cast<std::size_t>(m_columnPadding) : 0;
  // A table without columns is drawn as one blank column.
  std::vector<std::size_t> widths(std::max<std::size_t>(columns.size(), 1), 0);
  for (std::size_t i = 0; i < columns.size(); ++i) widths[i] = columns[i].maxColumnLength + 2 * padding;

  // A line has a border before, between and after the columns; the title
  // rule needs at least "+{ " title " }+".
  std::size_t width = widths.size() + 1;
  for (const std::size_t w : widths) width += w;
  // The 6 is the length of "+{ " and " }+". Column widths 5 and 4 make a line of 12; a title of 9
  // characters needs 15, so the 3 missing are shared as 1 and 2, giving 6 and 6.
  const std::size_t titleWidth = m_tableName.empty() ? 0 : m_tableName.size() + 6;
  if (width >= titleWidth) return widths;
  const std::size_t extra = titleWidth - width;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    // Spread evenly; like an odd spare in a cell, the remainder goes right.
    widths[i] += extra / widths.size() + (i >= widths.size() - extra % widths.size() ? 1 : 0);
  }
  return widths;
}

std::string TableFormatter::generateColumnHeader(const std::vector<std::size_t>& widths) const {
  // Sized by the widths rather than the columns: a table without columns still has one width,
  // whose text stays empty.
  std::vector<std::string_view> names(widths.size());
  for (std::size_t i = 0; i < columns.size(); ++i) names[i] = columns[i].columnName;
  return framedCells(names, widths);
}

std::string TableFormatter::generateRow(const TableRow& row, const std::vector<std::size_t>& widths) const {
  std::vector<std::string_view> cells(widths.size());
  for (std::size_t i = 0; i < columns.size(); ++i) cells[i] = cellOf(row, i);
  return framedCells(cells, widths);
}

std::string TableFormatter::generateTopSeparator(std::size_t size) const {
  const std::string title = m_tableName.empty() ? "" : "{ " + m_tableName + " }";
  // columnWidths() leaves room for the title and a "+" on each side.
  const std::size_t remaining = size - title.size();
  // With a size of 20 and a framed title of 13, 7 remain: "+" and 2 dashes to the left, 3 dashes
  // and "+" to the right. An untitled table is at least 2 wide, so neither subtraction goes below
  // zero.
  const std::size_t left = remaining / 2;
  return "+" + createPadding(left - 1, '-') + title + createPadding(remaining - left - 1, '-') + "+";
}

std::string TableFormatter::generateSeparator(const std::vector<std::size_t>& widths) const {
  std::string line = "+";
  for (const std::size_t width : widths) line += createPadding(width, '-') + "+";
  return line;
}

ascii_data::ascii_data(std::size_t width, std::size_t height)
    : data_(std::make_unique<char[]>(width * height)), width_(width), height_(height), size_(width * height) {
  // make_unique fills the array with zero characters, which would end up in the output wherever
  // nothing is drawn.
  std::fill_n(data_.get(), size_, ' ');
}

char& ascii_data::at(std::size_t x, std::size_t y) {
  MOX_ASSERT(x < width_ && y < height_ && "Cell outside the grid!");
  // Cells are stored column by column: with a height of 5, column 2 and row 3 are at index 13.
  // toVec() relies on the same layout.
  return data_[x * height_ + y];
}

std::vector<std::string> ascii_data::toVec() const {
  std::vector<std::string> rows(height_, std::string(width_, ' '));
  for (std::size_t x = 0; x < width_; ++x) {
    for (std::size_t y = 0; y < height_; ++y) rows[y][x] = data_[x * height_ + y];
  }
  return rows;
}

// The size passed on leaves out the border: the text with its horizontal padding, and one text
// line with its vertical padding.
ascii_box::ascii_box(std::string_view data, const ascii_padding_format& format)
    : ascii_object(data.size() + 2 * format.horizontalPadding, 2 * format.verticalPadding + 1),
      data(data),
      format(format) {}

// The longer of title and text decides the width. The 3 rows are the title, the rule below it and
// the text.
ascii_titled_box::ascii_titled_box(std::string_view title, std::string_view data, const ascii_padding_format& format)
    : ascii_object(std::max(title.size(), data.size()) + 2 * format.horizontalPadding, 2 * format.verticalPadding + 3),
      title(title),
      data(data),
      format(format) {}

void ascii_boxes::push_back(box_type&& box) {
  // Kinds are combined by OR, so one already recorded is kept when a box of the other kind
  // follows.
  type = static_cast<STORED_TYPE>(type | (std::holds_alternative<ascii_titled_box>(box) ? BOX_WITH_TITLE : BOX));
  const ascii_object& object = objectOf(box);
  // One extra column per box, as adjacent boxes share the border between them. The sizes must be
  // read before the box is moved away below.
  width_ += object.width() + 1;
  height_ = std::max(height_, object.full_height());
  boxes_.push_back(std::move(box));
}

std::string createLine(std::size_t totalLength, char endingChar, char spacingChar) {
  // Below 2 there is no room for two ends, and the subtraction below would wrap. Length 1 gives a
  // single ending character, length 0 an empty string.
  if (totalLength < 2) return createPadding(totalLength, endingChar);
  return endingChar + createPadding(totalLength - 2, spacingChar) + endingChar;
}

void constructVerticalSeparator(ascii_data& data, std::size_t offset, std::size_t height) {
  for (std::size_t y = 0; y < height; ++y) {
    char& cell = data.at(offset, y);
    // Keeps the corners and crossings of the rules, which therefore have to be drawn before the
    // edges.
    if (cell != '+') cell = '|';
  }
}

void addBox(ascii_data& data, const box_type& box, std::size_t width_offset, bool has_titled_friends,
            std::size_t height_offset) {
  const ascii_object& object = objectOf(box);
  const auto* titled = std::get_if<ascii_titled_box>(&box);
  const ascii_padding_format& format = titled ? titled->format : std::get<ascii_box>(box).format;
  const std::string_view text = titled ? titled->data : std::get<ascii_box>(box).data;
  // The extra 1 steps over the left border column.
  std::size_t titlePad = format.horizontalPadding + 1;
  std::size_t dataPad = titlePad;
  const std::size_t fullWidth = object.full_width();
  std::size_t fullHeight = object.full_height();

  // With a title section, row 0 is the top rule, row 1 the title, row 2 a rule, and the text area
  // starts at row 3.
  if (has_titled_friends || titled) {
    writeRule(data, width_offset, 2, fullWidth);
    if (titled) {
      if (titled->title.size() < text.size()) {
        // Centres the shorter text over the longer: with a horizontal padding of 1, the title "ab"
        // above "abcdef" moves from column 2 to 4, while the text stays at 2.
        titlePad += (text.size() - titled->title.size()) / 2;
      } else {
        dataPad += (titled->title.size() - text.size()) / 2;
      }
      writeText(data, titled->title, width_offset + titlePad, 1);
    } else {
      // A plain box beside titled ones gets an empty title row and its rule, so its text area
      // starts level with theirs. rowHeight() reserves these two rows.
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
    // The offset 1 puts the text area directly below the top rule.
    addBox(data, *single, 0, false, 1);
    return data;
  }
  const auto& row = std::get<ascii_boxes>(box);
  ascii_data data(row.width(), rowHeight(row, normalize_mixed_types));
  std::size_t offset = 0;
  for (const auto& member : row.boxes()) {
    addBox(data, member, offset, row.is_mixed() && normalize_mixed_types, 1);
    // The next box starts on this one's right edge: a box of width 5 at column 0 has edges at 0
    // and 6, and its neighbour begins at 6.
    offset += objectOf(member).width() + 1;
  }
  return data;
}

}  // namespace mox::string
