#ifndef MOX_GP_SELECTION_H
#define MOX_GP_SELECTION_H

// Parent selection strategies and the default creator that fills the next
// population with elites, crossover children, mutants and copies.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include <mox/gp/config.h>
#include <mox/gp/fwdecl.h>
#include <mox/gp/random.h>
#include <mox/gp/tree.h>

namespace mox::gp {

class selection_t {
 public:
  // The tree of the chosen individual of `population`, which must not be
  // empty. Under prog_config_t::parallel_creation it is called concurrently
  // for different individuals, and draws through program.get_random().
  [[nodiscard]] virtual tree_t& select(gp_program& program, population_t& population, population_stats& stats) = 0;
  // Called once per generation before any select().
  virtual void pre_process(gp_program& program, population_t& population, population_stats& stats);
  virtual ~selection_t() = default;
};

// The fittest individual; the first of equally fit ones.
class select_best_t : public selection_t {
 public:
  tree_t& select(gp_program& program, population_t& population, population_stats& stats) override;
};

// The least fit individual; the first of equally fit ones.
class select_worst_t : public selection_t {
 public:
  tree_t& select(gp_program& program, population_t& population, population_stats& stats) override;
};

class select_random_t : public selection_t {
 public:
  tree_t& select(gp_program& program, population_t& population, population_stats& stats) override;
};

// The fittest of `selection_size` random draws (with replacement); the first
// drawn of equally fit candidates.
class select_tournament_t : public selection_t {
 public:
  // A size of 0 aborts.
  explicit select_tournament_t(std::size_t selection_size);
  tree_t& select(gp_program& program, population_t& population, population_stats& stats) override;

 private:
  const std::size_t selection_size;
};

// A roulette wheel over fitness / overall fitness, built by pre_process in
// the statistics' normalized_fitness.
class select_fitness_proportionate_t : public selection_t {
 public:
  tree_t& select(gp_program& program, population_t& population, population_stats& stats) override;
  void pre_process(gp_program& program, population_t& population, population_stats& stats) override;
};

// select_double_tournament_t: a fitness tournament whose entrants each win a
// size tournament first, so that among equally fit trees the smaller ones
// are preferred (against bloat). A size tournament draws two individuals;
// the smaller (the first drawn of equal sizes) wins with probability
// size_pressure / 2, so 1 is no pressure and 2 always takes the smaller.
class select_double_tournament_t : public selection_t {
 public:
  // Throws config_error for a fitness tournament of 0 or a size pressure
  // outside [1, 2].
  select_double_tournament_t(std::size_t fitness_size, double size_pressure);
  tree_t& select(gp_program& program, population_t& population, population_stats& stats) override;

 private:
  const std::size_t fitness_size;
  const double size_pressure;
};

// select_epsilon_lexicase_t: epsilon-lexicase selection for regression, on
// the per-case errors that the fitness function stores (prog_config_t's
// case_count, gp_program::case_errors; smaller is better, a non-finite error
// the worst). Each selection goes through the cases in a random order and
// keeps, case after case, the candidates whose error is within epsilon of the
// best candidate's, until one is left or the cases run out; then it picks one
// of those left at random. Epsilon is, per case, the median absolute
// deviation of the population's errors times `epsilon_scale` (0 gives plain
// lexicase, which keeps only the best), computed by pre_process. It selects
// from the program's current population, whose errors those are.
//
// Down-sampled lexicase: with `sample_cases` from 1 to fewer than the cases,
// every selection of a generation goes through the same random sample of
// that many cases, drawn by pre_process (without replacement, from
// program.get_random()); 0 (or as many as the cases) takes them all.
//
// With `smallest_of_ties`, the final pick is among the smallest trees (fewest
// nodes) of the candidates left after the cases, not among them all: the
// cases decide first, and of the candidates they do not tell apart the
// smaller ones win (parsimony against bloat, where a few sampled cases
// leave many).
//
// pre_process does the generation's work: the individuals grouped by equal
// errors on the cases in use (copies, which only the final random pick
// tells apart), the groups' errors laid out case by case, each case's
// epsilon, and the groups that survive each case first; a selection then
// touches only the groups left. It also makes the generation's picks, as
// many as the next population has individuals, pick j from pick_stream(j)
// of a seed that it draws from program.get_random(), and select() hands
// them out in order (any further ones made from the streams that follow):
// so a run stays a pure function of its seed on any thread count. Work
// large enough to outweigh a job's start runs on the program's threads, the
// rest on the calling one. Under prog_config_t::parallel_creation, select()
// instead picks from the caller's stream (the pair's) as it is called. A
// pre_process that follows another with no select() in between, for the
// same program and generation (one object serving as several selections of
// a generation), reuses its work.
class select_epsilon_lexicase_t : public selection_t {
 public:
  explicit select_epsilon_lexicase_t(double epsilon_scale = 1.0, std::size_t sample_cases = 0,
                                     bool smallest_of_ties = false)
      : scale(epsilon_scale), sample(sample_cases), smallest(smallest_of_ties) {}

  tree_t& select(gp_program& program, population_t& population, population_stats& stats) override;
  void pre_process(gp_program& program, population_t& population, population_stats& stats) override;

  // The cases that the last pre_process took: every case in order, or the
  // sample in the order drawn.
  [[nodiscard]] const std::vector<std::size_t>& cases() const noexcept { return used; }
  // The epsilon of each of cases(), from the last pre_process.
  [[nodiscard]] const std::vector<float>& epsilons() const noexcept { return epsilon; }
  // The stream that select()'s pick `index` since the last pre_process
  // draws from (outside parallel creation).
  [[nodiscard]] random_t pick_stream(std::size_t index) const;

 private:
  void group_individuals(gp_program& program, std::size_t size);
  void make_picks(gp_program& program, const population_t& population);
  // One selection by the groups of pre_process, drawn from `random`: the
  // individual's index in `population`.
  [[nodiscard]] std::uint32_t pick(random_t& random, const population_t& population) const;

  double scale;
  std::size_t sample;
  bool smallest;
  std::vector<std::size_t> used;
  std::vector<float> epsilon;
  // The individuals of every group in index order, and their number.
  std::vector<std::vector<std::uint32_t>> members;
  std::vector<std::uint32_t> sizes;
  // The error of group g on case used[k] at errors[k * groups + g],
  // non-finite ones infinite.
  std::vector<float> errors;
  // The groups within epsilon of the best on used[k].
  std::vector<std::vector<std::uint32_t>> survivors;
  // What the last pre_process was for, and whether a select() has run since.
  const gp_program* prepared_program = nullptr;
  const population_t* prepared_population = nullptr;
  std::uint64_t prepared_generation = 0;
  std::size_t prepared_size = 0;
  std::atomic<bool> selected{true};
  // The picks made by pre_process, the seed of their streams, and how many
  // select() has handed out.
  std::vector<std::uint32_t> picks;
  std::uint64_t picks_seed = 0;
  std::atomic<std::size_t> handed{0};
};

// What a next-generation creator works on.
struct selector_args {
  gp_program& program;
  population_t& next_pop;
  population_t& current_pop;
  population_stats& current_stats;
  prog_config_t& config;
  // The caller's get_random() when the creator is called.
  random_t& random;
};

namespace detail {

// The bounds of the unit draw that picks a genetic operator: crossover up to
// the first, mutation below the second, reproduction above.
[[nodiscard]] std::pair<double, double> operator_thresholds(const prog_config_t& config);

// What default_next_pop_creator does.
void create_next_population(selector_args& args, selection_t& crossover_selection, selection_t& mutation_selection,
                            selection_t& reproduction_selection);

}  // namespace detail

// default_next_pop_creator
//
// Copies the elites, then until the next population is full adds crossover
// children, mutants or reproduced copies, chosen by a unit draw against the
// configured chances, with parents from the three selections. Under
// prog_config_t::parallel_creation it fills the slots after the elites pair
// by pair on every thread of the program, each pair from its own stream:
// the selections' select() is then called concurrently for different
// pairs. Every selection of this header is safe to call so, as long as no
// pre_process() runs at the same time.
template <typename Crossover, typename Mutation, typename Reproduction>
inline constexpr auto default_next_pop_creator = [](selector_args&& args,
                                                    std::remove_reference_t<Crossover>& crossover_selection,
                                                    std::remove_reference_t<Mutation>& mutation_selection,
                                                    std::remove_reference_t<Reproduction>& reproduction_selection) {
  detail::create_next_population(args, crossover_selection, mutation_selection, reproduction_selection);
};

}  // namespace mox::gp

#endif
