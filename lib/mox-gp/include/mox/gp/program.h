#ifndef MOX_GP_PROGRAM_H
#define MOX_GP_PROGRAM_H

// gp_program, the driver a client builds its run around: it owns the
// operator table, the populations and their statistics, and the threads
// that evaluate them, and checkpoint_error, what saving and resuming a run
// report. The engine's one header to include: it brings the registry, the
// operator table, trees, generators, crossover and mutation, selection and
// configuration with it.
//
// How the engine reports a fault depends on whose fault it is:
// - A programmer's error, a broken invariant or a call that a contract rules
//   out (an empty tree where a tree is needed, an id out of range,
//   evaluate_fitness() before generate_population()), fails an assertion
//   (MOX_ASSERT, MOX_ABORT): a report with a stack trace and exit status 1.
// - A configuration that no run can work with (prog_config_t, an operator
//   set that cannot build its trees, a strategy's or the islands' settings)
//   throws config_error, which names the field or type; the program stays
//   usable.
// - Bad external input (files, text, checkpoints, messages between
//   processes) is answered with an expected that holds the error, or with
//   the input's own error type (checkpoint_error, decode_error,
//   island_error), whose message names the input and the fault; nothing is
//   left half changed.
// The engine's first mechanisms stay as callers know them: misuse of a value
// stack throws std::runtime_error with its fixed texts, add_operator() throws
// std::out_of_range for an unregistered type, build() aborts for operators
// that cannot close a tree of a type, a tournament of size 0 aborts,
// crossover returns its error_t, and a path believed impossible but
// survivable logs a WARN and falls back.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <mox/gp/config.h>
#include <mox/gp/generators.h>
#include <mox/gp/operations.h>
#include <mox/gp/operator_table.h>
#include <mox/gp/random.h>
#include <mox/gp/registry.h>
#include <mox/gp/selection.h>
#include <mox/gp/stack.h>
#include <mox/gp/thread_pool.h>
#include <mox/gp/transformers.h>
#include <mox/gp/tree.h>
#include <mox/gp/typesystem.h>
#include <mox/std/assert.h>

namespace mox::gp {

namespace detail {

// The stream that gp_program::get_random() returns on this thread instead of
// the thread's engine; null outside parallel creation.
inline constinit thread_local random_t* random_override = nullptr;

// Makes get_random() return `stream`, when there is one, on the calling
// thread while the scope lives, then what it returned before, also when an
// exception leaves the scope. Without a stream it changes nothing.
class random_scope {
 public:
  explicit random_scope(std::optional<random_t> stream) noexcept : stream(stream), previous(random_override) {
    if (this->stream) random_override = &*this->stream;
  }
  ~random_scope() { random_override = previous; }
  random_scope(const random_scope&) = delete;
  random_scope& operator=(const random_scope&) = delete;

 private:
  std::optional<random_t> stream;
  random_t* previous;
};

// The index of the stream that a whole generation's own draws come from
// under parallel creation; the pairs of slots have indexes from 0.
inline constexpr std::uint64_t GENERATION_STREAM = ~std::uint64_t{0};

}  // namespace detail

// engine_scope
//
// Makes gp_program::get_random() return `engine` on the calling thread,
// whichever program is asked, while the scope lives, then what it returned
// before, also when an exception leaves the scope. Every program of a thread
// otherwise shares the thread's one engine: a program that is to draw from
// an engine of its own while others draw on the same thread runs its calls
// (generate_population, create_next_generation, save_checkpoint, resume, ...)
// inside a scope of its own engine. Parallel creation's streams still take
// over within it. `engine` must outlive the scope.
class engine_scope {
 public:
  explicit engine_scope(random_t& engine) noexcept : previous(detail::random_override) {
    detail::random_override = &engine;
  }
  ~engine_scope() { detail::random_override = previous; }
  engine_scope(const engine_scope&) = delete;
  engine_scope& operator=(const engine_scope&) = delete;

 private:
  random_t* previous;
};

// A checkpoint that could not be written, or that a program refuses to
// resume from. The message names the file and the check that failed.
class checkpoint_error : public std::runtime_error {
 public:
  enum class check {
    STATE,          // no run to save yet, or a next population is half made
    WRITE,          // the file could not be written; an older one stays whole
    OPEN,           // the file could not be opened or read
    TRUNCATED,      // shorter than its header, or than the contents it announces
    MAGIC,          // not a checkpoint
    VERSION,        // a format version that this build does not read
    CHECKSUM,       // the contents are not the ones written
    TYPES,          // made with other value types
    OPERATORS,      // made with another operator set
    CONFIGURATION,  // made with another seed or configuration value
    CONTENTS,       // contents that do not decode, or bytes after them
  };

  // An error of check `failed` whose what() is `message`.
  checkpoint_error(check failed, const std::string& message) : std::runtime_error(message), failed(failed) {}

  // The check that failed.
  [[nodiscard]] check which() const noexcept { return failed; }

 private:
  check failed;
};

// checkpoint_client_state()
//
// The bytes that gp_program::save_checkpoint saved as the client's state in
// the checkpoint at `path`, read without a program, so that a client can
// check its own state (its data, say) before it builds the program to resume.
// Throws checkpoint_error as resume() does for a file that cannot be read or
// whose header, checksum or contents do not hold (OPEN, TRUNCATED, MAGIC,
// VERSION, CHECKSUM, CONTENTS); nothing is compared with a program.
[[nodiscard]] std::vector<std::byte> checkpoint_client_state(const std::filesystem::path& path);

class gp_program {
 public:
  // Starts the worker threads with the default configuration.
  explicit gp_program(type_provider& system, std::uint64_t seed) : gp_program(system, seed, prog_config_t()) {}
  // Checks `config` (config_error names a field that cannot work) and starts
  // its threads - 1 workers, which wait for the first evaluation.
  explicit gp_program(type_provider& system, std::uint64_t seed, prog_config_t config);
  // Ends every worker, also one waiting for its first job.
  ~gp_program();

  gp_program(const gp_program&) = delete;
  gp_program& operator=(const gp_program&) = delete;

  // Takes over the built operator tables as the program's operator table,
  // with the value types registered now; trees refer to it from then on.
  void set_operations(operator_storage&& operators);
  // The program's operator table, which every layer beneath the program
  // reads: trees, generators, crossover and mutation, serialisation, text.
  [[nodiscard]] const operator_table& operators() const noexcept { return table; }
  // The number of operators, whose ids run from 0.
  [[nodiscard]] std::size_t operator_count() const noexcept { return table.size(); }
  // The value types and the operators of the table, as mox/gp/fingerprint.h
  // describes them; checkpoints and messages between processes carry it.
  [[nodiscard]] operator_fingerprint fingerprint() const;

  // The registry queries below answer from the operator table; those that
  // hand out references hand out the table's own entries.

  // The type registry the program was built with.
  [[nodiscard]] type_provider& get_typesystem() noexcept { return system; }
  // The registration of operator `id`, which must exist.
  [[nodiscard]] operator_info& get_operator_info(operator_id id) { return table.storage.operators[id]; }
  // The display name of operator `id`; empty for an operator without one.
  [[nodiscard]] std::optional<std::string_view> get_name(operator_id id) const { return table.name(id); }
  // Pops one value of operator `id`'s return type from a stack and writes it.
  [[nodiscard]] std::function<void(std::ostream&, stack_allocator&)>& get_print_func(operator_id id) {
    return table.storage.print_funcs[id];
  }
  // Whether operator `id` computes its value when a tree is generated.
  [[nodiscard]] bool is_static(operator_id id) const { return table.is_static(id); }
  // The terminals, respectively non-terminals, that return `t`, in
  // registration order; empty for a type without any.
  [[nodiscard]] std::vector<operator_id>& get_type_terminals(type_id t) { return table.storage.terminals[t]; }
  [[nodiscard]] std::vector<operator_id>& get_type_non_terminals(type_id t) { return table.storage.non_terminals[t]; }

  // The table's picks (operator_table::select_terminal() and the others)
  // drawn from get_random().
  [[nodiscard]] operator_id select_terminal(type_id t) { return table.select_terminal(t, get_random()); }
  [[nodiscard]] operator_id select_non_terminal(type_id t) { return table.select_non_terminal(t, get_random()); }
  [[nodiscard]] operator_id select_non_terminal_too_deep(type_id t) {
    return table.select_non_terminal_too_deep(t, get_random());
  }

  // generate_population()
  //
  // Creates the first population with the configured initializer and
  // evaluates it. The program keeps a reference to `fitness_function`, called
  // as f(tree_t&, fitness_t&, index) with a zeroed record (concurrently for
  // different individuals with more than one thread); it must outlive every
  // later evaluation. Before building anything it refuses, with config_error,
  // an unregistered root type and depths whose full trees would exceed
  // prog_config_t::MAX_GENERATED_NODES. What the fitness function throws is
  // rethrown here. Calling it again starts the run afresh with the new
  // function.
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
  // `creator` fill the next population from the current one. Under
  // prog_config_t::parallel_creation the calling thread's draws here come
  // from the stream of the generation being created, and
  // default_next_pop_creator creates on every thread; what a creator throws
  // is rethrown here, and a later call starts the generation afresh.
  template <typename Crossover, typename Mutation, typename Reproduction, typename Creator>
  void create_next_generation(Crossover&& crossover_selection, Mutation&& mutation_selection,
                              Reproduction&& reproduction_selection, Creator&& creator) {
    next_pop.clear();
    const detail::random_scope scope(generation_stream(current_generation.load() + 1));
    crossover_selection.pre_process(*this, current_pop, current_stats);
    mutation_selection.pre_process(*this, current_pop, current_stats);
    reproduction_selection.pre_process(*this, current_pop, current_stats);
    creator(get_selector_args(), crossover_selection, mutation_selection, reproduction_selection);
  }

  // Makes the next population current and counts the generation; its
  // fitness is valid after the next evaluate_fitness().
  void next_generation();

  // save_checkpoint()
  //
  // Writes what the run's continuation depends on to `path`: the generation,
  // the current population with its fitness records, per-case errors and
  // statistics, the calling thread's random engine, the seed, the
  // configuration values that shape the run and fingerprints of the value
  // types and the operator set (not the strategy objects of prog_config_t,
  // which are references: the client supplies the same ones again). Call it
  // on the thread that runs the program, between generations: once
  // generate_population (or resume) has returned and not between
  // create_next_generation and next_generation. Literals are saved as their
  // bytes, so every value type must be trivially copyable and hold no
  // pointer. The file is written beside `path` and renamed over it, both
  // flushed to the disk: a crash leaves the old file or the new one, whole
  // (and perhaps a "<name>.tmp.*" file, which is never read and which the
  // next save that succeeds removes). A symbolic link at `path` is followed
  // and kept; a path that names no regular file (a FIFO, a device, a folder)
  // is refused (mox/std/files.h). The bytes of
  // `client_state`, the client's own state of the run, are saved with it.
  // Throws checkpoint_error (STATE, WRITE) naming the file; the run is
  // unchanged.
  void save_checkpoint(const std::filesystem::path& path, std::span<const std::byte> client_state = {}) const;

  // resume()
  //
  // Continues the run saved at `path` in place of generate_population: the
  // program takes the file's generation, population, case errors and
  // statistics, and the calling thread's random engine takes the file's
  // state, so that create_next_generation, next_generation and
  // evaluate_fitness then make exactly what the saved run would have made.
  // It keeps a reference to `fitness_function` as generate_population does
  // and evaluates nothing. The program must have been built with the saved
  // seed and configuration values (the thread count, evaluation_size and
  // max_generations may differ, which change no draw) and given
  // the same operator set, over the same value types; every tree must
  // return `root_type`. Throws config_error as generate_population does, and
  // checkpoint_error naming the file and the failed check for a missing,
  // truncated, foreign, corrupt or mismatched file; the program and the
  // engine are then unchanged. With `client_state`, it receives the bytes
  // saved as the client's state.
  template <typename F>
  void resume(const std::filesystem::path& path, type_id root_type, F& fitness_function,
              std::vector<std::byte>* client_state = nullptr) {
    resume_run(
        path, root_type,
        [&fitness_function](tree_t& tree, fitness_t& fit, std::size_t index) { fitness_function(tree, fit, index); },
        client_state);
  }

  // evaluate_fitness()
  //
  // Evaluates every individual of the current population from a zeroed
  // fitness record, on all threads, and recomputes the statistics. A
  // non-finite adjusted fitness counts as 0 (one WARN says how many). The
  // first exception a fitness function throws is rethrown here once every
  // thread has stopped; the statistics are then incomplete, and the program
  // stays usable.
  void evaluate_fitness();

  // True once max_generations generations have been made current.
  [[nodiscard]] bool should_terminate() const { return current_generation.load() >= config.max_generations; }
  // Generations made current since the first population.
  [[nodiscard]] std::uint64_t get_current_generation() const { return current_generation.load(); }
  // The population being evaluated and selected from.
  [[nodiscard]] population_t& get_current_pop() noexcept { return current_pop; }
  // The statistics of the last evaluation.
  [[nodiscard]] population_stats& get_population_stats() noexcept { return current_stats; }
  // The program's copy of its configuration.
  [[nodiscard]] const prog_config_t& get_config() const noexcept { return config; }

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

  // The seed the program was built with.
  [[nodiscard]] std::uint64_t get_seed() const noexcept { return seed; }

  // case_errors()
  //
  // The prog_config_t::case_count per-case errors of individual `index` of
  // the current population (empty without them): a fitness function stores
  // them while it evaluates the individual (zeroed before), and selections
  // such as select_epsilon_lexicase_t read them until the next evaluation.
  // Allocated once for the whole population.
  [[nodiscard]] std::span<float> case_errors(std::size_t index) noexcept {
    return {errors.data() + index * config.case_count, config.case_count};
  }

  // get_random()
  //
  // The calling thread's random engine, seeded from the seed of the first
  // program that asks in that thread; later calls return the same engine,
  // whichever program is asked. So two programs on one thread share one
  // engine: the second continues the first one's sequence unless its
  // engine is set_seed() anew, and two programs run by turns on one thread
  // draw from each other's sequence unless each runs inside an engine_scope
  // of its own. Within an engine_scope, that scope's engine. Under
  // prog_config_t::parallel_creation, while a thread creates a pair of
  // individuals, the pair's stream instead, and while the caller creates the
  // first population or runs create_next_generation, that generation's
  // stream (whichever program is asked, in all cases).
  [[nodiscard]] random_t& get_random() const {
    if (detail::random_override != nullptr) return *detail::random_override;
    thread_local random_t random_engine(seed);
    return random_engine;
  }

  // True once the program is being destroyed and its workers are ending.
  [[nodiscard]] bool should_thread_terminate() const { return pool.terminating(); }

  // for_each_slice()
  //
  // Calls task(begin, end) for slices of [0, count) of at most `step`
  // indexes on every thread of the program, the calling one included, and
  // returns when all are done, rethrowing the first exception a task threw.
  // For work between evaluations, such as a selection's pre_process; not
  // while the program evaluates or creates a population.
  template <typename Task>
  void for_each_slice(std::size_t count, std::size_t step, Task&& task) {
    pool.for_each_slice(count, step, [&](std::size_t begin, std::size_t end, std::size_t) { task(begin, end); });
  }

 private:
  // The library's default strategies as the program's own values: a
  // configuration that names s_mutator, s_crossover or s_init runs on these
  // copies, made when the program is built, which no other program shares.
  struct own_strategies {
    mutation_t mutator = s_mutator;
    crossover_t crossover = s_crossover;
    ramped_half_initializer_t initializer = s_init;
  };

  // Creates the slots after the elites on the pool.
  friend void detail::create_next_population(selector_args& args, selection_t& crossover_selection,
                                             selection_t& mutation_selection, selection_t& reproduction_selection);

  // The stream of `generation`'s own draws under parallel creation; none
  // without it, when they come from the thread's engine.
  [[nodiscard]] std::optional<random_t> generation_stream(std::uint64_t generation) const {
    if (!config.parallel_creation) return std::nullopt;
    return derive_stream(seed, generation, detail::GENERATION_STREAM);
  }
  // The configured initializer's population, drawn from generation 0's
  // stream under parallel creation.
  [[nodiscard]] population_t generate_first_population(type_id root_type);
  void start_run(type_id root_type);
  // Reads and checks the checkpoint at `path` in full, then installs its
  // state and `fitness_function`: all of it, or nothing when a check fails.
  void resume_run(const std::filesystem::path& path, type_id root_type,
                  std::function<void(tree_t&, fitness_t&, std::size_t)> fitness_function,
                  std::vector<std::byte>* client_state);
  // Refuses, before anything is built, a run that cannot work.
  void check_run(type_id root_type);
  // `config` with the library's default strategies replaced by the
  // program's own.
  [[nodiscard]] prog_config_t with_own_strategies(prog_config_t config);
  void evaluate_range(std::size_t begin, std::size_t end);
  [[nodiscard]] std::vector<std::size_t> indexes_by_fitness() const;
  [[nodiscard]] selector_args get_selector_args() {
    return {*this, next_pop, current_pop, current_stats, config, get_random()};
  }

  type_provider& system;
  operator_table table;
  population_t current_pop;
  population_stats current_stats;
  population_t next_pop;
  std::atomic<std::uint64_t> current_generation = 0;
  std::uint64_t seed;
  own_strategies strategies;
  prog_config_t config;
  detail::thread_pool pool;
  // Set by the first generate_population, which also says how the
  // population will be evaluated.
  bool evaluation_installed = false;
  // The client's fitness function, read by every evaluating thread.
  std::function<void(tree_t&, fitness_t&, std::size_t)> fitness;
  // The per-case errors of the current population, case_count per individual.
  std::vector<float> errors;
};

}  // namespace mox::gp

#endif
