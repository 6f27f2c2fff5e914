/*
 * Compares printed profile tables with their exact text: title, header, rule, one row for an
 * interval that has ended, closing rule. Most tests build a profile_t from made() intervals, print
 * it through printed() and look at the captured lines by index, row 3 being the first data row.
 * The named tests go through the process-wide registry instead, where printing also discards the
 * recorded runs. Tests of that kind therefore depend on the order of their own print calls and
 * must not share profile names.
 */
#include <mox/profiling/profiler_v2.h>

#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "interval_maker.h"
#include "test_util.h"

namespace mox {
namespace {

using logging::log_level;
using test::made;
using lines = std::vector<std::string>;
using testing::HasSubstr;

// Prints without a log prefix, so the lines are the bare table. The profile keeps its intervals
// and can be printed again.
lines printed(profile_t& profile, std::uint32_t flags, sort_by sort = sort_by::CYCLES) {
  return test::split_lines(test::capture_stdout([&] { printProfile(profile, flags, sort, log_level::NONE); }));
}

// Unlike printed(), this uses up the named profile: a second call finds it empty.
lines printedByName(const std::string& name, std::uint32_t flags) {
  return test::split_lines(
      test::capture_stdout([&] { _internal::printProfile(name, flags, sort_by::CYCLES, log_level::NONE); }));
}

// The text of the last cell of a table line, without its centring spaces.
std::string lastCell(const std::string& line) {
  // Searches from the right: the last character that is neither space nor bar ends the cell, and
  // the bar before it marks the start. For "|  Order  |  Interval  |" that gives "Interval". The
  // line must contain some cell text.
  const auto end = line.find_last_not_of(" |");
  const auto begin = line.find_last_of('|', end) + 1;
  const auto first = line.find_first_not_of(' ', begin);
  return line.substr(first, end + 1 - first);
}

constexpr std::uint32_t ALL_CLOCKS = PRINT_CYCLES | PRINT_WALL | PRINT_THREAD;

TEST(ProfileTableTest, TotalsWithAllClocks) {
  profile_t profile("P");
  // Setup is added first but has more cycles, so Gen takes row 1. The wide value 1,234,567 also
  // stretches its column, and the title line grows to match the table.
  profile.intervals = {made("Setup", 3000, 2000, 1234567), made("Gen", 200, 100, 500)};
  const lines expected = {
      "+----------------------------------{ P }----------------------------------+",
      "|  Order  |  Interval  |   Cycles    |  CPU Time (ns)  |  Wall Time (ns)  |",
      "+---------+------------+-------------+-----------------+------------------+",
      "|    1    |    Gen     |     500     |   100.000000    |    200.000000    |",
      "|    2    |   Setup    |  1,234,567  |   2000.000000   |   3000.000000    |",
      "+---------+------------+-------------+-----------------+------------------+",
  };
  EXPECT_EQ(expected, printed(profile, ALL_CLOCKS));
}

TEST(ProfileTableTest, AveragesAddTheCountColumn) {
  profile_t profile("Run");
  // Totals are divided by the count. Cycles use whole numbers, so 1234567 / 2 shows as 617,283 and
  // 10 / 4 as 2, while times keep their fraction: 3001 / 2 is 1500.5 and 6 / 4 is 1.5.
  profile.intervals = {made("Slow", 3001, 3000, 1234567, 2), made("Fast", 6, 4, 10, 4)};
  const lines expected = {
      "+-------------------------------------{ Run }-------------------------------------+",
      "|  Order  |  Count  |  Interval  |  Cycles   |  CPU Time (ns)  |  Wall Time (ns)  |",
      "+---------+---------+------------+-----------+-----------------+------------------+",
      "|    1    |    4    |    Fast    |     2     |    1.000000     |     1.500000     |",
      "|    2    |    2    |    Slow    |  617,283  |   1500.000000   |   1500.500000    |",
      "+---------+---------+------------+-----------+-----------------+------------------+",
  };
  EXPECT_EQ(expected, printed(profile, AVERAGE_HISTORY | ALL_CLOCKS));
}

TEST(ProfileTableTest, FlagsChooseTheColumns) {
  struct {
    std::uint32_t flags;
    std::string header;
  } cases[] = {
      {0, "|  Order  |  Interval  |"},
      {PRINT_CYCLES, "|  Order  |  Interval  |  Cycles  |"},
      {PRINT_THREAD, "|  Order  |  Interval  |  CPU Time (ns)  |"},
      {PRINT_WALL | AVERAGE_HISTORY, "|  Order  |  Count  |  Interval  |  Wall Time (ns)  |"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    profile_t profile("P");
    EXPECT_EQ(c.header, printed(profile, c.flags).at(1));
  }
}

TEST(ProfileTableTest, UnitEdges) {
  struct {
    pf_time_t wall;
    std::uint64_t count;
    std::uint32_t flags;
    std::string unit;
    std::string cell;
  } cases[] = {
      {1000000, 1, PRINT_WALL, "ns", "1000000.000000"},
      {1000001, 1, PRINT_WALL, "ms", "1.000001"},
      {1500000000, 1, PRINT_WALL, "s", "1.500000"},
      {1000000000, 1, PRINT_WALL, "ns", "1000000000.000000"},
      {2000002, 2, PRINT_WALL | AVERAGE_HISTORY, "ms", "1.000001"},
  };
  // Five lines mean exactly one data row. A value one past 1,000,000 ns moves to ms, while
  // 1,000,000 and 1,000,000,000 themselves are expected in ns. In the last case the average
  // decides: 2000002 / 2 gives 1000001 ns, shown as 1.000001 ms.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wall);
    profile_t profile("P");
    profile.intervals = {made("only", c.wall, 0, 0, c.count)};
    const lines table = printed(profile, c.flags);
    ASSERT_EQ(5u, table.size());
    EXPECT_EQ("Wall Time (" + c.unit + ")", lastCell(table[1]));
    EXPECT_EQ(c.cell, lastCell(table[3]));
  }
}

TEST(ProfileTableTest, ThreadAndWallColumnsHaveTheirOwnUnits) {
  profile_t profile("P");
  // The digits come out the same, 2.500000, from 2,500,000 ns of CPU time and 2,500,000,000 ns of
  // wall time, so only the header tells the two units apart.
  profile.intervals = {made("only", 2500000000, 2500000, 7)};
  const lines table = printed(profile, ALL_CLOCKS);
  EXPECT_EQ("|  Order  |  Interval  |  Cycles  |  CPU Time (ms)  |  Wall Time (s)  |", table.at(1));
  EXPECT_EQ("|    1    |    only    |    7     |    2.500000     |    2.500000     |", table.at(3));
}

TEST(ProfileTableTest, RowsFollowTheSortKeyAndSkipUnendedIntervals) {
  profile_t profile("P");
  // "b" has a count of 0 and gets no row, yet it keeps its place in the sorted order, so the
  // numbers go from 1 to 3.
  profile.intervals = {made("c", 1, 3, 30), made("b", 2, 2, 20, 0), made("a", 3, 1, 10)};
  const lines rows = printed(profile, PRINT_CYCLES);
  ASSERT_EQ(6u, rows.size());
  EXPECT_EQ("|    1    |     a      |    10    |", rows[3]);
  EXPECT_EQ("|    3    |     c      |    30    |", rows[4]);

  // The sort key need not be a visible column: wall time orders the rows here although no clock is
  // printed.
  const lines byWall = printed(profile, 0, sort_by::WALL);
  EXPECT_EQ("|    1    |     c      |", byWall.at(3));
  EXPECT_EQ("|    3    |     a      |", byWall.at(4));
}

TEST(ProfileTableTest, UnendedDecidingIntervalDoesNotDivideByZero) {
  profile_t profile("P");
  // "stale" has the most cycles, so it sorts last and decides the unit. Its count of 0 allows no
  // average, so the headers stay in ns instead of following its 5 s total.
  profile.intervals = {made("done", 2000, 2000, 1), made("stale", 5000000000, 5000000000, 100, 0)};
  const lines table = printed(profile, AVERAGE_HISTORY | ALL_CLOCKS);
  ASSERT_EQ(5u, table.size());
  EXPECT_THAT(table[1], HasSubstr("CPU Time (ns)"));
  EXPECT_THAT(table[1], HasSubstr("Wall Time (ns)"));
  EXPECT_EQ("2000.000000", lastCell(table[3]));
}

TEST(ProfileTableTest, EmptyProfilePrintsTheHeaderAlone) {
  const lines expected = {
      "+----------------------------{ never used }----------------------------+",
      "|  Order  |  Interval  |  Cycles  |  CPU Time (ns)  |  Wall Time (ns)  |",
      "+---------+------------+----------+-----------------+------------------+",
      "+---------+------------+----------+-----------------+------------------+",
  };
  // Printing a name that was never registered gives an empty table, whereas ending an interval
  // under an unknown name throws.
  EXPECT_EQ(expected, printedByName("never used", ALL_CLOCKS));
}

TEST(ProfileTableTest, EachLineIsOneRecordAtTheGivenLevel) {
  const logging::log_format saved = logging::loggingFormat;
  // The format is global, so it is put back before the comparison and later tests see the usual
  // one. The angle brackets show where a record begins and ends.
  logging::loggingFormat.logOutputFormat = "<${{LOG_LEVEL}} ${{STR}}>\n";
  profile_t profile("P");
  const lines table =
      test::split_lines(test::capture_stdout([&] { printProfile(profile, 0, sort_by::CYCLES, log_level::INFO); }));
  logging::loggingFormat = saved;
  EXPECT_EQ((lines{"<INFO +--------{ P }---------+>", "<INFO |  Order  |  Interval  |>",
                   "<INFO +---------+------------+>", "<INFO +---------+------------+>"}),
            table);
}

TEST(NamedProfileTest, RunsAccumulateUntilPrintedThenStartAfresh) {
  const auto run = [] {
    _internal::startInterval("Once", "Step");
    _internal::endInterval("Once", "Step");
  };
  for (int i = 0; i < 3; ++i) run();
  // This interval gets no row but still takes an order number, so "Step" may be numbered 1 or 2
  // depending on the measured cycles. Its own count must be 3.
  _internal::startInterval("Once", "Never ended");
  const lines first = printedByName("Once", AVERAGE_HISTORY);
  ASSERT_EQ(5u, first.size());
  EXPECT_THAT(first[3], testing::MatchesRegex("\\|    [12]    \\|    3    \\|    Step    \\|"));

  // Four lines are an empty table: the first print dropped the finished runs and the unended
  // interval alike.
  EXPECT_EQ(4u, printedByName("Once", AVERAGE_HISTORY).size());
  run();
  const lines again = printedByName("Once", AVERAGE_HISTORY);
  ASSERT_EQ(5u, again.size());
  // The count restarts at 1, and the number is now certain because "Step" is the sole interval.
  EXPECT_EQ("|    1    |    1    |    Step    |", again[3]);
}

TEST(NamedProfileTest, WriteOnlyWarnsAndDiscards) {
  _internal::startInterval("Written", "Step");
  _internal::endInterval("Written", "Step");
  std::ifstream stream;
  const lines out = test::split_lines(test::capture_stdout([&] { _internal::writeProfile(stream, "Written"); }));
  ASSERT_EQ(1u, out.size());
  EXPECT_THAT(out[0], testing::MatchesRegex(".*\\[WARN\\].*Write profile for V2 is currently a TODO.*"));
  EXPECT_EQ(4u, printedByName("Written", 0).size());
}

}  // namespace
}  // namespace mox
