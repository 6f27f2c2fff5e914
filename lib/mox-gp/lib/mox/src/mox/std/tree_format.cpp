#include <mox/std/format.h>

#include <algorithm>
#include <iterator>
#include <queue>
#include <unordered_set>

#include <mox/std/assert.h>
#include <mox/std/string.h>

namespace mox::string {
namespace {

using Node = BinaryTreeFormatter::Node;

// One place of a level: a node and its box, or an empty child place.
struct node_data {
  Node* node;
  std::vector<std::string> box;
  std::size_t level;
};

struct level_data {
  std::vector<node_data> level;
  std::size_t max_horizontal_length = 0;  // the widest box of the level
};

const std::unordered_set<char> CHILD_MARKS = {'$', '#', '@'};
const std::unordered_set<char> TOP_MARK = {'%'};

// A text line as wide as its borders needs one padding column for each border.
std::size_t textPadding(const tree_format& format) {
  return format.horizontalPadding < 1 ? 1 : static_cast<std::size_t>(format.horizontalPadding);
}

std::size_t blankRows(const tree_format& format) {
  return format.verticalPadding < 0 ? 0 : static_cast<std::size_t>(format.verticalPadding);
}

// What a box's bottom border tells about the children below it.
std::string_view childMark(const Node& node) {
  if (node.left != nullptr && node.right != nullptr) return "@";
  if (node.left != nullptr) return "$";
  if (node.right != nullptr) return "#";
  return "-";
}

// The levels of the tree from the root down, breadth first, with an empty
// place for every missing child of a node.
std::vector<level_data> collectLevels(const BinaryTreeFormatter& formatter) {
  std::vector<level_data> levels;
  level_data current;
  std::size_t depth = 0;
  std::queue<node_data> pending;
  pending.push({formatter.root, {}, 0});
  while (!pending.empty()) {
    node_data entry = std::move(pending.front());
    pending.pop();
    if (entry.level != depth) {
      levels.push_back(std::move(current));
      current = {};
      depth = entry.level;
    }
    if (entry.node != nullptr) {
      entry.box = formatter.generateBox(entry.node);
      current.max_horizontal_length = std::max(current.max_horizontal_length, entry.box.front().size());
      replaceAll(entry.box.front(), "%", childMark(*entry.node));
      pending.push({entry.node->left, {}, entry.level + 1});
      pending.push({entry.node->right, {}, entry.level + 1});
    }
    current.level.push_back(std::move(entry));
  }
  // The last level holds only the empty places below the leaves.
  return levels;
}

// Lays the levels out deepest first, each centred over the widest one drawn
// before it, with `spacing` lines between levels; then turns the drawing
// upside down, so that the root is on top and every box's marked border is
// its bottom edge. All lines come out equally long.
std::vector<std::string> renderLevels(const std::vector<level_data>& levels, const tree_format& format,
                                      std::size_t spacing) {
  const std::size_t lineHeight = 2 * blankRows(format) + 3;
  const std::string gap = createPadding(format.boxFormat.verticalPadding, ' ');
  std::vector<std::string> out;
  std::size_t lineLength = 0;
  std::size_t longest = 0;
  for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
    std::vector<std::string> levelLines;
    for (const auto& entry : level->level) {
      const std::vector<std::string> box =
          entry.box.empty() ? std::vector<std::string>(lineHeight, createPadding(level->max_horizontal_length, ' '))
                            : entry.box;
      if (levelLines.empty()) {
        levelLines = box;
        continue;
      }
      MOX_ASSERT(box.size() == levelLines.size() && "Box lines should match current lines!");
      for (std::size_t i = 0; i < box.size(); ++i) levelLines[i] += gap + box[i];
    }
    const std::size_t width = levelLines.front().size();
    const std::string pad = createPadding(lineLength > width ? (lineLength - width) / 2 : 0, ' ');
    for (const auto& line : levelLines) {
      lineLength = std::max(lineLength, line.size());
      out.push_back(pad + line);
      longest = std::max(longest, out.back().size());
    }
    if (std::next(level) != levels.rend()) out.insert(out.end(), spacing, " ");
  }
  for (auto& line : out) line.resize(longest, ' ');
  std::reverse(out.begin(), out.end());
  return out;
}

void drawDown(std::vector<std::string>& lines, std::size_t column, std::size_t from, std::size_t rows) {
  for (std::size_t row = from; row < from + rows; ++row) lines[row][column] = '|';
}

// Joins every child mark in a bottom border to the "%" marks in the top
// borders of its children's boxes, `spacing` lines further down, then turns
// all marks but the root's into corners.
void connect(std::vector<std::string>& lines, std::size_t spacing) {
  const std::size_t half = spacing / 2;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (const auto marks = containsAll(lines[i], CHILD_MARKS)) {
      const std::size_t below = i + spacing + 1;
      const auto tops = below < lines.size() ? containsAll(lines[below], TOP_MARK).value_or(std::vector<std::size_t>{})
                                             : std::vector<std::size_t>{};
      const std::size_t start = i + half + 1;
      std::size_t cursor = 0;
      for (const std::size_t p : *marks) {
        const std::size_t children = lines[i][p] == '@' ? 2 : 1;
        MOX_ASSERT(cursor + children <= tops.size() && "Every child mark needs a box below it!");
        drawDown(lines, p, i + 1, half);
        // A level wider than the levels below it can put a child on the far
        // side of its parent's mark; the run then still reaches from one to
        // the other.
        const auto first = tops.begin() + static_cast<std::ptrdiff_t>(cursor);
        const auto last = first + static_cast<std::ptrdiff_t>(children);
        const std::size_t low = std::min(p, *first);
        const std::size_t high = std::max(p, *(last - 1));
        for (std::size_t x = low + 1; x < high; ++x) lines[start][x] = '-';
        for (auto child = first; child != last; ++child) {
          lines[start][*child] = '+';
          drawDown(lines, *child, start + 1, half);
        }
        lines[start][p] = '+';
        cursor += children;
      }
    }
    for (char& c : lines[i]) {
      if (c == '%' || CHILD_MARKS.contains(c)) c = '+';
    }
  }
}

// Cuts the blank left margin that all lines below the top one share; the top
// line, the root's border, lies within the root's columns.
void cutCommonMargin(std::vector<std::string>& lines) {
  std::size_t margin = std::string::npos;
  for (std::size_t i = 1; i < lines.size(); ++i) margin = std::min(margin, lines[i].find_first_not_of(' '));
  if (margin == std::string::npos) return;
  for (auto& line : lines) line.erase(0, margin);
}

}  // namespace

std::vector<std::string> BinaryTreeFormatter::generateBox(Node* node) const {
  if (node == nullptr) return {};
  MOX_ASSERT(node->data.find_first_of("%$#@") == std::string::npos && "Node texts must not contain %, $, # or @!");
  const std::size_t padding = textPadding(format);
  const std::size_t blank = blankRows(format);
  std::size_t right = padding;
  std::size_t total = node->data.size() + 2 * padding;
  if (total % 2 == 1) {
    ++right;
    ++total;
  }
  std::string border = createLine(total, '+', '-');
  border[(border.size() - 1) / 2] = '%';
  const std::string blankLine = createLine(total, '|', ' ');
  const std::string textLine = "|" + createPadding(padding - 1, ' ') + node->data + createPadding(right - 1, ' ') + "|";

  std::vector<std::string> box;
  box.reserve(2 * blank + 3);
  box.push_back(border);
  box.insert(box.end(), blank, blankLine);
  box.push_back(textLine);
  box.insert(box.end(), blank, blankLine);
  box.push_back(border);
  return box;
}

std::vector<std::string> BinaryTreeFormatter::construct() const {
  const auto levels = collectLevels(*this);
  if (levels.empty()) return {};
  std::size_t spacing = format.boxFormat.horizontalPadding;
  if (spacing % 2 == 0) ++spacing;
  auto lines = renderLevels(levels, format, spacing);
  connect(lines, spacing);
  // The root is joined to nothing above it.
  replaceAll(lines.front(), "%", "-");
  if (format.collapse) cutCommonMargin(lines);
  return lines;
}

}  // namespace mox::string
