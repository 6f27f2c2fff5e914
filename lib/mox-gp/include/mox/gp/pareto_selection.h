#ifndef MOX_GP_PARETO_SELECTION_H
#define MOX_GP_PARETO_SELECTION_H

// select_pareto_tournament_t: NSGA-II's crowded tournament (Deb et al., 2002)
// on two objectives, fitness and size, so that the small and the accurate
// trees of every trade-off keep their place in the population and a run keeps
// its diversity of sizes: a parent selection of its own header because it
// ranks the whole population before any draw.

#include <cstddef>
#include <vector>

#include <mox/gp/fwdecl.h>
#include <mox/gp/selection.h>
#include <mox/gp/tree.h>

namespace mox::gp {

class select_pareto_tournament_t : public selection_t {
 public:
  // Tournaments of `size` entrants; a size of 0 throws config_error.
  explicit select_pareto_tournament_t(std::size_t size = 2);

  // pre_process()
  //
  // Ranks the population: front 0 holds the individuals that no other
  // dominates (at least as fit, by fitness_t::selection_fitness(), and at
  // most as many nodes, better in one of them), front 1 those that only front
  // 0 dominates, and so on; within a front, the crowding distance is the sum
  // over both objectives of the gap between an individual's neighbours on
  // the front, over the front's range, infinite at either end.
  void pre_process(gp_program& program, population_t& population, population_stats& stats) override;

  // The best of `size` entrants drawn with replacement from the program's
  // get_random(): the lower front, then the larger crowding distance, then
  // the first drawn. The population must be the one last pre_processed.
  // Safe to call concurrently once pre_process() has run.
  tree_t& select(gp_program& program, population_t& population, population_stats& stats) override;

  // The front and the crowding distance of every individual, by index, from
  // the last pre_process().
  [[nodiscard]] const std::vector<std::size_t>& fronts() const noexcept { return front; }
  [[nodiscard]] const std::vector<double>& crowding() const noexcept { return distance; }

 private:
  std::size_t size;
  std::vector<std::size_t> front;
  std::vector<double> distance;
};

}  // namespace mox::gp

#endif
