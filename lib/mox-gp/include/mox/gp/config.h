#ifndef MOX_GP_CONFIG_H
#define MOX_GP_CONFIG_H

// prog_config_t: the settings of one evolutionary run, with the library's
// default strategy objects that a default configuration refers to.

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <utility>

#include <mox/gp/fwdecl.h>

namespace mox::gp {

// The library's default strategies, which a default configuration names.
// They are constant-initialised, so that a client's own globals may refer to
// them during static initialisation. A program runs on copies of its own,
// made when it is built, of whichever of them its configuration names.
extern mutation_t s_mutator;
extern crossover_t s_crossover;
extern ramped_half_initializer_t s_init;

// The standard hardware-concurrency query; 1 when the platform cannot tell.
[[nodiscard]] std::size_t hardware_threads() noexcept;

// A configuration that a run cannot work with; the message names the field
// and its value.
class config_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct prog_config_t {
  // The most nodes a generator may be asked to build into one tree: a full
  // tree of the configured depths, with the operators' largest argument
  // count, must stay within it (a depth of 64 would ask for about 2^64).
  static constexpr std::size_t MAX_GENERATED_NODES = std::size_t{1} << 20;

  std::size_t population_size = 500;
  std::size_t max_generations = 50;
  // Depth bounds handed to the initializer of the first population.
  std::size_t initial_min_tree_size = 3;
  std::size_t initial_max_tree_size = 10;
  // Weights of crossover and mutation when a child is made; mutation_chance
  // is also the chance of mutating a parent after a failed crossover.
  double crossover_chance = 0.8;
  double mutation_chance = 0.1;
  // Individuals copied unchanged, with their fitness, into the next generation.
  std::size_t elites = 0;
  bool try_mutation_on_crossover_failure = true;
  // Strategy objects, referred to and never owned: they must outlive every
  // program built from the configuration (the library's defaults are
  // replaced by a program's own copies).
  std::reference_wrapper<mutation_t> mutator;
  std::reference_wrapper<crossover_t> crossover;
  std::reference_wrapper<population_initializer_t> pop_initializer;
  // Evaluating threads, the caller included.
  std::size_t threads = hardware_threads();
  // Individuals a thread claims at a time; 0 is taken as 1.
  std::size_t evaluation_size = 4;
  // parallel_creation
  //
  // Off: every draw of a run comes from the calling thread's engine, and the
  // next population is created on the calling thread. On: no draw comes from
  // that engine. The first population and what create_next_generation draws
  // on the calling thread (pre_process, a creator of the client's own) come
  // from a stream of the generation, and default_next_pop_creator fills the
  // slots after the elites in pairs on every thread of the program, each
  // pair from a stream of its own (derive_stream of the seed, the generation
  // being created and the pair's index), so that a crossover still gives its
  // two children to its two slots. A run is then a pure function of its seed
  // whatever the thread count, and two programs in one process with the same
  // seed make the same runs; its populations differ from those made with the
  // option off. It requires of client code that the selections' select(),
  // the crossover's and mutation's apply(), tree generators and static
  // operators may be called concurrently for different pairs, and that they
  // draw through gp_program::get_random() (static operators through
  // generation_random()); the library's own do.
  bool parallel_creation = false;
  // max_tree_depth, max_tree_size
  //
  // Limits on the children of crossover and mutation, in levels (the root is
  // level 1) and in nodes; 0 is no limit. A child over a limit is made
  // again, with new draws, up to max_variation_tries attempts in all; a child
  // still over a limit then is a copy of its parent (for crossover, each
  // child of its own parent). Without limits nothing is checked or drawn
  // again. Initial trees and reproduced copies are not limited.
  std::size_t max_tree_depth = 0;
  std::size_t max_tree_size = 0;
  std::size_t max_variation_tries = 5;
  // Per-case errors that a fitness function may store for each individual
  // (gp_program::case_errors), for selections such as lexicase; 0 is none.
  std::size_t case_count = 0;

  prog_config_t();
  explicit prog_config_t(const std::reference_wrapper<population_initializer_t>& popInitializer);
  prog_config_t(std::size_t populationSize, const std::reference_wrapper<population_initializer_t>& popInitializer);
  explicit prog_config_t(std::size_t populationSize);

  prog_config_t& set_pop_size(std::size_t size) { return set(population_size, size); }
  prog_config_t& set_max_generations(std::size_t generations) { return set(max_generations, generations); }
  prog_config_t& set_initial_min_tree_size(std::size_t depth) { return set(initial_min_tree_size, depth); }
  prog_config_t& set_initial_max_tree_size(std::size_t depth) { return set(initial_max_tree_size, depth); }
  prog_config_t& set_crossover_chance(double chance) { return set(crossover_chance, chance); }
  prog_config_t& set_mutation_chance(double chance) { return set(mutation_chance, chance); }
  prog_config_t& set_elite_count(std::size_t count) { return set(elites, count); }
  prog_config_t& set_try_mutation_on_crossover_failure(bool value) {
    return set(try_mutation_on_crossover_failure, value);
  }
  prog_config_t& set_mutation(mutation_t& mutation) { return set(mutator, std::ref(mutation)); }
  prog_config_t& set_crossover(crossover_t& crossover_operator) { return set(crossover, std::ref(crossover_operator)); }
  prog_config_t& set_initializer(population_initializer_t& initializer) {
    return set(pop_initializer, std::ref(initializer));
  }
  // 0 selects the hardware concurrency.
  prog_config_t& set_thread_count(std::size_t count) { return set(threads, count == 0 ? hardware_threads() : count); }
  prog_config_t& set_evaluation_size(std::size_t size) { return set(evaluation_size, size); }
  prog_config_t& set_parallel_creation(bool value) { return set(parallel_creation, value); }
  prog_config_t& set_max_tree_depth(std::size_t depth) { return set(max_tree_depth, depth); }
  prog_config_t& set_max_tree_size(std::size_t size) { return set(max_tree_size, size); }
  prog_config_t& set_max_variation_tries(std::size_t tries) { return set(max_variation_tries, tries); }
  prog_config_t& set_case_count(std::size_t count) { return set(case_count, count); }

  // check()
  //
  // Throws config_error, naming the field and its value, for settings no run
  // can work with: no thread, an empty population, more elites than
  // individuals.
  void check() const;

 private:
  template <typename T, typename V>
  prog_config_t& set(T& field, V&& value) {
    field = std::forward<V>(value);
    return *this;
  }
};

}  // namespace mox::gp

#endif
