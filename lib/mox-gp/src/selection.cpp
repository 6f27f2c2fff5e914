#include <mox/gp/selection.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include <mox/gp/program.h>
#include <mox/gp/transformers.h>
#include <mox/std/assert.h>
#include <mox/std/logging.h>

namespace mox::gp {
namespace {

double fitness_of(const individual& ind) { return ind.fitness.selection_fitness(); }

individual& random_individual(gp_program& program, population_t& population) {
  auto& individuals = population.get_individuals();
  return individuals[program.get_random().get_index(individuals.size())];
}

// The fittest of `size` entrants drawn in turn by `draw`, the earliest of
// equally fit ones.
template <typename Draw>
individual& tournament(std::size_t size, Draw&& draw) {
  individual* winner = &draw();
  for (std::size_t i = 1; i < size; ++i) {
    individual& contender = draw();
    if (fitness_of(contender) > fitness_of(*winner)) winner = &contender;
  }
  return *winner;
}

// The first individual that `better` prefers to every earlier one.
template <typename Better>
tree_t& first_extreme(population_t& population, Better better) {
  auto& individuals = population.get_individuals();
  individual* candidate = &individuals.front();
  for (auto& ind : individuals)
    if (better(fitness_of(ind), fitness_of(*candidate))) candidate = &ind;
  return candidate->tree;
}

}  // namespace

void selection_t::pre_process(gp_program&, population_t&, population_stats&) {}

tree_t& select_best_t::select(gp_program&, population_t& population, population_stats&) {
  return first_extreme(population, [](double a, double b) { return a > b; });
}

tree_t& select_worst_t::select(gp_program&, population_t& population, population_stats&) {
  return first_extreme(population, [](double a, double b) { return a < b; });
}

tree_t& select_random_t::select(gp_program& program, population_t& population, population_stats&) {
  return random_individual(program, population).tree;
}

select_tournament_t::select_tournament_t(std::size_t selection_size) : selection_size(selection_size) {
  if (selection_size == 0) MOX_ABORT("Unable to select with this size. Must select at least 1 individual!");
}

tree_t& select_tournament_t::select(gp_program& program, population_t& population, population_stats&) {
  return tournament(selection_size, [&]() -> individual& { return random_individual(program, population); }).tree;
}

select_double_tournament_t::select_double_tournament_t(std::size_t fitness_size, double size_pressure)
    : fitness_size(fitness_size), size_pressure(size_pressure) {
  if (fitness_size == 0) throw config_error("Invalid double tournament: fitness_size is 0; it needs an entrant");
  if (!(size_pressure >= 1.0 && size_pressure <= 2.0))
    throw config_error("Invalid double tournament: size_pressure is " + std::to_string(size_pressure) +
                       "; it must lie between 1 and 2");
}

tree_t& select_double_tournament_t::select(gp_program& program, population_t& population, population_stats&) {
  const auto size_winner = [&]() -> individual& {
    individual& first = random_individual(program, population);
    individual& second = random_individual(program, population);
    const bool first_smaller = first.tree.get_operations().size() <= second.tree.get_operations().size();
    individual& smaller = first_smaller ? first : second;
    individual& larger = first_smaller ? second : first;
    return program.get_random().choice(size_pressure / 2) ? smaller : larger;
  };
  return tournament(fitness_size, size_winner).tree;
}

namespace {

// Errors compare as numbers; a non-finite one as the worst.
float comparable_error(float error) { return std::isfinite(error) ? error : std::numeric_limits<float>::infinity(); }

// One filter of lexicase: the groups of `candidates` whose error in `row` is
// within `epsilon` of the least of theirs, written to `kept` in their order
// (which must have room for them all); returns their number. The least is
// taken in four interleaved chains: the least is the least in any order.
std::size_t filter(const float* row, std::span<const std::uint32_t> candidates, float epsilon, std::uint32_t* kept) {
  const std::uint32_t* const groups = candidates.data();
  const std::size_t n = candidates.size();
  float lowest[4] = {INFINITY, INFINITY, INFINITY, INFINITY};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (std::size_t j = 0; j < 4; ++j) lowest[j] = std::min(lowest[j], row[groups[i + j]]);
  for (; i < n; ++i) lowest[0] = std::min(lowest[0], row[groups[i]]);
  const float limit = std::min(std::min(lowest[0], lowest[1]), std::min(lowest[2], lowest[3])) + epsilon;
  // Without branches: whether a group stays is a coin toss to the processor.
  std::size_t stay = 0;
  for (i = 0; i < n; ++i) {
    kept[stay] = groups[i];
    stay += row[groups[i]] <= limit ? 1 : 0;
  }
  return stay;
}

// The `pick`-th of the individuals `chosen` in index order (which it
// reorders).
std::uint32_t in_index_order(std::vector<std::uint32_t>& chosen, std::size_t pick) {
  std::nth_element(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(pick), chosen.end());
  return chosen[pick];
}

// Work of fewer elementary steps than this (a comparison, a copy, a hash)
// runs on the calling thread: a job on the program's threads ends only once
// every thread has reported, which takes longer than a millisecond or so of
// work whenever the machine is busy.
constexpr std::size_t PARALLEL_WORK = std::size_t{1} << 21;

// task(begin, end) over slices of [0, count) of at most `step` on the
// program's threads, or once for all of it on the calling thread when
// `work` (its steps) is less than PARALLEL_WORK. Either way each index is
// worked on once, so the results are the same.
template <typename Task>
void in_slices(gp_program& program, std::size_t count, std::size_t step, std::size_t work, Task&& task) {
  if (work < PARALLEL_WORK)
    task(std::size_t{0}, count);
  else
    program.for_each_slice(count, step, task);
}

float median(std::vector<float>& values) {
  if (values.empty()) return 0.0f;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace

void select_epsilon_lexicase_t::group_individuals(gp_program& program, std::size_t size) {
  const std::size_t count = used.size();
  // The errors of individual i on the cases in use, as selection compares them.
  const auto error_of = [&](std::size_t i, std::size_t k) { return comparable_error(program.case_errors(i)[used[k]]); };
  std::vector<std::pair<std::uint64_t, std::uint32_t>> hashes(size);
  in_slices(program, size, 64, size * count, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      std::uint64_t hash = count;
      for (std::size_t k = 0; k < count; ++k) {
        const float e = error_of(i, k);
        std::uint32_t bits;
        std::memcpy(&bits, &e, sizeof bits);
        hash = random::murmur64(hash ^ bits);
      }
      hashes[i] = {hash, static_cast<std::uint32_t>(i)};
    }
  });
  std::sort(hashes.begin(), hashes.end());
  const auto same_errors = [&](std::size_t a, std::size_t b) {
    for (std::size_t k = 0; k < count; ++k)
      if (error_of(a, k) != error_of(b, k)) return false;
    return true;
  };
  for (auto& group : members) group.clear();
  std::size_t groups = 0;
  for (std::size_t run = 0; run < size;) {
    std::size_t end = run;
    while (end < size && hashes[end].first == hashes[run].first) ++end;
    // Equal hashes: equal errors, but for a collision now and then.
    const std::size_t first_group = groups;
    for (std::size_t r = run; r < end; ++r) {
      const std::uint32_t i = hashes[r].second;
      std::size_t g = first_group;
      while (g < groups && !same_errors(members[g].front(), i)) ++g;
      if (g == groups) {
        if (members.size() == groups) members.emplace_back();
        ++groups;
      }
      members[g].push_back(i);
    }
    run = end;
  }
  members.resize(groups);
  sizes.resize(groups);
  for (std::size_t g = 0; g < groups; ++g) {
    std::sort(members[g].begin(), members[g].end());
    sizes[g] = static_cast<std::uint32_t>(members[g].size());
  }
}

void select_epsilon_lexicase_t::pre_process(gp_program& program, population_t& population, population_stats&) {
  const std::size_t cases = program.get_config().case_count;
  const std::size_t size = population.get_individuals().size();
  const std::uint64_t generation = program.get_current_generation();
  if (!selected.load(std::memory_order_relaxed) && prepared_program == &program && prepared_population == &population &&
      prepared_generation == generation && prepared_size == size)
    return;
  used.resize(cases);
  for (std::size_t c = 0; c < cases; ++c) used[c] = c;
  if (sample > 0 && sample < cases) {
    for (std::size_t k = 0; k < sample; ++k) std::swap(used[k], used[program.get_random().get_index(k, cases)]);
    used.resize(sample);
  }
  group_individuals(program, size);
  const std::size_t count = used.size();
  const std::size_t groups = members.size();
  epsilon.assign(count, 0.0f);
  errors.resize(count * groups);
  survivors.resize(count);
  // A slice of cases at a time: each group's errors of the slice are read
  // together, then every case of the slice is worked through.
  in_slices(program, count, 16, count * size, [&](std::size_t begin, std::size_t end) {
    for (std::size_t g = 0; g < groups; ++g) {
      const std::span<const float> of_group = program.case_errors(members[g].front());
      for (std::size_t k = begin; k < end; ++k) errors[k * groups + g] = comparable_error(of_group[used[k]]);
    }
    std::vector<float> finite;
    finite.reserve(size);
    for (std::size_t k = begin; k < end; ++k) {
      const float* const row = errors.data() + k * groups;
      // The population's errors, every copy counted.
      finite.clear();
      float lowest = std::numeric_limits<float>::infinity();
      for (std::size_t g = 0; g < groups; ++g) {
        if (std::isfinite(row[g])) finite.insert(finite.end(), members[g].size(), row[g]);
        lowest = std::min(lowest, row[g]);
      }
      const float center = median(finite);
      for (float& e : finite) e = std::abs(e - center);
      epsilon[k] = static_cast<float>(scale * median(finite));
      const float limit = lowest + epsilon[k];
      survivors[k].clear();
      for (std::size_t g = 0; g < groups; ++g)
        if (row[g] <= limit) survivors[k].push_back(static_cast<std::uint32_t>(g));
    }
  });
  prepared_program = &program;
  prepared_population = &population;
  prepared_generation = generation;
  prepared_size = size;
  make_picks(program, population);
  selected.store(false, std::memory_order_relaxed);
}

void select_epsilon_lexicase_t::make_picks(gp_program& program, const population_t& population) {
  handed.store(0, std::memory_order_relaxed);
  picks.clear();
  if (program.get_config().parallel_creation) return;
  // One draw of the program's engine seeds the generation's streams: pick j
  // comes from stream j whichever thread makes it.
  auto& random = program.get_random();
  (void)random.get_double();
  picks_seed = random.get_seed();
  // A next population of this size selects about once per slot, and no
  // more than once past the slots but for a crossover's second parent.
  picks.resize(program.get_config().population_size);
  in_slices(program, picks.size(), 16, picks.size() * (members.size() + used.size()),
            [&](std::size_t begin, std::size_t end) {
              for (std::size_t j = begin; j < end; ++j) {
                random_t stream = pick_stream(j);
                picks[j] = pick(stream, population);
              }
            });
}

tree_t& select_epsilon_lexicase_t::select(gp_program& program, population_t& population, population_stats&) {
  auto& individuals = population.get_individuals();
  if (!selected.load(std::memory_order_relaxed)) selected.store(true, std::memory_order_relaxed);
  // Under parallel creation the pair's own stream decides, as for every
  // other selection; otherwise the picks of pre_process are handed out in
  // order, and any beyond them drawn from the streams that follow.
  if (program.get_config().parallel_creation) return individuals[pick(program.get_random(), population)].tree;
  const std::size_t next = handed.fetch_add(1, std::memory_order_relaxed);
  if (next < picks.size()) return individuals[picks[next]].tree;
  random_t stream = pick_stream(next);
  return individuals[pick(stream, population)].tree;
}

random_t select_epsilon_lexicase_t::pick_stream(std::size_t index) const {
  return derive_stream(picks_seed, prepared_generation, index);
}

std::uint32_t select_epsilon_lexicase_t::pick(random_t& random, const population_t& population) const {
  const auto& individuals = population.get_individuals();
  const std::size_t count = used.size();
  const std::size_t groups = members.size();
  // Scratch of the calling thread, so that selecting allocates nothing once
  // warm and may run on several threads. `order` is the identity between
  // selections: the swaps that draw a selection's cases are undone after it.
  thread_local std::vector<std::uint32_t> candidates;
  thread_local std::vector<std::uint32_t> kept;
  thread_local std::vector<std::uint32_t> order;
  thread_local std::vector<std::size_t> swapped;
  thread_local std::vector<std::uint32_t> chosen;
  if (order.size() != count) {
    order.resize(count);
    for (std::size_t k = 0; k < count; ++k) order[k] = static_cast<std::uint32_t>(k);
  }
  // Every individual is a candidate until the first case, whose surviving
  // groups pre_process found; the candidates are the individuals of the
  // groups left, more than one while there are two groups or a group of
  // copies.
  std::span<const std::uint32_t> left;
  const auto several = [&] {
    return left.empty() ? individuals.size() > 1 : left.size() > 1 || sizes[left.front()] > 1;
  };
  // The cases in random order, drawn one at a time as they are needed.
  for (std::size_t taken = 0; taken < count && several(); ++taken) {
    if (left.size() == 1) {
      // Copies alone are left, which no case tells apart: the draws of the
      // cases that are left change nothing else.
      for (; taken < count; ++taken) (void)random.get_index(taken, count);
      break;
    }
    const std::size_t drawn = random.get_index(taken, count);
    std::swap(order[taken], order[drawn]);
    swapped.push_back(drawn);
    const std::uint32_t k = order[taken];
    if (taken == 0) {
      left = survivors[k];
      continue;
    }
    if (kept.size() < left.size()) kept.resize(left.size());
    const std::size_t stay =
        filter(errors.data() + static_cast<std::size_t>(k) * groups, left, epsilon[k], kept.data());
    std::swap(candidates, kept);
    left = std::span<const std::uint32_t>(candidates.data(), stay);
  }
  for (std::size_t taken = swapped.size(); taken-- > 0;) std::swap(order[taken], order[swapped[taken]]);
  swapped.clear();
  if (smallest && !left.empty()) {
    // The candidates with the fewest nodes.
    chosen.clear();
    std::size_t least = std::numeric_limits<std::size_t>::max();
    for (const std::uint32_t g : left)
      for (const std::uint32_t i : members[g]) {
        const std::size_t nodes = individuals[i].tree.get_operations().size();
        if (nodes < least) {
          least = nodes;
          chosen.clear();
        }
        if (nodes == least) chosen.push_back(i);
      }
    return in_index_order(chosen, random.get_index(chosen.size()));
  }
  std::size_t left_individuals = left.empty() ? individuals.size() : 0;
  for (const std::uint32_t g : left) left_individuals += sizes[g];
  const std::size_t drawn = random.get_index(left_individuals);
  if (left.empty()) return static_cast<std::uint32_t>(drawn);
  if (left.size() == 1) return members[left.front()][drawn];
  chosen.clear();
  for (const std::uint32_t g : left) chosen.insert(chosen.end(), members[g].begin(), members[g].end());
  return in_index_order(chosen, drawn);
}

void select_fitness_proportionate_t::pre_process(gp_program&, population_t& population, population_stats& stats) {
  stats.normalized_fitness.clear();
  const double overall = stats.overall_fitness.load();
  double sum = 0;
  for (const auto& ind : population) {
    const double share = fitness_of(ind) / overall;
    stats.normalized_fitness.push_back(sum + share);
    sum += share;
  }
}

tree_t& select_fitness_proportionate_t::select(gp_program& program, population_t& population, population_stats& stats) {
  const double r = program.get_random().get_double();
  auto& individuals = population.get_individuals();
  const auto& cumulative = stats.normalized_fitness;
  for (std::size_t i = 0; i < individuals.size() && i < cumulative.size(); ++i)
    if (r <= cumulative[i] && (i == 0 || r > cumulative[i - 1])) return individuals[i].tree;
  MOX_WARN("Unable to find individual with fitness proportionate. This should not be a possible code path! (%lf)", r);
  return individuals.front().tree;
}

namespace detail {
namespace {

// Appends a full copy, tree and fitness, of each of the elites. The slots
// are not kept sorted: an individual replaces the first slot it is at least
// as fit as, unless it already holds a slot, and the replaced entry is
// dropped, so the elites need not be the k fittest.
void copy_elites(selector_args& args) {
  const std::size_t k = args.config.elites;
  auto& current = args.current_pop.get_individuals();
  std::vector<std::pair<std::size_t, double>> slots;
  for (std::size_t i = 0; i < k; ++i) slots.emplace_back(i, fitness_of(current[i]));
  for (std::size_t n = 0; n < current.size(); ++n) {
    const double f = fitness_of(current[n]);
    for (auto& slot : slots) {
      if (slot.second > f) continue;
      bool held = false;
      for (const auto& other : slots) held |= other.first == n;
      if (!held) slot = {n, f};
      break;
    }
  }
  for (const auto& slot : slots) args.next_pop.get_individuals().push_back(current[slot.first]);
}

// The three selections a creator takes its parents from.
struct selections {
  selection_t& crossover;
  selection_t& mutation;
  selection_t& reproduction;
};

// Slots that one stream fills under parallel creation: a crossover gives
// its two children to the two slots of its pair.
constexpr std::size_t PAIR_SLOTS = 2;

// Whether a child keeps the configured limits on size and depth.
bool within_limits(const operator_table& table, const prog_config_t& config, const tree_t& tree) {
  if (config.max_tree_size != 0 && tree.get_operations().size() > config.max_tree_size) return false;
  return config.max_tree_depth == 0 || tree.get_depth(table) <= config.max_tree_depth;
}

bool has_limits(const prog_config_t& config) { return config.max_tree_size != 0 || config.max_tree_depth != 0; }

// A mutant of `parent` within the limits, made again while it is not, or
// a copy of the parent after the last try.
tree_t limited_mutant(selector_args& args, const tree_t& parent) {
  const prog_config_t& config = args.config;
  tree_t mutant = config.mutator.get().apply(args.program, parent);
  if (!has_limits(config)) return mutant;
  for (std::size_t tries = 1; !within_limits(args.program.operators(), config, mutant); ++tries) {
    if (tries >= config.max_variation_tries) return parent;
    mutant = config.mutator.get().apply(args.program, parent);
  }
  return mutant;
}

// Children of p1 and p2 within the limits, made again while one is not; a
// child still over a limit after the last try is a copy of its parent. An
// error of the crossover ends the tries.
expected<crossover_t::result_t, crossover_t::error_t> limited_children(selector_args& args, const tree_t& p1,
                                                                       const tree_t& p2) {
  const prog_config_t& config = args.config;
  auto children = config.crossover.get().apply(args.program, p1, p2);
  if (!has_limits(config)) return children;
  for (std::size_t tries = 1; children; ++tries) {
    const bool first_fits = within_limits(args.program.operators(), config, children->child1);
    const bool second_fits = within_limits(args.program.operators(), config, children->child2);
    if (first_fits && second_fits) break;
    if (tries >= config.max_variation_tries) {
      if (!first_fits) children->child1 = p1;
      if (!second_fits) children->child2 = p2;
      break;
    }
    children = config.crossover.get().apply(args.program, p1, p2);
  }
  return children;
}

// Appends crossover children, mutants or copies to `out` until it holds
// `limit` individuals, each choice and fallback drawn from `random`.
void fill(std::vector<individual>& out, std::size_t limit, random_t& random, selector_args& args,
          const selections& chosen) {
  const prog_config_t& config = args.config;
  // Both chances 0 make the bounds NaN: every draw then reproduces.
  const auto [t1, t2] = operator_thresholds(config);

  const auto has_room = [&] { return out.size() < limit; };
  const auto select = [&](selection_t& selection) -> tree_t& {
    return selection.select(args.program, args.current_pop, args.current_stats);
  };
  // What a parent of a failed crossover passes on: a mutant or a copy.
  const auto fall_back = [&](const tree_t& parent) {
    if (config.try_mutation_on_crossover_failure && random.choice(config.mutation_chance))
      out.emplace_back(limited_mutant(args, parent));
    else
      out.emplace_back(parent);
  };

  while (has_room()) {
    const double u = random.get_double();
    if (u <= t1) {
      const tree_t& p1 = select(chosen.crossover);
      const tree_t& p2 = select(chosen.crossover);
      auto children = limited_children(args, p1, p2);
      if (children) {
        out.emplace_back(std::move(children->child1));
        if (has_room()) out.emplace_back(std::move(children->child2));
      } else {
        fall_back(p1);
        if (has_room()) fall_back(p2);
      }
    } else if (u < t2) {
      out.emplace_back(limited_mutant(args, select(chosen.mutation)));
    } else {
      out.emplace_back(select(chosen.reproduction));
    }
  }
}

// Fills the slots after the elites pair by pair on every thread of `pool`,
// each pair from its own stream, and appends the pairs in order.
void fill_in_pairs(thread_pool& pool, selector_args& args, const selections& chosen) {
  auto& next = args.next_pop.get_individuals();
  const std::size_t slots = args.config.population_size - next.size();
  std::vector<std::vector<individual>> pairs((slots + PAIR_SLOTS - 1) / PAIR_SLOTS);
  const std::uint64_t seed = args.program.get_seed();
  const std::uint64_t generation = args.program.get_current_generation() + 1;
  pool.for_each_slice(pairs.size(), 1, [&](std::size_t begin, std::size_t end, std::size_t) {
    for (std::size_t pair = begin; pair < end; ++pair) {
      const random_scope scope(derive_stream(seed, generation, pair));
      fill(pairs[pair], std::min(PAIR_SLOTS, slots - pair * PAIR_SLOTS), args.program.get_random(), args, chosen);
    }
  });
  for (auto& pair : pairs)
    for (auto& ind : pair) next.push_back(std::move(ind));
}

}  // namespace

std::pair<double, double> operator_thresholds(const prog_config_t& config) {
  const double total = config.crossover_chance + config.mutation_chance;
  const double t1 = config.crossover_chance / total;
  return {t1, t1 + config.mutation_chance / total};
}

void create_next_population(selector_args& args, selection_t& crossover_selection, selection_t& mutation_selection,
                            selection_t& reproduction_selection) {
  if (args.config.elites > 0) copy_elites(args);
  const selections chosen{crossover_selection, mutation_selection, reproduction_selection};
  if (args.config.parallel_creation)
    fill_in_pairs(args.program.pool, args, chosen);
  else
    fill(args.next_pop.get_individuals(), args.config.population_size, args.random, args, chosen);
}

}  // namespace detail
}  // namespace mox::gp
