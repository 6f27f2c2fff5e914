#include <mox/std/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mox::string {
namespace {

using lines = std::vector<std::string>;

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
  EXPECT_EQ(got, table.createTable(true, true));
}

TEST(TableFormatterTest, WithoutRulesAndWithoutRows) {
  auto table = example();
  const auto all = table.createTable(true, true);
  EXPECT_EQ(lines(all.begin() + 1, all.end() - 1), table.createTable(false, false));

  TableFormatter empty("T", 1, 10);
  empty.addColumn("A");
  EXPECT_EQ((lines{"+{ T }+", "| A |", "+---+"}), empty.createTable(true, false));
}

TEST(TableFormatterTest, EmptyTitleAndOddSpareGoRight) {
  TableFormatter table("", 0, 10);
  table.addColumn("ab");
  table.addRow({"abcde"});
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
  EXPECT_EQ("| A |", table.createTable(false, false)[0]);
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
  EXPECT_EQ(3u, table.createTable(true, false).size());
}

TEST(TableFormatterTest, TitleTooLongAndNegativePaddingStillRender) {
  TableFormatter table("a title longer than the table", -3, 10);
  table.addColumn("A");
  table.addRow({"1"});
  EXPECT_EQ((lines{"+{ a title longer than the table }+", "|A|", "+-+", "|1|"}), table.createTable(true, false));
}

TEST(WithGroupingTest, GroupsOfThree) {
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
