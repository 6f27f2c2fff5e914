#include <mox/gp/program.h>

#include <algorithm>
#include <string>

#include <mox/gp/generators.h>
#include <mox/gp/transformers.h>
#include <mox/std/logging.h>

namespace mox::gp {
namespace {

// Trees of a type cannot be built without candidates for it: a
// configuration error that is reported with the type's name.
[[noreturn]] void abort_without_candidates(gp_program& program, type_id t, const char* kind) {
  const std::string what = "Type '" + std::string(program.get_typesystem().get_type(t).name()) + "' (id " +
                           std::to_string(t) + ") has no " + kind + " operator to build a tree with";
  MOX_ABORT(what.c_str());
}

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
constinit grow_generator_t grow_generator;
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

gp_program::gp_program(type_provider& system, std::uint64_t seed, prog_config_t config)
    : system(system), seed(seed), config(config), thread_helper(config.threads) {
  create_threads();
}

gp_program::~gp_program() {
  thread_helper.lifetime_over.store(true);
  thread_helper.barrier.notify_all();
  {
    std::lock_guard lock(thread_helper.thread_function_control);
    thread_helper.thread_function_condition.notify_all();
  }
  for (auto& thread : thread_helper.threads)
    if (thread.joinable()) thread.join();
  delete thread_execution_service.exchange(nullptr);
}

operator_id gp_program::select_terminal(type_id t) {
  auto& terminals = storage.terminals[t];
  if (terminals.empty()) return select_non_terminal_too_deep(t);
  return get_random().select(terminals);
}

operator_id gp_program::select_non_terminal(type_id t) {
  auto& non_terminals = storage.non_terminals[t];
  if (non_terminals.empty()) abort_without_candidates(*this, t, "non-terminal");
  return get_random().select(non_terminals);
}

operator_id gp_program::select_non_terminal_too_deep(type_id t) {
  auto& closing = storage.operators_ordered_terminals[t];
  if (closing.empty()) abort_without_candidates(*this, t, "terminal or non-terminal");
  return get_random().select(closing).first;
}

void gp_program::create_threads() {
  for (std::size_t i = 1; i < config.threads; ++i) thread_helper.threads.emplace_back([this, i] { worker_loop(i); });
}

void gp_program::worker_loop(std::size_t index) {
  // The job is installed once; each worker loads it once and runs it for
  // every evaluation, parking at its first barrier in between.
  std::function<void(std::size_t)>* job = nullptr;
  while (!should_thread_terminate()) {
    if (job == nullptr) {
      std::unique_lock lock(thread_helper.thread_function_control);
      thread_helper.thread_function_condition.wait(lock, [this] {
        return thread_execution_service.load(std::memory_order_acquire) != nullptr || should_thread_terminate();
      });
      job = thread_execution_service.load(std::memory_order_acquire);
    }
    if (job != nullptr) (*job)(index);
  }
}

void gp_program::start_run(type_id root_type) {
  current_pop = config.pop_initializer.get().generate(
      {*this, root_type, config.population_size, config.initial_min_tree_size, config.initial_max_tree_size});
  next_pop.clear();
  current_generation.store(0);
  // A later run reuses the installed job, which reads the new fitness function.
  if (thread_execution_service.load() == nullptr) install_job();
  evaluate_fitness();
}

void gp_program::install_job() {
  if (config.threads == 1) {
    MOX_INFO("Starting with single thread variant!");
    thread_execution_service.store(new std::function<void(std::size_t)>(
        [this](std::size_t) { evaluate_range(0, current_pop.get_individuals().size()); }));
    return;
  }
  MOX_INFO("Starting thread execution service!");
  std::lock_guard lock(thread_helper.thread_function_control);
  thread_execution_service.store(new std::function<void(std::size_t)>([this](std::size_t) {
                                   thread_helper.barrier.wait();
                                   // Slices of at most evaluation_size individuals are claimed from the
                                   // top of the population down.
                                   const std::uint64_t step = std::max<std::size_t>(config.evaluation_size, 1);
                                   auto& left = thread_helper.evaluation_left;
                                   std::uint64_t end = left.load(std::memory_order_relaxed);
                                   while (end > 0) {
                                     const std::uint64_t size = std::min(end, step);
                                     if (!left.compare_exchange_weak(end, end - size, std::memory_order_relaxed))
                                       continue;
                                     evaluate_range(end - size, end);
                                     end = left.load(std::memory_order_relaxed);
                                   }
                                   thread_helper.barrier.wait();
                                 }),
                                 std::memory_order_release);
  thread_helper.thread_function_condition.notify_all();
}

void gp_program::evaluate_range(std::size_t begin, std::size_t end) {
  auto& individuals = current_pop.get_individuals();
  for (std::size_t i = begin; i < end; ++i) {
    fitness(individuals[i].tree, individuals[i].fitness, i);
    const double adjusted = individuals[i].fitness.adjusted_fitness;
    fold(current_stats.best_fitness, adjusted, [](double a, double b) { return a > b; });
    fold(current_stats.worst_fitness, adjusted, [](double a, double b) { return a < b; });
  }
}

void gp_program::evaluate_fitness() {
  auto* job = thread_execution_service.load();
  MOX_ASSERT(job != nullptr && "generate_population must run before evaluate_fitness!");
  current_stats.clear();
  current_stats.worst_fitness.store(1.0);
  if (config.threads != 1)
    thread_helper.evaluation_left.store(current_pop.get_individuals().size(), std::memory_order_release);
  (*job)(0);
  // Summed in population order, so that the statistics do not depend on the
  // number of threads or on which thread evaluated whom.
  double overall = 0;
  for (const auto& ind : current_pop) overall += ind.fitness.adjusted_fitness;
  current_stats.overall_fitness.store(overall);
  current_stats.average_fitness.store(overall / static_cast<double>(config.population_size));
}

void gp_program::next_generation() {
  current_pop = std::move(next_pop);
  next_pop.clear();
  current_generation.fetch_add(1);
}

std::vector<std::size_t> gp_program::indexes_by_fitness() const {
  std::vector<std::pair<std::size_t, double>> ranked;
  ranked.reserve(current_pop.get_individuals().size());
  for (std::size_t i = 0; i < current_pop.get_individuals().size(); ++i)
    ranked.emplace_back(i, current_pop.get_individuals()[i].fitness.adjusted_fitness);
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::size_t> order;
  order.reserve(ranked.size());
  for (const auto& entry : ranked) order.push_back(entry.first);
  return order;
}

}  // namespace mox::gp
