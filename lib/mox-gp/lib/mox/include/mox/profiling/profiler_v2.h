#ifndef MOX_PROFILING_PROFILER_V2_H
#define MOX_PROFILING_PROFILER_V2_H

// Interval profiler: interval_t accumulates runs of a named stretch of code
// by wall time, thread CPU time and time-stamp cycles; profile_t groups
// intervals and prints them as a table. The _internal functions keep
// profiles by name in a process-wide registry.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <mox/std/logging.h>

namespace mox {

using pf_time_t = std::int64_t;    // nanoseconds
using pf_cycle_t = std::uint64_t;  // time-stamp cycles

struct interval_t {
  pf_time_t wall_start = 0;
  pf_time_t wall_end = 0;
  pf_time_t wall_total = 0;
  pf_time_t thread_start = 0;
  pf_time_t thread_end = 0;
  pf_time_t thread_total = 0;
  pf_cycle_t cycles_start = 0;
  pf_cycle_t cycles_end = 0;
  pf_cycle_t cycles_total = 0;
  std::uint64_t count = 0;  // completed runs
  std::string interval_name;

  interval_t() = default;
  interval_t(pf_time_t wall_start, pf_time_t wall_end, pf_time_t wall_total, pf_time_t thread_start,
             pf_time_t thread_end, pf_time_t thread_total, pf_cycle_t cycles_start, pf_cycle_t cycles_end,
             pf_cycle_t cycles_total, std::uint64_t count, std::string interval_name);
};

struct cycle_interval_t {
  pf_cycle_t cycles_start = 0;
  pf_cycle_t cycles_end = 0;
  pf_cycle_t cycles_total = 0;
  std::uint64_t count = 0;
  std::string interval_name;
};

// A named group of intervals. It owns what its vectors point to and frees
// them when cleared or destroyed, so it cannot be copied.
struct profile_t {
  std::vector<interval_t*> intervals;
  std::vector<cycle_interval_t*> cycle_intervals;
  std::string name;

  explicit profile_t(std::string name);
  profile_t(const profile_t&) = delete;
  profile_t& operator=(const profile_t&) = delete;
  ~profile_t();
};

enum class sort_by { CYCLES = 0, WALL = 1, THREAD = 2 };

enum class unit { MS = 0, NS = 1, S = 2 };

struct unit_container {
  unit thread;
  unit wall;
};

// Print flags, combined with bitwise or.
inline constexpr std::uint32_t AVERAGE_HISTORY = 1;  // a "Count" column; per-run averages instead of totals
inline constexpr std::uint32_t PRINT_CYCLES = 2;
inline constexpr std::uint32_t PRINT_WALL = 4;
inline constexpr std::uint32_t PRINT_THREAD = 8;

// createInterval()
//
// A new interval named `interval_name`, already started, appended to (and
// owned by) `profiler`.
interval_t* createInterval(profile_t& profiler, std::string interval_name);

// Starts one run of `interval`: reads the wall, thread and cycle clocks, the
// cycles last.
void startInterval(interval_t* interval);

// Ends the run begun by the last start: reads the cycles first, adds the three
// elapsed times to the totals and counts the run.
void endInterval(interval_t* interval);

// Frees every interval and cycle interval of `profiler` and empties both
// lists; the name stays.
void clearProfile(profile_t& profiler);

// Sorts `intervals` in ascending order of the total named by `sort`; equal
// totals come out in no defined order. `use_history` does not change it.
void sort_intervals(std::vector<interval_t*>& intervals, sort_by sort, bool use_history);

// determine_max_unit()
//
// The units of the thread and wall columns, decided by the last interval of
// `intervals` (its totals, or its per-run averages with `use_history`): ms
// strictly between 1e6 and 1e9 ns, s strictly above 1e9 ns, else ns. An empty
// list, or a deciding interval without completed runs when averaging, gives ns.
[[nodiscard]] unit_container determine_max_unit(const std::vector<interval_t*>& intervals, bool use_history);

// printProfile()
//
// Sorts the profile's intervals by `sort` and prints them as a table titled
// with the profile's name, one record per line at `log_level`. Intervals
// never ended have no row; a profile without intervals prints the header
// alone.
void printProfile(profile_t& profiler, std::uint32_t flags, sort_by sort, logging::log_level log_level);

// Only logs "Write profile for V2 is currently a TODO" at WARN.
void writeProfile(std::ifstream& stream, const profile_t& profile);

// Prints every line as one record at `level` through stream logging.
void println(const std::vector<std::string>& lines, logging::log_level level);

namespace _internal {

// Starts the interval `interval_name` of the profile `profile_name`, creating
// either when missing; runs of the same names accumulate in one record.
void startInterval(const std::string& profile_name, const std::string& interval_name);

// Ends an interval started before; throws std::out_of_range when the profile
// has no interval of that name.
void endInterval(const std::string& profile_name, const std::string& interval_name);

// Prints the named profile (see mox::printProfile) and removes it with its
// intervals from the registry; a name never used prints an empty table.
void printProfile(const std::string& profile_name, std::uint32_t flags, sort_by sort, logging::log_level log_level);

// Hands the named profile to mox::writeProfile and removes it from the
// registry.
void writeProfile(std::ifstream& stream, const std::string& profile_name);

}  // namespace _internal
}  // namespace mox

#endif
