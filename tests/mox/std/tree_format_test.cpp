/*
 * Draws small binary trees with BinaryTreeFormatter and compares the result line by line with
 * drawings written by hand. Nodes are linked by address and the formatter gets only the root, so
 * the nodes must outlive it. Most tests start from exampleFormat() and pass their expected drawing
 * through dotted(). generateBox() is also tested alone: it returns a box with % where a link may
 * join, and in the finished drawing that place is a + if a link joins there and a - if not.
 */
#include <mox/std/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"

namespace mox::string {
namespace {

using lines = std::vector<std::string>;
using Node = BinaryTreeFormatter::Node;

// Drawings are written with dots for spaces, so that margins are visible.
lines dotted(lines drawing) {
  // A node text with a dot in it cannot be expected through this helper, as its dot would become a
  // space too.
  for (auto& line : drawing) std::replace(line.begin(), line.end(), '.', ' ');
  return drawing;
}

tree_format exampleFormat() {
  tree_format format;
  format.horizontalPadding = 1;
  format.verticalPadding = 0;
  // In the drawings, 3 is the number of link rows between two levels and 2 the gap between
  // neighbouring boxes.
  format.boxFormat = {3, 2};
  format.collapse = false;
  return format;
}

// root with children left and right; left has a left child a, right a right
// child b.
class ExampleTreeTest : public testing::Test {
 protected:
  Node a{"a"};
  Node b{"b"};
  Node left{"left", &a, nullptr};
  Node right{"right", nullptr, &b};
  Node root{"root", &left, &right};
};

TEST_F(ExampleTreeTest, Example) {
  // The lowest level sets the width: four places of 4 columns and three gaps of 2 make 22. The
  // middle level needs 6 + 2 + 8 = 16 and is centred, which leaves 3 columns on either side.
  const lines expect = dotted({
      "........+----+........",
      "........|root|........",
      "........+-+--+........",
      "..........|...........",
      ".....+----+---+.......",
      ".....|........|.......",
      "...+-+--+..+--+---+...",
      "...|left|..|right.|...",
      "...+-+--+..+--+---+...",
      ".....|........|.......",
      ".+---+........+----+..",
      ".|.................|..",
      "++-+..............++-+",
      "|a.|..............|b.|",
      "+--+..............+--+",
  });
  EXPECT_EQ(expect, BinaryTreeFormatter(exampleFormat(), &root).construct());
}

TEST(TreeFormatterTest, MissingChildTakesTheWidestBoxOfItsLevel) {
  Node wide("longname");
  Node root("r", &wide, nullptr);
  // The absent right child counts as 10 columns, like "longname", so the level is 10 + 2 + 10 = 22
  // wide and the root stays centred above both places.
  const lines expect = dotted({
      ".........+--+.........",
      ".........|r.|.........",
      ".........++-+.........",
      "..........|...........",
      "....+-----+...........",
      "....|.................",
      "+---+----+............",
      "|longname|............",
      "+--------+............",
  });
  EXPECT_EQ(expect, BinaryTreeFormatter(exampleFormat(), &root).construct());
}

class FarChildTest : public testing::Test {
 protected:
  // The root's missing left child widens the middle level, so b is drawn on
  // the far side of its parent's mark.
  Node b{"b"};
  Node right{"right", nullptr, &b};
  Node root{"root", nullptr, &right};
};

TEST_F(FarChildTest, RunReachesAChildOnTheFarSide) {
  // The mark of right is in column 13 and that of b in column 7, so the link of this right child
  // runs leftwards. It has to be drawn from the smaller column to the larger, whichever end is the
  // parent.
  const lines expect = dotted({
      "......+----+......",
      "......|root|......",
      "......+-+--+......",
      "........|.........",
      "........+----+....",
      ".............|....",
      "..........+--+---+",
      "..........|right.|",
      "..........+--+---+",
      ".............|....",
      ".......+-----+....",
      ".......|..........",
      "......++-+........",
      "......|b.|........",
      "......+--+........",
  });
  EXPECT_EQ(expect, BinaryTreeFormatter(exampleFormat(), &root).construct());
}

TEST_F(FarChildTest, CollapseCutsTheCommonLeftMargin) {
  auto format = exampleFormat();
  format.collapse = true;
  // The root and b both start in column 6, so 6 columns go and the width falls from 18 to 12.
  // Blanks on the right are kept.
  const lines expect = dotted({
      "+----+......",
      "|root|......",
      "+-+--+......",
      "..|.........",
      "..+----+....",
      ".......|....",
      "....+--+---+",
      "....|right.|",
      "....+--+---+",
      ".......|....",
      ".+-----+....",
      ".|..........",
      "++-+........",
      "|b.|........",
      "+--+........",
  });
  EXPECT_EQ(expect, BinaryTreeFormatter(format, &root).construct());
}

TEST_F(ExampleTreeTest, PaddingsBelowTheirLimitsStillDrawWholeBoxes) {
  tree_format format;
  format.horizontalPadding = 0;
  format.verticalPadding = -2;
  format.boxFormat = {0, 0};
  // Horizontal padding 0 draws like 1 and vertical padding -2 like 0. One link row remains between
  // levels, and the boxes touch.
  const lines expect = dotted({
      ".....+----+.....",
      ".....|root|.....",
      ".....+-+--+.....",
      "...+---+--+.....",
      ".+-+--++--+---+.",
      ".|left||right.|.",
      ".+-+--++--+---+.",
      ".+-+......+--+..",
      "++-+........++-+",
      "|a.|........|b.|",
      "+--+........+--+",
  });
  EXPECT_EQ(expect, BinaryTreeFormatter(format, &root).construct());
}

TEST(TreeFormatterTest, EmptyTreeAndSingleNode) {
  EXPECT_TRUE(BinaryTreeFormatter(exampleFormat(), nullptr).construct().empty());
  Node solo("solo");
  auto format = exampleFormat();
  format.collapse = true;
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // braces.
  EXPECT_EQ((lines{"+----+", "|solo|", "+----+"}), BinaryTreeFormatter(format, &solo).construct());
}

// For "abc" with paddings 2 and 1, one space goes on the left and two on the right, giving 6
// columns inside and 8 with the borders. The mark sits at index (8 - 1) / 2 = 3, and one blank row
// lies above and below the text.
TEST(GenerateBoxTest, OddWidthGetsTheExtraSpaceOnTheRight) {
  struct {
    const char* text;
    int horizontalPadding;
    int verticalPadding;
    lines expect;
  } cases[] = {
      {"a", 1, 0, {"+%-+", "|a |", "+%-+"}},
      {"ab", 1, 0, {"+%-+", "|ab|", "+%-+"}},
      {"abc", 2, 1, {"+--%---+", "|      |", "| abc  |", "|      |", "+--%---+"}},
      {"a", 0, -1, {"+%-+", "|a |", "+%-+"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    tree_format format;
    format.horizontalPadding = c.horizontalPadding;
    format.verticalPadding = c.verticalPadding;
    Node node(c.text);
    EXPECT_EQ(c.expect, BinaryTreeFormatter(format, &node).generateBox(&node));
  }
  EXPECT_TRUE(BinaryTreeFormatter(tree_format{}, nullptr).generateBox(nullptr).empty());
}

// A % in the text could not be told from the mark that generateBox() puts into the borders.
TEST(GenerateBoxTest, MarkCharactersInATextAreRefused) {
  Node node("50%");
  EXPECT_REPORT_EXIT((void)BinaryTreeFormatter(tree_format{}, &node).construct(), "must not contain");
}

}  // namespace
}  // namespace mox::string
