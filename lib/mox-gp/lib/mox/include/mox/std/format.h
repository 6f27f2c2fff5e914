#ifndef MOX_STD_FORMAT_H
#define MOX_STD_FORMAT_H

// Text formatters: TableFormatter renders titled columns and rows as framed
// lines of equal width (the profiler prints through it); ascii_box and
// ascii_titled_box draw framed boxes, alone or as a row (ascii_boxes) onto an
// ascii_data grid; BinaryTreeFormatter draws a binary tree of text nodes.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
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
  // A table titled `tableName` (no title when empty) whose cells have
  // `columnPadding` spaces on each side; a negative padding is drawn as none.
  TableFormatter(std::string tableName, int columnPadding, int maxColumnWidth)
      : m_tableName(std::move(tableName)), m_columnPadding(columnPadding), m_maxColumnWidth(maxColumnWidth) {}

  // Appends a column headed `columnName`; rows added before it show a " " in it.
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
  // the column rule, the rows, and the column rule again when `bottom`. Each
  // column is as wide as its widest text and the padding; a title wider than
  // that widens the columns, spreading the extra width evenly with the
  // remainder on the last columns. The title widens them also when its rule
  // is left out, so that the lines of every rendering line up. A table
  // without columns is drawn as one blank column as wide as the title needs:
  // "+{ T }+", "|     |", "+-----+" (the header and each row blank between
  // the borders; "++", "||", "++" without a title).
  [[nodiscard]] std::vector<std::string> createTable(bool top, bool bottom);

  // The maximum column width given at construction; cells are never cut to it.
  [[nodiscard]] int maxColumnWidth() const noexcept { return m_maxColumnWidth; }

 private:
  void updateMaxColumnLengths();
  // The width of each column between its borders, padding included, widened
  // for the title; one entry for a table without columns.
  [[nodiscard]] std::vector<std::size_t> columnWidths();
  [[nodiscard]] std::string generateColumnHeader(const std::vector<std::size_t>& widths) const;
  [[nodiscard]] std::string generateTopSeparator(std::size_t size) const;
  [[nodiscard]] std::string generateSeparator(const std::vector<std::size_t>& widths) const;
  [[nodiscard]] std::string generateRow(const TableRow& row, const std::vector<std::size_t>& widths) const;

  std::string m_tableName;
  int m_columnPadding;
  int m_maxColumnWidth;  // kept with the table; cells are never cut
  std::vector<TableColumn> columns;
  std::vector<TableRow> rows;
};

// Paddings of a box: columns beside its text, rows above and below it.
struct ascii_padding_format {
  std::size_t horizontalPadding = 1;
  std::size_t verticalPadding = 0;
};

// A grid of characters, filled with spaces, stored column by column.
class ascii_data {
 public:
  ascii_data(std::size_t width, std::size_t height);

  // at()
  //
  // The cell in column `x`, row `y`; asserts that it lies inside the grid.
  [[nodiscard]] char& at(std::size_t x, std::size_t y);

  // toVec()
  //
  // The rows, top row first, each width() characters long.
  [[nodiscard]] std::vector<std::string> toVec() const;

  // The number of columns and of rows.
  [[nodiscard]] std::size_t width() const noexcept { return width_; }
  [[nodiscard]] std::size_t height() const noexcept { return height_; }

 private:
  std::unique_ptr<char[]> data_;  // cell (x, y) at x * height_ + y
  std::size_t width_;
  std::size_t height_;
  std::size_t size_;
};

// The inner size of a box; the frame adds a row or column on every side.
class ascii_object {
 public:
  // The size inside the frame.
  [[nodiscard]] std::size_t width() const noexcept { return width_; }
  [[nodiscard]] std::size_t height() const noexcept { return height_; }
  // The size with the frame.
  [[nodiscard]] std::size_t full_width() const noexcept { return width_ + 2; }
  [[nodiscard]] std::size_t full_height() const noexcept { return height_ + 2; }

 protected:
  ascii_object(std::size_t width, std::size_t height) : width_(width), height_(height) {}

  std::size_t width_;
  std::size_t height_;
};

// A framed text. Keeps the text and the format by reference: both must
// outlive the box.
class ascii_box : public ascii_object {
 public:
  // Room for `data` with the format's paddings around it.
  ascii_box(std::string_view data, const ascii_padding_format& format);
  ascii_box(std::string_view data, const ascii_padding_format&& format) = delete;

  std::string_view data;
  const ascii_padding_format& format;
};

// A framed text under a framed title row. Keeps the texts and the format by
// reference: they must outlive the box.
class ascii_titled_box : public ascii_object {
 public:
  // Room for the longer of `title` and `data` with the format's paddings, plus
  // the title row and its rule.
  ascii_titled_box(std::string_view title, std::string_view data, const ascii_padding_format& format);
  ascii_titled_box(std::string_view title, std::string_view data, const ascii_padding_format&& format) = delete;

  std::string_view title;
  std::string_view data;
  const ascii_padding_format& format;
};

using box_type = std::variant<ascii_box, ascii_titled_box>;

// Boxes drawn side by side, neighbours sharing a border column.
class ascii_boxes {
 public:
  enum STORED_TYPE { NONE = 0, BOX = 1, BOX_WITH_TITLE = 2, BOTH = 3 };

  // push_back()
  //
  // Appends `box` and widens the row by the box's width() + 1; the row is as
  // tall as its tallest framed box.
  void push_back(box_type&& box);

  // The boxes, left to right.
  [[nodiscard]] const std::vector<box_type>& boxes() const noexcept { return boxes_; }
  // The columns up to and including the last right border.
  [[nodiscard]] std::size_t width() const noexcept { return width_; }
  // The full height of the tallest box.
  [[nodiscard]] std::size_t height() const noexcept { return height_; }
  // Whether the row holds both plain and titled boxes.
  [[nodiscard]] bool is_mixed() const noexcept { return type == BOTH; }

 private:
  std::vector<box_type> boxes_;
  std::size_t width_ = 1;  // the column of the last right border
  std::size_t height_ = 0;
  STORED_TYPE type = NONE;
};

using box_container = std::variant<box_type, ascii_boxes>;

// createLine()
//
// `endingChar`, `totalLength` - 2 copies of `spacingChar`, `endingChar`. A
// line is always `totalLength` long: 1 gives the ending alone, 0 nothing.
[[nodiscard]] std::string createLine(std::size_t totalLength, char endingChar, char spacingChar);

// constructVerticalSeparator()
//
// Turns rows 0 to `height` - 1 of column `offset` into "|", except "+" cells.
void constructVerticalSeparator(ascii_data& data, std::size_t offset, std::size_t height);

// addBox()
//
// Draws `box` with its left edge in column `width_offset` and its text from
// row `height_offset` on. With `has_titled_friends` a plain box gets an empty
// title row and rule, as tall as the titled boxes beside it.
void addBox(ascii_data& data, const box_type& box, std::size_t width_offset, bool has_titled_friends,
            std::size_t height_offset);

// constructBox()
//
// The grid holding one box, or a row of boxes; with `normalize_mixed_types`
// the plain boxes of a mixed row get empty title rows.
[[nodiscard]] ascii_data constructBox(const box_container& box, bool normalize_mixed_types);

// How BinaryTreeFormatter lays out a tree. A horizontal padding below 1 is
// drawn as 1 and a vertical padding below 0 as 0.
struct tree_format {
  // horizontalPadding: rows between two levels (raised to the next odd
  // number); verticalPadding: spaces between neighbouring boxes of a level.
  ascii_padding_format boxFormat{3, 2};
  int verticalPadding = 0;    // blank rows above and below a node's text
  int horizontalPadding = 1;  // columns each side of a node's text, its border included
  bool collapse = false;      // cut the blank left margin common to all lines
};

// Draws a binary tree of text nodes as framed boxes, each level centred over
// the one below and parents joined to their children by lines.
class BinaryTreeFormatter {
 public:
  // A node of the tree to draw; the caller owns the nodes. Texts must not
  // contain "%", "$", "#" or "@", the marks the drawing joins boxes by.
  struct Node {
    explicit Node(std::string data, Node* left = nullptr, Node* right = nullptr)
        : data(std::move(data)), left(left), right(right) {}

    std::string data;
    Node* left;
    Node* right;
  };

  BinaryTreeFormatter(tree_format format, Node* root) : format(format), root(root) {}

  // generateBox()
  //
  // The lines of `node`'s box, with "%" in the middle of both borders where
  // the box is joined; no lines for a null node.
  [[nodiscard]] std::vector<std::string> generateBox(Node* node) const;

  // construct()
  //
  // The whole drawing, top line first, every line equally long; no lines for
  // an empty tree.
  [[nodiscard]] std::vector<std::string> construct() const;

  tree_format format;
  Node* root;
};

}  // namespace mox::string

#endif
