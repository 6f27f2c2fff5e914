// The recorded report of symreg's seed 41912 (tests/symreg) shows the source
// line of the record that start_run() logs when a run first evaluates: code
// added to this file goes below start_run(), so that the line stays where it
// is.

#include <mox/gp/program.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <mox/gp/fingerprint.h>
#include <mox/std/logging.h>

namespace mox::gp {
namespace {

// Raises `best` to `value` when it is larger (or, with std::less, lowers it)
// without losing a concurrent update.
template <typename Better>
void fold(std::atomic<double>& best, double value, Better better) {
  double seen = best.load(std::memory_order_relaxed);
  while (better(value, seen) && !best.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

}  // namespace

// The library defaults. Constant-initialised, so that a client's own
// globals may refer to them whatever the order of static initialisation.
constinit mutation_t s_mutator;
constinit crossover_t s_crossover;
constinit ramped_half_initializer_t s_init;

std::size_t hardware_threads() noexcept {
  const auto count = static_cast<std::uint32_t>(std::thread::hardware_concurrency());
  return count == 0 ? 1 : count;
}

prog_config_t::prog_config_t() : prog_config_t(std::ref<population_initializer_t>(s_init)) {}

prog_config_t::prog_config_t(const std::reference_wrapper<population_initializer_t>& popInitializer)
    : mutator(s_mutator), crossover(s_crossover), pop_initializer(popInitializer) {}

prog_config_t::prog_config_t(std::size_t populationSize,
                             const std::reference_wrapper<population_initializer_t>& popInitializer)
    : prog_config_t(popInitializer) {
  population_size = populationSize;
}

prog_config_t::prog_config_t(std::size_t populationSize) : prog_config_t() { population_size = populationSize; }

void prog_config_t::check() const {
  const auto refuse = [](const std::string& what) { throw config_error("Invalid run configuration: " + what); };
  if (threads == 0)
    refuse("threads is 0; a run needs at least one thread (set_thread_count(0) picks the hardware concurrency)");
  if (population_size == 0) refuse("population_size is 0; a population needs at least one individual");
  if (elites > population_size)
    refuse("elites is " + std::to_string(elites) + ", more than population_size " + std::to_string(population_size));
}

namespace {

// The configuration, once checked: the thread pool is built from it.
const prog_config_t& checked(const prog_config_t& config) {
  config.check();
  return config;
}

// Nodes of a full tree of `depth` levels whose nodes have `arity` children,
// saturated at `limit` + 1.
std::size_t full_tree_nodes(std::size_t arity, std::size_t depth, std::size_t limit) {
  std::size_t nodes = 0;
  std::size_t level = 1;
  for (std::size_t d = 0; d < depth; ++d) {
    nodes += level;
    if (nodes > limit) return limit + 1;
    if (arity > 1 && level > limit / arity)
      level = limit + 1;
    else
      level *= arity;
  }
  return nodes;
}

}  // namespace

gp_program::gp_program(type_provider& system, std::uint64_t seed, prog_config_t config)
    : system(system), seed(seed), config(with_own_strategies(checked(config))), pool(config.threads) {}

gp_program::~gp_program() = default;

prog_config_t gp_program::with_own_strategies(prog_config_t config) {
  if (&config.mutator.get() == &s_mutator) config.mutator = strategies.mutator;
  if (&config.crossover.get() == &s_crossover) config.crossover = strategies.crossover;
  if (&config.pop_initializer.get() == &s_init) config.pop_initializer = strategies.initializer;
  return config;
}

operator_fingerprint gp_program::fingerprint() const { return fingerprint_of(table); }

void gp_program::set_operations(operator_storage&& operators) { table = operator_table(system, std::move(operators)); }

population_t gp_program::generate_first_population(type_id root_type) {
  const detail::random_scope scope(generation_stream(0));
  return config.pop_initializer.get().generate(
      {*this, root_type, config.population_size, config.initial_min_tree_size, config.initial_max_tree_size});
}

void gp_program::next_generation() {
  current_pop = std::move(next_pop);
  next_pop.clear();
  current_generation.fetch_add(1);
}

void gp_program::start_run(type_id root_type) {
  check_run(root_type);
  // From generation 0's stream under parallel creation.
  current_pop = generate_first_population(root_type);
  next_pop.clear();
  current_generation.store(0);
  // The first run says how every evaluation will run: on the calling thread
  // alone, or on the calling thread and the workers, which have waited since
  // the program was built.
  if (!evaluation_installed) {
    if (config.threads == 1)
      MOX_INFO("Starting with single thread variant!");
    else
      MOX_INFO("Starting thread execution service!");
    evaluation_installed = true;
  }
  evaluate_fitness();
}

void gp_program::check_run(type_id root_type) {
  if (!system.is_registered(root_type))
    throw config_error("Invalid run configuration: the root type id " + std::to_string(root_type) +
                       " is not registered");
  std::size_t arity = 0;
  for (std::size_t id = 0; id < table.size(); ++id) arity = std::max<std::size_t>(arity, table.info(id).argc.argc);
  const auto refuse_depth = [&](const char* field, std::size_t depth) {
    if (full_tree_nodes(arity, depth, prog_config_t::MAX_GENERATED_NODES) <= prog_config_t::MAX_GENERATED_NODES) return;
    throw config_error("Invalid run configuration: " + std::string(field) + " is " + std::to_string(depth) +
                       "; full trees of that depth with operators of " + std::to_string(arity) +
                       " arguments would have more than " + std::to_string(prog_config_t::MAX_GENERATED_NODES) +
                       " nodes");
  };
  refuse_depth("initial_max_tree_size", std::max(config.initial_max_tree_size, config.initial_min_tree_size));
  refuse_depth("the mutation's replacement_max_depth", config.mutator.get().config.replacement_max_depth);
}

void gp_program::evaluate_range(std::size_t begin, std::size_t end) {
  auto& individuals = current_pop.get_individuals();
  for (std::size_t i = begin; i < end; ++i) {
    // From a zeroed record, so that a fitness function that adds into it
    // sees the same start for a copied elite as for a new child.
    individuals[i].fitness = fitness_t{};
    const auto case_row = case_errors(i);
    std::fill(case_row.begin(), case_row.end(), 0.0f);
    fitness(individuals[i].tree, individuals[i].fitness, i);
    const double adjusted = individuals[i].fitness.selection_fitness();
    fold(current_stats.best_fitness, adjusted, [](double a, double b) { return a > b; });
    fold(current_stats.worst_fitness, adjusted, [](double a, double b) { return a < b; });
  }
}

void gp_program::evaluate_fitness() {
  MOX_ASSERT(evaluation_installed && "generate_population must run before evaluate_fitness!");
  current_stats.clear();
  current_stats.worst_fitness.store(1.0);
  errors.resize(current_pop.get_individuals().size() * config.case_count);
  pool.for_each_slice(current_pop.get_individuals().size(), config.evaluation_size,
                      [this](std::size_t begin, std::size_t end, std::size_t) { evaluate_range(begin, end); });
  // Summed in population order, so that the statistics do not depend on the
  // number of threads or on which thread evaluated whom.
  double overall = 0;
  std::size_t non_finite = 0;
  for (const auto& ind : current_pop) {
    overall += ind.fitness.selection_fitness();
    non_finite += std::isfinite(ind.fitness.adjusted_fitness) ? 0 : 1;
  }
  if (non_finite > 0)
    MOX_WARN("%zu of %zu individuals have a non-finite adjusted fitness; they count as 0", non_finite,
             current_pop.get_individuals().size());
  current_stats.overall_fitness.store(overall);
  current_stats.average_fitness.store(overall / static_cast<double>(config.population_size));
}

std::vector<std::size_t> gp_program::indexes_by_fitness() const {
  std::vector<std::pair<std::size_t, double>> ranked;
  ranked.reserve(current_pop.get_individuals().size());
  for (std::size_t i = 0; i < current_pop.get_individuals().size(); ++i)
    ranked.emplace_back(i, current_pop.get_individuals()[i].fitness.selection_fitness());
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::size_t> order;
  order.reserve(ranked.size());
  for (const auto& entry : ranked) order.push_back(entry.first);
  return order;
}

}  // namespace mox::gp
