/*
 * Draws ASCII boxes, single and in rows, and compares them line by line with the expected picture.
 * Text and padding set the size of a box, ascii_boxes collects boxes into a row, and constructBox
 * renders either into a character grid that toVec() turns into strings. Its flag decides whether
 * plain boxes in a mixed row are given an empty title to line up with titled ones. The last tests
 * cover the line and grid primitives.
 */
#include <mox/std/format.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"

namespace mox::string {
namespace {

using lines = std::vector<std::string>;

// One space on either side of the text and no blank rows above or below it.
const ascii_padding_format ONE_SPACE{1, 0};

TEST(AsciiBoxTest, PlainBox) {
  const ascii_box box("hi", ONE_SPACE);
  // The size of a single box leaves out the border: two letters and two spaces make 4.
  EXPECT_EQ(4u, box.width());
  EXPECT_EQ(1u, box.height());
  EXPECT_EQ((lines{"+----+", "| hi |", "+----+"}), constructBox(box, false).toVec());
}

TEST(AsciiBoxTest, TitledBoxCentresTheShorterText) {
  const ascii_titled_box shortTitle("T", "data", ONE_SPACE);
  EXPECT_EQ(6u, shortTitle.width());
  // Title, separator and data make three rows. When the spare space is odd the extra one goes to
  // the right, as in "  T   ".
  EXPECT_EQ(3u, shortTitle.height());
  EXPECT_EQ((lines{"+------+", "|  T   |", "+------+", "| data |", "+------+"}),
            constructBox(shortTitle, false).toVec());

  // The vertical padding surrounds the data but not the title.
  const ascii_padding_format padded{1, 1};
  const ascii_titled_box shortData("Title", "ab", padded);
  EXPECT_EQ((lines{"+-------+", "| Title |", "+-------+", "|       |", "|  ab   |", "|       |", "+-------+"}),
            constructBox(shortData, false).toVec());
}

TEST(AsciiBoxesTest, NeighboursShareTheirBorder) {
  ascii_boxes row;
  row.push_back(ascii_box("a", ONE_SPACE));
  row.push_back(ascii_box("bc", ONE_SPACE));
  EXPECT_FALSE(row.is_mixed());
  EXPECT_EQ((lines{"+---+----+", "| a | bc |", "+---+----+"}), constructBox(row, true).toVec());
}

class MixedRowTest : public testing::Test {
 protected:
  void SetUp() override {
    row.push_back(ascii_box("hi", ONE_SPACE));
    row.push_back(ascii_titled_box("T", "data", ONE_SPACE));
  }

  ascii_boxes row;
};

TEST_F(MixedRowTest, SizeAndKind) {
  EXPECT_TRUE(row.is_mixed());
  // A row counts its borders, unlike a single box: 4 + 6 plus three vertical lines is 13, and 3
  // rows plus top and bottom is 5.
  EXPECT_EQ(13u, row.width());
  EXPECT_EQ(5u, row.height());
}

TEST_F(MixedRowTest, WithoutNormalizingThePlainBoxKeepsItsHeight) {
  // Cells under the shorter box are filled with spaces, up to the border it shares with its
  // neighbour.
  EXPECT_EQ((lines{"+----+------+", "| hi |  T   |", "+----+------+", "     | data |", "     +------+"}),
            constructBox(row, false).toVec());
}

TEST_F(MixedRowTest, NormalizingGivesThePlainBoxAnEmptyTitleRow) {
  EXPECT_EQ((lines{"+----+------+", "|    |  T   |", "+----+------+", "| hi | data |", "+----+------+"}),
            constructBox(row, true).toVec());
}

TEST(AsciiBoxesTest, NormalizedPlainBoxTallerThanTheTitledOnes) {
  const ascii_padding_format tall{1, 2};
  ascii_boxes row;
  row.push_back(ascii_box("hi", tall));
  row.push_back(ascii_titled_box("T", "data", ONE_SPACE));
  // Five data rows and two borders make 7. Normalizing adds a title row and a separator, so the
  // drawing below has 9 lines, and the titled box closes early at the fifth.
  EXPECT_EQ(7u, row.height());
  const lines expect = {
      "+----+------+", "|    |  T   |", "+----+------+", "|    | data |", "|    +------+",
      "| hi |       ", "|    |       ", "|    |       ", "+----+       ",
  };
  EXPECT_EQ(expect, constructBox(row, true).toVec());
}

TEST(AsciiBoxesTest, AnyTwoKindsMakeARowMixed) {
  struct {
    const char* kinds;
    bool mixed;
  } cases[] = {{"", false}, {"b", false}, {"bb", false}, {"tt", false}, {"bt", true}, {"tb", true}, {"tbb", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kinds);
    ascii_boxes row;
    for (const char* kind = c.kinds; *kind != '\0'; ++kind) {
      if (*kind == 'b') {
        row.push_back(ascii_box("x", ONE_SPACE));
      } else {
        row.push_back(ascii_titled_box("t", "x", ONE_SPACE));
      }
    }
    EXPECT_EQ(c.mixed, row.is_mixed());
  }
}

TEST(CreateLineTest, EndsAndSpacing) {
  struct {
    std::size_t length;
    // The length includes both ends, so lengths below 2 have no room for a second corner.
    std::string expect;
  } cases[] = {{5, "+---+"}, {2, "++"}, {1, "+"}, {0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(c.expect, createLine(c.length, '+', '-'));
  }
}

TEST(VerticalSeparatorTest, KeepsCorners) {
  ascii_data grid(2, 3);
  // The corner is placed first; drawing the separator through column 1 must leave it standing.
  grid.at(1, 1) = '+';
  constructVerticalSeparator(grid, 1, 3);
  EXPECT_EQ((lines{" |", " +", " |"}), grid.toVec());
}

TEST(AsciiDataTest, CellOutsideTheGridIsRefused) {
  EXPECT_REPORT_EXIT(
      {
        ascii_data grid(2, 2);
        grid.at(2, 0) = 'x';
      },
      "Cell outside the grid");
}

}  // namespace
}  // namespace mox::string
