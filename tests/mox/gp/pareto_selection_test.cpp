/*
 * Checks tournament selection on two goals, high fitness and small trees. Each test builds a
 * population from (fitness, size) pairs, lets pre_process rank it into fronts with crowding
 * distances, and then either reads those tables or draws winners. Since a selected tree carries no
 * index, its value is made to equal its position in the population, which index_of recovers by
 * evaluating it.
 */
#include <mox/gp/pareto_selection.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/config.h>
#include <mox/gp/program.h>

#include "example_ops.h"
#include "test_util.h"

namespace mox::gp {
namespace {

using namespace examples;  // NOLINT: operator ids read best unqualified

struct entrant {
  double fitness;
  // Nodes: (neg (neg ... lit)), so that the tree's value tells which
  // individual it is.
  std::size_t size;
};

// Sizes must be at least 1, as size - 1 negations are put above the one literal.
population_t population_of(gp_program& program, const std::vector<entrant>& entrants) {
  population_t population;
  for (std::size_t i = 0; i < entrants.size(); ++i) {
    std::vector<unsigned long> ids(entrants[i].size - 1, F_NEG);
    ids.push_back(F_LIT);
    tree_t tree = tree_of(program, ids);
    // An odd number of negations flips the sign, so the literal is stored flipped to cancel that:
    // individual 4 of size 4 has three negations over -4 and evaluates to 4.
    tree.get_values().push(static_cast<float>(i) * ((entrants[i].size - 1) % 2 == 0 ? 1.0f : -1.0f));
    population.get_individuals().emplace_back(std::move(tree));
    population.get_individuals().back().fitness.adjusted_fitness = entrants[i].fitness;
  }
  return population;
}

std::size_t index_of(const tree_t& tree) {
  return static_cast<std::size_t>(std::lround(tree.get_evaluation_value<float>(nullptr)));
}

class ParetoSelectionTest : public testing::Test {
 protected:
  // The fixture must be declared before the reference below, which is initialised from it.
  program_fixture f{11, &float_ops_operators};
  gp_program& program = *f.program;
  population_stats stats;
};

TEST_F(ParetoSelectionTest, FrontsAndCrowding) {
  const double inf = std::numeric_limits<double>::infinity();
  // Front 0: (0.9, 5), (0.8, 3), (0.5, 1). Front 1: (0.8, 5) and its twin,
  // (0.4, 2) and the NaN, whose fitness counts as 0. Front 2: (0.3, 6).
  population_t population = population_of(program, {{0.8, 3},
                                                    {0.9, 5},
                                                    {0.8, 5},
                                                    {0.5, 1},
                                                    {0.4, 2},
                                                    {0.8, 5},
                                                    {0.3, 6},
                                                    {std::numeric_limits<double>::quiet_NaN(), 1}});
  select_pareto_tournament_t selection(2);
  // Fronts and crowding are computed here for this population, so this has to run before they are
  // read or a winner is selected.
  selection.pre_process(program, population, stats);
  EXPECT_EQ(selection.fronts(), (std::vector<std::size_t>{0, 0, 1, 0, 1, 1, 2, 1}));
  const auto& d = selection.crowding();
  EXPECT_EQ(d[1], inf);
  EXPECT_EQ(d[3], inf);
  // (0.8, 3) between (0.9, 5) and (0.5, 1): 0.4 / 0.4 + 4 / 4.
  EXPECT_DOUBLE_EQ(d[0], 2.0);
  // Alone in its front, this one is an end of it, hence infinite.
  EXPECT_EQ(d[6], inf);
}

TEST_F(ParetoSelectionTest, TournamentsPreferTheLowerFrontThenTheLessCrowded) {
  population_t population = population_of(program, {{0.9, 9}, {0.2, 9}, {0.85, 8}, {0.88, 7}, {0.3, 4}});
  // Front 0 is individuals 0, 3 and 4, with 0 and 4 at its ends; 1 loses to 0, and 2 to 3, which
  // is both fitter and smaller. Forty entrants from five individuals make a tournament without an
  // end very unlikely.
  select_pareto_tournament_t selection(population.get_individuals().size() * 8);
  selection.pre_process(program, population, stats);
  // With many entrants, every tournament holds an individual at an end of
  // front 0, whose crowding is infinite; the first drawn of those wins.
  std::vector<int> wins(5, 0);
  for (int i = 0; i < 200; ++i) ++wins[index_of(selection.select(program, population, stats))];
  EXPECT_EQ(wins[1] + wins[2], 0);
  EXPECT_GT(wins[0], 0);
  EXPECT_GT(wins[4], 0);
  // A tournament of one has nothing to compare, so each individual should win about 100 of the 500
  // draws, whatever its front; 50 leaves wide room for chance.
  select_pareto_tournament_t one(1);
  one.pre_process(program, population, stats);
  std::vector<int> drawn(5, 0);
  for (int i = 0; i < 500; ++i) ++drawn[index_of(one.select(program, population, stats))];
  for (const int count : drawn) EXPECT_GT(count, 50);
}

TEST(ParetoSelectionConfigTest, RefusesAnEmptyTournament) { EXPECT_THROW(select_pareto_tournament_t(0), config_error); }

}  // namespace
}  // namespace mox::gp
