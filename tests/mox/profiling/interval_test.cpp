/*
 * Checks how intervals are timed, accumulated, sorted and given a display unit, and how the
 * registry of named profiles treats its intervals. Tests that start and end a run use the real
 * clocks, so they compare fields with one another, while the sorting and unit tests take exact
 * totals from made(). The named tests work on state shared by the whole process, so they use
 * profile names of their own.
 */
#include <mox/profiling/profiler_v2.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interval_maker.h"

namespace mox {
namespace {

using test::made;

std::vector<std::string> names(const std::vector<interval_t*>& intervals) {
  std::vector<std::string> out;
  for (const auto* interval : intervals) out.push_back(interval->interval_name);
  return out;
}

TEST(IntervalTest, RunsAccumulate) {
  interval_t interval;
  for (int run = 0; run < 3; ++run) {
    startInterval(&interval);
    endInterval(&interval);
    // Equal stamps are accepted because a clock may not advance between two calls this close
    // together.
    EXPECT_GE(interval.wall_end, interval.wall_start);
    EXPECT_GE(interval.thread_end, interval.thread_start);
    EXPECT_GE(interval.cycles_end, interval.cycles_start);
  }
  EXPECT_EQ(3u, interval.count);
  EXPECT_GE(interval.wall_total, 0);
  EXPECT_GE(interval.thread_total, 0);
}

TEST(IntervalTest, OneRunTotalsAreThatRun) {
  interval_t interval;
  startInterval(&interval);
  endInterval(&interval);
  EXPECT_EQ(1u, interval.count);
  EXPECT_EQ(interval.wall_end - interval.wall_start, interval.wall_total);
  EXPECT_EQ(interval.thread_end - interval.thread_start, interval.thread_total);
  EXPECT_EQ(interval.cycles_end - interval.cycles_start, interval.cycles_total);
}

TEST(IntervalTest, CreatedIntervalIsStartedAndOwnedByTheProfile) {
  profile_t profile("P");
  interval_t* interval = createInterval(profile, "Setup");
  ASSERT_EQ(std::vector<interval_t*>{interval}, profile.intervals);
  EXPECT_EQ("Setup", interval->interval_name);
  EXPECT_GT(interval->wall_start, 0);
  EXPECT_GT(interval->cycles_start, 0u);
  // Creation starts the clocks but completes no run, so the count and the total are still zero.
  EXPECT_EQ(0u, interval->count);
  EXPECT_EQ(0, interval->wall_total);

  // Nothing in this test deletes the two heap objects: clearProfile has to empty both lists, and
  // it leaves the name in place.
  profile.cycle_intervals.push_back(new cycle_interval_t{});
  clearProfile(profile);
  EXPECT_TRUE(profile.intervals.empty());
  EXPECT_TRUE(profile.cycle_intervals.empty());
  EXPECT_EQ("P", profile.name);
}

TEST(IntervalTest, SortsAscendingByTheChosenTotal) {
  struct {
    sort_by sort;
    std::vector<std::string> expected;
  } cases[] = {
      {sort_by::CYCLES, {"b", "c", "a"}},
      {sort_by::WALL, {"c", "a", "b"}},
      {sort_by::THREAD, {"a", "b", "c"}},
  };
  profile_t profile("P");
  // The three totals give three different orders. By thread time "a" comes first with -5, which
  // needs a signed comparison.
  profile.intervals = {made("a", 20, -5, 9000000000ull), made("b", 30, 1, 1), made("c", 10, 2, 2)};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sort));
    // With a count of 1 an average equals its total, so both history settings must agree. Sorting
    // is in place, so a pass starts from the order the previous one left.
    for (bool history : {false, true}) {
      sort_intervals(profile.intervals, c.sort, history);
      EXPECT_EQ(c.expected, names(profile.intervals));
    }
  }
}

TEST(IntervalTest, UnitsFollowTheLastInterval) {
  struct {
    pf_time_t thread;
    pf_time_t wall;
    std::uint64_t count;
    bool history;
    unit thread_unit;
    unit wall_unit;
  } cases[] = {
      {1000000, 1000001, 1, false, unit::NS, unit::MS},
      {999999999, 1000000000, 1, false, unit::MS, unit::NS},
      {1000000001, 1500000000, 1, false, unit::S, unit::S},
      {3000000000, 3000000000, 3, true, unit::NS, unit::NS},  // averages of exactly 1 s
      {2000002, 4000000000, 2, true, unit::MS, unit::S},
      {5000000000, 5000000000, 0, true, unit::NS, unit::NS},  // never ended: no runs to average
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.thread) + " " + std::to_string(c.wall) + " / " + std::to_string(c.count));
    profile_t profile("P");
    // The first interval alone would call for seconds, so an expected NS or MS shows that the last
    // one decides. With history on, the average counts: 2000002 over 2 runs is 1000001 ns, just
    // past the millisecond edge.
    profile.intervals = {made("first", 5000000000, 5000000000, 1), made("last", c.wall, c.thread, 2, c.count)};
    const unit_container units = determine_max_unit(profile.intervals, c.history);
    EXPECT_EQ(c.thread_unit, units.thread);
    EXPECT_EQ(c.wall_unit, units.wall);
  }
}

TEST(IntervalTest, NoIntervalsGiveNanoseconds) {
  const unit_container units = determine_max_unit({}, true);
  EXPECT_EQ(unit::NS, units.thread);
  EXPECT_EQ(unit::NS, units.wall);
}

TEST(NamedIntervalTest, EndingAnUnknownIntervalThrows) {
  _internal::startInterval("Known", "started");
  // A known profile with an unknown interval and an unknown profile must both throw, rather than
  // create an entry.
  EXPECT_THROW(_internal::endInterval("Known", "other"), std::out_of_range);
  EXPECT_THROW(_internal::endInterval("Unknown profile", "started"), std::out_of_range);
  _internal::endInterval("Known", "started");
}

// Intervals left in the registry are freed at exit; the sanitizer build's
// leak check turns a leak into a non-zero exit status.
TEST(NamedIntervalDeathTest, RegistryFreesItsIntervalsAtExit) {
  // The block runs in a child process, where std::exit runs static destructors. One interval is
  // still running and one has ended, so both states are covered.
  EXPECT_EXIT(
      {
        _internal::startInterval("Left over", "running");
        _internal::startInterval("Left over", "ended");
        _internal::endInterval("Left over", "ended");
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace mox
