/*
 * Pins down the text tables drawn by TableFormatter and the two small helpers for digit grouping
 * and padding, comparing complete lines. Columns and rows are added first and createTable then
 * renders them, with one flag for the title rule and one for the closing rule. Widths come from
 * the widest cell plus padding on both sides, and grow when the title needs more room.
 */
#include <mox/std/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mox::string {
namespace {

using lines = std::vector<std::string>;

// With padding 2 the columns are 5+4=9 and 19+4=23 wide, and three borders bring each line to 35
// characters. The title "{ Main }" takes 8 of the inner 33 and leaves 25 dashes, 12 on the left
// and 13 on the right.
TableFormatter example() {
  TableFormatter table("Main", 2, 500);
  table.addColumn("Order");
  table.addColumn("Interval");
  table.addRow({"1", "Setup Fitness cases"});
  table.addRow({"2", "Fitness"});
  return table;
}

TEST(TableFormatterTest, WorkedExample) {
  auto table = example();
  const lines expected = {
      "+------------{ Main }-------------+", "|  Order  |       Interval        |",
      "+---------+-----------------------+", "|    1    |  Setup Fitness cases  |",
      "|    2    |        Fitness        |", "+---------+-----------------------+",
  };
  const auto got = table.createTable(true, true);
  EXPECT_EQ(expected, got);
  for (const auto& line : got) EXPECT_EQ(35u, line.size());
  // Rendering again must give the same lines, so widths worked out by one call may not add up in
  // the next.
  EXPECT_EQ(got, table.createTable(true, true));
}

TEST(TableFormatterTest, WithoutRulesAndWithoutRows) {
  auto table = example();
  const auto all = table.createTable(true, true);
  // The flags drop just the first and last line; the rule under the header stays.
  EXPECT_EQ(lines(all.begin() + 1, all.end() - 1), table.createTable(false, false));

  TableFormatter empty("T", 1, 10);
  empty.addColumn("A");
  EXPECT_EQ((lines{"+{ T }+", "|  A  |", "+-----+"}), empty.createTable(true, false));
}

TEST(TableFormatterTest, EmptyTitleAndOddSpareGoRight) {
  TableFormatter table("", 0, 10);
  table.addColumn("ab");
  table.addRow({"abcde"});
  // "ab" in a column of 5 leaves 3 spaces, 1 on the left and 2 on the right. An empty title gives
  // a plain rule without braces.
  EXPECT_EQ((lines{"+-----+", "| ab  |", "+-----+", "|abcde|", "+-----+"}), table.createTable(true, true));
}

TEST(TableFormatterTest, MissingCellsAreASpace) {
  TableFormatter table("x", 1, 10);
  table.addColumn("A");
  table.addColumn("B");
  table.addRow({"1"});
  EXPECT_EQ("| 1 |   |", table.createTable(false, false)[2]);
}

TEST(TableFormatterTest, RowsWidenColumnsBetweenRenderings) {
  TableFormatter table("x", 1, 3);
  table.addColumn("A");
  // As wide as the title rule "+{ x }+".
  EXPECT_EQ("|  A  |", table.createTable(false, false)[0]);
  // This text has 22 characters, so the column becomes 24 wide although the table was built with 3
  // as its last argument. The header "A" then has 23 spaces to share, 11 and 12.
  table.addRow({"wider than the maximum"});
  const auto got = table.createTable(false, false);
  EXPECT_EQ("|           A            |", got[0]);
  EXPECT_EQ("| wider than the maximum |", got[2]);
}

TEST(TableFormatterTest, TooManyCellsThrowsTheMessageText) {
  TableFormatter table("x", 1, 10);
  table.addColumn("A");
  try {
    table.addRow({"1", "2"});
    FAIL() << "addRow did not throw";
  } catch (const char* message) {
    EXPECT_STREQ("Cannot insert more rows than columns!\n", message);
  }
  // Title rule, header and header rule: the rejected row has left nothing behind.
  EXPECT_EQ(3u, table.createTable(true, false).size());
}

TEST(TableFormatterTest, TitleTooLongAndNegativePaddingStillRender) {
  TableFormatter table("a title longer than the table", -3, 10);
  table.addColumn("A");
  table.addRow({"1"});
  // The title has 29 characters and its braces and spaces 4, so the column is 33 wide and a single
  // letter gets 16 spaces on each side.
  const std::string side(16, ' ');
  EXPECT_EQ((lines{"+{ a title longer than the table }+", "|" + side + "A" + side + "|",
                   "+" + std::string(33, '-') + "+", "|" + side + "1" + side + "|"}),
            table.createTable(true, false));
}

struct table_case {
  std::string name;
  std::string title;
  int padding;
  std::vector<std::string> columns;
  std::vector<TableRow> rows;
  lines expected;  // createTable(true, true)
};

TEST(TableFormatterTest, EveryLineHasTheTableWidth) {
  // In the short case "{ abcd }" needs 8 and the columns give 3+1+3=7, so the last one gains 1. In
  // the far case 16 are needed and 5 are there: of the 11 extra each column gets 3, and the
  // remaining 2 go to the two right columns, giving 4, 5 and 5.
  const table_case cases[] = {
      {"a title that just fits keeps the width", "T", 1, {"ABC"}, {}, {"+{ T }+", "| ABC |", "+-----+", "+-----+"}},
      {"one column short: the last column widens",
       "abcd",
       1,
       {"A", "B"},
       {{"1", "2"}},
       {"+{ abcd }+", "| A | B  |", "+---+----+", "| 1 | 2  |", "+---+----+"}},
      {"far too short: the extra is spread, the remainder on the right",
       "a long title",
       0,
       {"A", "B", "C"},
       {{"x", "", "z"}},
       {"+{ a long title }+", "| A  |  B  |  C  |", "+----+-----+-----+", "| x  |     |  z  |", "+----+-----+-----+"}},
      {"no columns", "T", 1, {}, {{}}, {"+{ T }+", "|     |", "+-----+", "|     |", "+-----+"}},
      {"no columns and no title", "", 1, {}, {}, {"++", "||", "++", "++"}},
      {"a negative padding is none", "", -3, {"Name"}, {{"ab"}}, {"+----+", "|Name|", "+----+", "| ab |", "+----+"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableFormatter table(c.title, c.padding, 10);
    for (const auto& column : c.columns) table.addColumn(column);
    for (const auto& row : c.rows) table.addRow(row);
    const lines got = table.createTable(true, true);
    EXPECT_EQ(c.expected, got);
    // Checked apart from the expected text, so a slip in a hand-written table shows up too.
    for (const auto& line : got) EXPECT_EQ(got.front().size(), line.size()) << line;
    // Without its rules the table keeps its width.
    EXPECT_EQ(lines(got.begin() + 1, got.end() - 1), table.createTable(false, false));
  }
}

TEST(WithGroupingTest, GroupsOfThree) {
  // 100 and 123456 guard against a comma in front of a full leading group.
  struct {
    std::uint64_t value;
    std::string expect;
  } cases[] = {{1234567, "1,234,567"}, {1000, "1,000"}, {100, "100"}, {0, "0"}, {123456, "123,456"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.expect, withGrouping(c.value, 3));
  }
  EXPECT_EQ("12,34", withGrouping(1234u, 2));
}

TEST(CreatePaddingTest, RepeatsTheCharacter) {
  EXPECT_EQ("---", createPadding(3, '-'));
  EXPECT_EQ("", createPadding(0, ' '));
}

}  // namespace
}  // namespace mox::string
