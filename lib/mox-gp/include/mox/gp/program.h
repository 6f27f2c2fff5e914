#ifndef MOX_GP_PROGRAM_H
#define MOX_GP_PROGRAM_H

// The operator registry (operator_info, operator_storage, operator_builder)
// and gp_program, the driver a client builds its run around.

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <mox/gp/config.h>
#include <mox/gp/operations.h>
#include <mox/gp/random.h>
#include <mox/gp/selection.h>
#include <mox/gp/stack.h>
#include <mox/gp/tree.h>
#include <mox/gp/typesystem.h>
#include <mox/std/assert.h>
#include <mox/std/hashmap.h>
#include <mox/std/memory.h>
#include <mox/std/thread.h>

namespace mox::gp {

struct argc_t {
  // Arguments read from the value stack: all but the context.
  std::uint32_t argc = 0;
  // All declared arguments, the context included.
  std::uint32_t argc_context = 0;

  // True for operators without child subtrees.
  [[nodiscard]] bool is_terminal() const noexcept { return argc == 0; }
};

struct operator_info {
  // Types of the stack arguments in declaration order; the context is left out.
  std::vector<type_id> argument_types;
  type_id return_type;
  argc_t argc;
  detail::callable_t function;
};

// The finished operator tables, indexed by type id or operator id.
struct operator_storage {
  // Per return type, terminals and non-terminals in registration order.
  expanding_buffer<std::vector<operator_id>> terminals;
  expanding_buffer<std::vector<operator_id>> non_terminals;
  // Per return type, the non-terminals taking the most arguments of types
  // that have terminals, with that count: they close trees of types without
  // terminals.
  expanding_buffer<std::vector<std::pair<operator_id, std::size_t>>> operators_ordered_terminals;
  // Operators whose value is computed when a tree is generated (literals).
  hashset_t<operator_id> static_types;
  std::vector<operator_info> operators;
  // Pop one value of the operator's return type and write it to the stream.
  std::vector<std::function<void(std::ostream&, stack_allocator&)>> print_funcs;
  std::vector<std::optional<std::string_view>> names;

  operator_storage() = default;
  operator_storage(operator_storage&&) noexcept = default;
  operator_storage& operator=(operator_storage&&) noexcept = default;
};

// Registers typed operations and builds the tables. `Context` is the client's
// evaluation context, the one argument type not read from a value stack; it
// must be an operator's first argument.
template <typename Context>
class operator_builder {
 public:
  explicit operator_builder(type_provider& system) : system(system) {}

  // add_operator()
  //
  // Registers `op` under the next operator id; a static operator's value is
  // computed once when a tree is generated. `op` must outlive every program
  // built from these tables. Its argument and result types must be
  // registered (std::out_of_range otherwise).
  template <typename Func, typename Return, typename... Args>
  operator_builder& add_operator(const operation_t<Func, Return(Args...)>& op, bool is_static = false) {
    const type_id return_type_id = system.get_type<Return>().id();
    const operator_id id = storage.operators.size();

    operator_info info;
    (add_non_context_argument<Args>(info.argument_types), ...);
    info.argc.argc = info.argc.argc_context = sizeof...(Args);
    info.argc.argc -= (0u + ... + (std::is_same_v<std::remove_cvref_t<Args>, Context> ? 1u : 0u));
    info.return_type = return_type_id;

    if (info.argc.argc == 0)
      storage.terminals[return_type_id].push_back(id);
    else
      storage.non_terminals[return_type_id].push_back(id);

    MOX_ASSERT(info.argc.argc_context - info.argc.argc <= 1 && "Cannot pass multiple context as arguments!");

    info.function = op.template make_callable<Context>();
    storage.operators.push_back(std::move(info));
    storage.print_funcs.emplace_back([](std::ostream& out, stack_allocator& stack) { out << stack.pop<Return>(); });
    storage.names.push_back(op.get_name());
    if (is_static) storage.static_types.insert(id);
    return *this;
  }

  // build()
  //
  // Completes the tables and hands them over; the builder must not be used
  // afterwards. Aborts when a return type's non-terminals cannot close a tree.
  [[nodiscard]] operator_storage build() {
    hashset_t<type_id> has_terminals;
    for (std::size_t t = 0; t < storage.terminals.size(); ++t)
      if (!storage.terminals[t].empty()) has_terminals.insert(t);

    for (std::size_t return_type = 0; return_type < storage.non_terminals.size(); ++return_type) {
      const auto& candidates = storage.non_terminals[return_type];
      if (candidates.empty()) continue;

      std::vector<std::pair<operator_id, std::size_t>> ordered_terminals;
      for (const operator_id op : candidates) {
        const auto& types = storage.operators[op].argument_types;
        ordered_terminals.emplace_back(
            op, std::count_if(types.begin(), types.end(), [&](type_id t) { return has_terminals.contains(t); }));
      }

      bool found_terminal_inputs = false;
      bool matches_argc = false;
      for (const auto& [op, count] : ordered_terminals) {
        found_terminal_inputs |= count != 0;
        matches_argc |= count == storage.operators[op].argc.argc;
        if (found_terminal_inputs && matches_argc) break;
      }
      if (!found_terminal_inputs) {
        const std::string what =
            "Failed to find function with terminal arguments for return type " + std::to_string(return_type);
        MOX_ABORT(what.c_str());
      }
      if (!matches_argc) {
        const std::string what =
            "Failed to find a function which purely translates types (that is all input types are terminals) for "
            "return type " +
            std::to_string(return_type);
        MOX_ABORT(what.c_str());
      }

      std::stable_sort(ordered_terminals.begin(), ordered_terminals.end(),
                       [](const auto& a, const auto& b) { return a.second > b.second; });
      const std::size_t most = ordered_terminals.front().second;
      const auto run_end = std::find_if(ordered_terminals.begin(), ordered_terminals.end(),
                                        [most](const auto& pair) { return pair.second != most; });
      ordered_terminals.erase(run_end, ordered_terminals.end());
      storage.operators_ordered_terminals[return_type] = std::move(ordered_terminals);
    }
    return std::move(storage);
  }

 private:
  template <typename T>
  void add_non_context_argument(std::vector<type_id>& types) {
    if constexpr (!std::is_same_v<std::remove_cvref_t<T>, Context>)
      types.push_back(system.get_type<std::remove_cvref_t<T>>().id());
  }

  type_provider& system;
  operator_storage storage;
};

class gp_program {
 public:
  explicit gp_program(type_provider& system, std::uint64_t seed) : gp_program(system, seed, prog_config_t()) {}
  // Starts the worker threads (config.threads - 1 of them), which wait for
  // the first evaluation. A thread count of 0 throws std::runtime_error.
  explicit gp_program(type_provider& system, std::uint64_t seed, prog_config_t config);
  // Ends every worker, also one waiting for its first job.
  ~gp_program();

  gp_program(const gp_program&) = delete;
  gp_program& operator=(const gp_program&) = delete;

  // Takes over the built operator tables; trees refer to them from then on.
  void set_operations(operator_storage&& operators) { storage = std::move(operators); }

  [[nodiscard]] type_provider& get_typesystem() noexcept { return system; }
  [[nodiscard]] operator_info& get_operator_info(operator_id id) { return storage.operators[id]; }
  [[nodiscard]] std::optional<std::string_view> get_name(operator_id id) const { return storage.names[id]; }
  [[nodiscard]] std::function<void(std::ostream&, stack_allocator&)>& get_print_func(operator_id id) {
    return storage.print_funcs[id];
  }
  [[nodiscard]] bool is_static(operator_id id) const { return storage.static_types.contains(id); }
  [[nodiscard]] std::vector<operator_id>& get_type_terminals(type_id t) { return storage.terminals[t]; }
  [[nodiscard]] std::vector<operator_id>& get_type_non_terminals(type_id t) { return storage.non_terminals[t]; }

  // A random terminal of type `t`, or a closing non-terminal when the type
  // has no terminal.
  [[nodiscard]] operator_id select_terminal(type_id t);
  // A random non-terminal of type `t`; the type must have one.
  [[nodiscard]] operator_id select_non_terminal(type_id t);
  // A random non-terminal of type `t` among those taking the most arguments
  // of types that have terminals.
  [[nodiscard]] operator_id select_non_terminal_too_deep(type_id t);

  // generate_population()
  //
  // Creates the first population with the configured initializer and
  // evaluates it. The program keeps a reference to `fitness_function`, called
  // as f(tree_t&, fitness_t&, index) (concurrently for different individuals
  // with more than one thread); it must outlive every later evaluation.
  // Calling it again starts the run afresh with the new function.
  template <typename F>
  void generate_population(type_id root_type, F& fitness_function) {
    fitness = [&fitness_function](tree_t& tree, fitness_t& fit, std::size_t index) {
      fitness_function(tree, fit, index);
    };
    start_run(root_type);
  }

  // create_next_generation()
  //
  // Clears the next population, pre-processes the three selections and lets
  // `creator` fill the next population from the current one.
  template <typename Crossover, typename Mutation, typename Reproduction, typename Creator>
  void create_next_generation(Crossover&& crossover_selection, Mutation&& mutation_selection,
                              Reproduction&& reproduction_selection, Creator&& creator) {
    next_pop.clear();
    crossover_selection.pre_process(*this, current_pop, current_stats);
    mutation_selection.pre_process(*this, current_pop, current_stats);
    reproduction_selection.pre_process(*this, current_pop, current_stats);
    creator(get_selector_args(), crossover_selection, mutation_selection, reproduction_selection);
  }

  // Makes the next population current and counts the generation; its
  // fitness is valid after the next evaluate_fitness().
  void next_generation();

  // Evaluates the current population on all threads and recomputes its
  // statistics.
  void evaluate_fitness();

  [[nodiscard]] bool should_terminate() const { return current_generation.load() >= config.max_generations; }
  [[nodiscard]] std::uint64_t get_current_generation() const { return current_generation.load(); }
  [[nodiscard]] population_t& get_current_pop() noexcept { return current_pop; }
  [[nodiscard]] population_stats& get_population_stats() noexcept { return current_stats; }

  // The indexes of the N fittest individuals, best first (ties in no
  // defined order); the population must hold at least N.
  template <std::size_t N>
  [[nodiscard]] std::array<std::size_t, N> get_best_indexes() {
    const std::vector<std::size_t> order = indexes_by_fitness();
    MOX_ASSERT(order.size() >= N && "The population holds fewer individuals than asked for!");
    std::array<std::size_t, N> best;
    std::copy_n(order.begin(), N, best.begin());
    return best;
  }

  // The N fittest individuals, best first; valid until the population changes.
  template <std::size_t N>
  [[nodiscard]] std::array<std::reference_wrapper<individual>, N> get_best_individuals() {
    const auto indexes = get_best_indexes<N>();
    auto& individuals = current_pop.get_individuals();
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<std::reference_wrapper<individual>, N>{std::ref(individuals[indexes[I]])...};
    }
    (std::make_index_sequence<N>{});
  }

  // get_random()
  //
  // The calling thread's random engine, seeded from the seed of the first
  // program that asks in that thread; later calls return the same engine.
  [[nodiscard]] random_t& get_random() const {
    thread_local random_t random_engine(seed);
    return random_engine;
  }

  [[nodiscard]] bool should_thread_terminate() const { return thread_helper.lifetime_over.load(); }

 private:
  // The worker threads and what they share with the caller.
  struct concurrency_storage {
    explicit concurrency_storage(std::size_t threads) : barrier(threads, std::ref(lifetime_over)) {}

    std::vector<std::thread> threads;
    std::mutex thread_function_control;
    std::condition_variable thread_function_condition;
    // Individuals not yet claimed in the current evaluation.
    std::atomic<std::uint64_t> evaluation_left = 0;
    std::atomic_bool lifetime_over = false;
    mox::barrier barrier;
  };

  void create_threads();
  void worker_loop(std::size_t index);
  void start_run(type_id root_type);
  void install_job();
  void evaluate_range(std::size_t begin, std::size_t end);
  [[nodiscard]] std::vector<std::size_t> indexes_by_fitness() const;
  [[nodiscard]] selector_args get_selector_args() {
    return {*this, next_pop, current_pop, current_stats, config, get_random()};
  }

  type_provider& system;
  operator_storage storage;
  population_t current_pop;
  population_stats current_stats;
  population_t next_pop;
  std::atomic<std::uint64_t> current_generation = 0;
  std::uint64_t seed;
  prog_config_t config;
  concurrency_storage thread_helper;
  // The evaluation job, run with a thread index; installed once, owned here.
  std::atomic<std::function<void(std::size_t)>*> thread_execution_service = nullptr;
  // The client's fitness function, read by the job.
  std::function<void(tree_t&, fitness_t&, std::size_t)> fitness;
};

}  // namespace mox::gp

#endif
