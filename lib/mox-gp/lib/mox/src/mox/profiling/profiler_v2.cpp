/*
 * Measures repeated code intervals and prints them as a table with a row for each interval that
 * has finished a run. Starting an interval stores three clock readings, and ending it adds the
 * differences to running totals and raises the run count. Intervals live either in a profile_t
 * held by the caller or in a registry keyed by profile and interval name. The functions taking
 * names look the interval up and forward to those working on pointers. Printing sorts by total,
 * picks units from the last interval and builds the table; by name, it also removes the profile
 * from the registry.
 */
#include <mox/profiling/profiler_v2.h>

#include <algorithm>
#include <memory>
#include <utility>

#include <mox/std/format.h>
#include <mox/std/hashmap.h>
#include <mox/std/system.h>
#include <mox/std/time.h>

namespace mox {
namespace {

using interval_map = hashmap_t<std::string, std::unique_ptr<interval_t>>;

// The named profiles. It owns their intervals until the profile is printed
// or written; whatever is still here at exit is freed with it.
hashmap_t<std::string, interval_map> profiles;

// Totals are kept in nanoseconds, so these serve both as the limits for choosing a unit and as the
// divisors for showing it.
constexpr double NS_PER_MS = 1000000.0;
constexpr double NS_PER_S = 1000000000.0;

// Exactly one second is in neither range and stays in ns.
unit unitFor(double nanoseconds) {
  if (nanoseconds > NS_PER_S) return unit::S;
  // Both limits are exclusive: 2,500,000 ns is shown in ms, while exactly 1,000,000 ns stays in
  // ns.
  if (nanoseconds > NS_PER_MS && nanoseconds < NS_PER_S) return unit::MS;
  return unit::NS;
}

std::string unitText(unit u) {
  switch (u) {
    case unit::MS:
      return "ms";
    case unit::S:
      return "s";
    case unit::NS:
      break;
  }
  return "ns";
}

// Must agree with unitText(), since the column title takes its unit from there and the figures
// below it are divided by this.
double divisorOf(unit u) {
  switch (u) {
    case unit::MS:
      return NS_PER_MS;
    case unit::S:
      return NS_PER_S;
    case unit::NS:
      break;
  }
  return 1.0;
}

// A time figure of the table: the total, or the per-run average. An interval
// without completed runs averages 0 rather than dividing by zero.
double timeFigure(pf_time_t total, std::uint64_t count, bool average) {
  if (!average) return static_cast<double>(total);
  // Converting before the division keeps the fraction: a total of 7 over 2 runs gives 3.5.
  return count == 0 ? 0.0 : static_cast<double>(total) / static_cast<double>(count);
}

// Moves the registry's intervals of `profile_name` into `profile` and drops
// the name from the registry.
void takeFromRegistry(const std::string& profile_name, profile_t& profile) {
  const auto found = profiles.find(profile_name);
  if (found == profiles.end()) return;
  // Reserving first means push_back cannot reallocate, and so cannot throw, once release() has
  // given up ownership of a pointer.
  profile.intervals.reserve(found->second.size());
  for (auto& [name, interval] : found->second) profile.intervals.push_back(interval.release());
  profiles.erase(found);
}

}  // namespace

interval_t::interval_t(pf_time_t wall_start, pf_time_t wall_end, pf_time_t wall_total, pf_time_t thread_start,
                       pf_time_t thread_end, pf_time_t thread_total, pf_cycle_t cycles_start, pf_cycle_t cycles_end,
                       pf_cycle_t cycles_total, std::uint64_t count, std::string interval_name)
    : wall_start(wall_start),
      wall_end(wall_end),
      wall_total(wall_total),
      thread_start(thread_start),
      thread_end(thread_end),
      thread_total(thread_total),
      cycles_start(cycles_start),
      cycles_end(cycles_end),
      cycles_total(cycles_total),
      count(count),
      interval_name(std::move(interval_name)) {}

profile_t::profile_t(std::string name) : name(std::move(name)) {}

// The profile owns the raw pointers in both of its lists, so they must not be deleted elsewhere.
profile_t::~profile_t() { clearProfile(*this); }

interval_t* createInterval(profile_t& profiler, std::string interval_name) {
  // The unique_ptr keeps ownership until the list holds the pointer, so a throwing push_back does
  // not leak the interval. The returned pointer is only borrowed and is valid until the profile is
  // cleared or destroyed.
  auto interval = std::make_unique<interval_t>();
  interval->interval_name = std::move(interval_name);
  startInterval(interval.get());
  profiler.intervals.push_back(interval.get());
  return interval.release();
}

// Touches only the start readings, so an interval can be started again to add another run. A
// second start without an end between them discards the first one.
void startInterval(interval_t* interval) {
  interval->wall_start = system::getCurrentTimeNanoseconds();
  interval->thread_start = system::getCPUThreadTime();
  // The cycle counter is read last here and first in endInterval(), which keeps the other two
  // clock calls out of the measured cycles.
  interval->cycles_start = system::rdtsc();
}

void endInterval(interval_t* interval) {
  interval->cycles_end = system::rdtsc();
  interval->wall_end = system::getCurrentTimeNanoseconds();
  interval->thread_end = system::getCPUThreadTime();
  // Totals accumulate over runs: from zero, wall times of 300 and 500 ns leave wall_total at 800
  // and count at 2, an average of 400.
  interval->cycles_total += interval->cycles_end - interval->cycles_start;
  interval->wall_total += interval->wall_end - interval->wall_start;
  interval->thread_total += interval->thread_end - interval->thread_start;
  interval->count += 1;
}

// An interval may be in only one of the two lists, or it would be deleted twice. Emptying the
// lists afterwards lets the destructor run after an explicit call.
void clearProfile(profile_t& profiler) {
  for (auto* interval : profiler.intervals) delete interval;
  for (auto* interval : profiler.cycle_intervals) delete interval;
  profiler.intervals.clear();
  profiler.cycle_intervals.clear();
}

void sort_intervals(std::vector<interval_t*>& intervals, sort_by sort, bool /*use_history*/) {
  // The key is a pointer to member, so one comparison serves all three totals. The order is
  // ascending, which puts the largest total last, where determine_max_unit() looks; equal totals
  // may come out in any order.
  const auto by = [&intervals](auto key) {
    std::sort(intervals.begin(), intervals.end(),
              [key](const interval_t* a, const interval_t* b) { return a->*key < b->*key; });
  };
  switch (sort) {
    case sort_by::CYCLES:
      by(&interval_t::cycles_total);
      break;
    case sort_by::WALL:
      by(&interval_t::wall_total);
      break;
    case sort_by::THREAD:
      by(&interval_t::thread_total);
      break;
  }
}

// Expects a sorted list, as the last interval decides both units. With 3,000,000 ns of thread time
// and 2,000,000,000 ns of wall time over 4 runs, totals give ms and s, while averages of 750,000
// and 500,000,000 give ns and ms.
unit_container determine_max_unit(const std::vector<interval_t*>& intervals, bool use_history) {
  if (intervals.empty()) return {unit::NS, unit::NS};
  const interval_t& deciding = *intervals.back();
  return {unitFor(timeFigure(deciding.thread_total, deciding.count, use_history)),
          unitFor(timeFigure(deciding.wall_total, deciding.count, use_history))};
}

void printProfile(profile_t& profiler, std::uint32_t flags, sort_by sort, logging::log_level log_level) {
  const bool printHistory = flags & AVERAGE_HISTORY;
  const bool printCycles = flags & PRINT_CYCLES;
  const bool printWall = flags & PRINT_WALL;
  const bool printThread = flags & PRINT_THREAD;

  // Sorting has to come before the choice of units, which depends on the last element.
  sort_intervals(profiler.intervals, sort, printHistory);
  const unit_container units = determine_max_unit(profiler.intervals, printHistory);

  string::TableFormatter table(profiler.name, 2, 500);
  // Columns are added under the same conditions and in the same order as the cells of each row
  // below; change both together.
  table.addColumn("Order");
  if (printHistory) table.addColumn("Count");
  table.addColumn("Interval");
  if (printCycles) table.addColumn("Cycles");
  if (printThread) table.addColumn("CPU Time (" + unitText(units.thread) + ")");
  if (printWall) table.addColumn("Wall Time (" + unitText(units.wall) + ")");

  for (std::size_t i = 0; i < profiler.intervals.size(); ++i) {
    const interval_t& interval = *profiler.intervals[i];
    // Also protects the integer division of the cycles below. The order number still counts a
    // skipped interval, so the printed numbers can have gaps.
    if (interval.count == 0) continue;
    string::TableRow row;
    row.rowValues.push_back(std::to_string(i + 1));
    if (printHistory) row.rowValues.push_back(std::to_string(interval.count));
    row.rowValues.push_back(interval.interval_name);
    if (printCycles) {
      // Integer division drops the remainder: 10 cycles over 4 runs show as 2.
      const pf_cycle_t cycles = printHistory ? interval.cycles_total / interval.count : interval.cycles_total;
      row.rowValues.push_back(string::withGrouping(cycles, 3));
    }
    if (printThread)
      row.rowValues.push_back(
          std::to_string(timeFigure(interval.thread_total, interval.count, printHistory) / divisorOf(units.thread)));
    if (printWall)
      row.rowValues.push_back(
          std::to_string(timeFigure(interval.wall_total, interval.count, printHistory) / divisorOf(units.wall)));
    table.addRow(std::move(row));
  }

  println(table.createTable(true, true), log_level);
}

void writeProfile(std::ifstream& /*stream*/, const profile_t& /*profile*/) {
  MOX_WARN("Write profile for V2 is currently a TODO");
}

void println(const std::vector<std::string>& lines, logging::log_level level) {
  const logging::logger out{level, __FILE__, __LINE__};
  for (const auto& line : lines) out << line << "\n";
}

namespace _internal {

void startInterval(const std::string& profile_name, const std::string& interval_name) {
  // Indexing creates the profile and the interval on first use. A new entry is a null pointer,
  // which the check below fills and names.
  auto& interval = profiles[profile_name][interval_name];
  if (!interval) {
    interval = std::make_unique<interval_t>();
    interval->interval_name = interval_name;
  }
  mox::startInterval(interval.get());
}

// The interval must have been started under the same two names, and its profile not printed or
// written since.
void endInterval(const std::string& profile_name, const std::string& interval_name) {
  mox::endInterval(profiles[profile_name].at(interval_name).get());
}

// The local profile takes over the intervals and frees them on return. Printing the same name
// again therefore shows no rows unless new runs were recorded, and an unknown name gives a table
// without rows.
void printProfile(const std::string& profile_name, std::uint32_t flags, sort_by sort, logging::log_level log_level) {
  profile_t profile(profile_name);
  takeFromRegistry(profile_name, profile);
  mox::printProfile(profile, flags, sort, log_level);
}

void writeProfile(std::ifstream& stream, const std::string& profile_name) {
  profile_t profile(profile_name);
  takeFromRegistry(profile_name, profile);
  mox::writeProfile(stream, profile);
}

}  // namespace _internal
}  // namespace mox
