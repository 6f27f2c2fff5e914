/*
 * Checks the selection methods, and the creator that fills a next population with them, on small
 * populations whose trees evaluate to their own index or are told apart by address. Exact tests
 * save or rebuild the program's random engine, run a selection, then replay the same draws by
 * hand, so the order and number of draws are part of what is tested. Statistical tests count many
 * selections and compare the shares with a tolerance. Selectors that prepare tables need
 * pre_process before select, on the same population and stats. The lexicase tests also compare the
 * selector with a plain reference implementation written out here.
 */
#include <mox/gp/selection.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/config.h>
#include <mox/gp/pareto_selection.h>
#include <mox/gp/program.h>
#include <mox/gp/transformers.h>

#include "example_ops.h"
#include "test_util.h"
#include "tree_checks.h"

namespace mox::gp::selection_test {
namespace {

using namespace examples;  // NOLINT: operator ids and checks read best unqualified

// Individual i is the tree (lit i) with the given fitness, so that a
// selected tree tells which individual it is.
population_t population_with(gp_program& program, const std::vector<double>& fitness) {
  population_t population;
  for (std::size_t i = 0; i < fitness.size(); ++i) {
    population.get_individuals().emplace_back(make_tree(program, {LIT}, static_cast<float>(i)));
    population.get_individuals().back().fitness.adjusted_fitness = fitness[i];
  }
  return population;
}

// Evaluates without a context, which suffices for these trees of literals and subtractions. The
// cast is exact for the small whole numbers used as indices, since a float holds such values
// without rounding.
std::size_t index_of(const tree_t& tree) { return static_cast<std::size_t>(tree.get_evaluation_value<float>(nullptr)); }

class SelectionTest : public testing::Test {
 protected:
  program_fixture f{11};
  // Refers into f, so f must stay declared above it: members are initialised in declaration order.
  gp_program& program = *f.program;
  population_stats stats;
};

TEST_F(SelectionTest, BestAndWorstTakeTheEarliestOfEqualIndividuals) {
  // The best fitness 0.9 stands at 1 and 3, the worst 0.1 at 2 and 4. Expecting 1 and 2 means that
  // a later equal individual must not replace the one already held.
  population_t population = population_with(program, {0.5, 0.9, 0.1, 0.9, 0.1});
  select_best_t best;
  select_worst_t worst;
  EXPECT_EQ(1u, index_of(best.select(program, population, stats)));
  EXPECT_EQ(2u, index_of(worst.select(program, population, stats)));
}

TEST_F(SelectionTest, TournamentKeepsTheFirstDrawnOfEqualCandidates) {
  population_t equal = population_with(program, std::vector<double>(10, 0.5));
  population_t varied = population_with(program, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0});
  select_tournament_t tournament(3);
  for (int round = 0; round < 20; ++round) {
    // A copy of the engine, not a reference, so that the draws which both tournaments consume can
    // be taken again below.
    const random_t before = program.get_random();
    const std::size_t chosen_equal = index_of(tournament.select(program, equal, stats));
    const std::size_t chosen_varied = index_of(tournament.select(program, varied, stats));
    program.get_random() = before;
    std::vector<std::size_t> draws;
    // The first three draws are those of the tournament over equal, the last three those over
    // varied. The replay also leaves the engine past all six, so the next round sees new draws.
    for (int i = 0; i < 6; ++i) draws.push_back(program.get_random().get_index(10));
    EXPECT_EQ(draws[0], chosen_equal);
    // In varied, fitness rises with the index, so the fittest of three candidates is the one with
    // the largest index. In equal nothing beats the first candidate, hence draws[0].
    EXPECT_EQ(std::max({draws[3], draws[4], draws[5]}), chosen_varied);
  }
}

TEST_F(SelectionTest, TournamentOfOneIsRandomSelection) {
  population_t population = population_with(program, {0.1, 0.9, 0.5});
  select_tournament_t one(1);
  select_random_t random;
  for (int i = 0; i < 20; ++i) {
    // Both selections start from the same engine state, so they must agree round by round and not
    // merely in distribution. The second one's draws carry the engine on to the next round.
    const random_t before = program.get_random();
    const std::size_t a = index_of(one.select(program, population, stats));
    program.get_random() = before;
    EXPECT_EQ(a, index_of(random.select(program, population, stats)));
  }
}

// A tournament without entrants has no tree to return, so the constructor ends the process with
// this message. GoogleTest runs suites whose names end in DeathTest before the others.
TEST(SelectionDeathTest, TournamentOfZeroAborts) {
  EXPECT_REPORT_EXIT(select_tournament_t(0), "Unable to select with this size. Must select at least 1 individual!");
}

// Individual i is ((i - 0) - 0)... with `subtractions[i]` subtractions, of
// 2 subtractions[i] + 1 nodes, so that it evaluates to i.
population_t sized_population(gp_program& program, const std::vector<std::size_t>& subtractions,
                              const std::vector<double>& fitness) {
  population_t population;
  for (std::size_t i = 0; i < subtractions.size(); ++i) {
    // One subtraction gives the ids SUB, LIT, LIT and the values 0, i: three nodes, two of them
    // literals. The values are pushed in the order of the literals, the zeros first and i last.
    // The fitness vector needs at least as many entries as subtractions.
    std::vector<unsigned long> ids;
    for (std::size_t k = 0; k < subtractions[i]; ++k) ids.insert(ids.end(), {SUB, LIT});
    ids.push_back(LIT);
    tree_t tree = tree_of(program, ids);
    for (std::size_t k = 0; k < subtractions[i]; ++k) tree.get_values().push(0.0f);
    tree.get_values().push(static_cast<float>(i));
    population.get_individuals().emplace_back(std::move(tree));
    population.get_individuals().back().fitness.adjusted_fitness = fitness[i];
  }
  return population;
}

TEST_F(SelectionTest, DoubleTournamentPrefersTheSmallerByTheSizePressure) {
  // Sizes 1, 3, ..., 19, all equally fit: with fitness tournaments of one,
  // each choice is the outcome of one size tournament.
  population_t equal = sized_population(program, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, std::vector<double>(10, 0.5));
  // The expected share of the smaller tree is half the pressure: 2.0 lets it win each time, 1.0
  // makes the size irrelevant, and 1.6 gives 0.8.
  struct {
    double pressure;
    double smaller_share;
  } cases[] = {{2.0, 1.0}, {1.0, 0.5}, {1.6, 0.8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pressure);
    select_double_tournament_t tournament(1, c.pressure);
    int smaller = 0;
    int unequal = 0;
    for (int i = 0; i < 4000; ++i) {
      const random_t before = program.get_random();
      const std::size_t chosen = index_of(tournament.select(program, equal, stats));
      program.get_random() = before;
      // The two entrants come first and the unit draw that decides between them last. The replay
      // takes that draw too although its value is not needed, so that the next round starts beyond
      // it.
      const std::size_t first = program.get_random().get_index(10);
      const std::size_t second = program.get_random().get_index(10);
      (void)program.get_random().get_double();
      ASSERT_TRUE(chosen == first || chosen == second);
      // The same individual drawn twice says nothing about size. This drops about one round in ten
      // and leaves some 3600 of 4000.
      if (first == second) continue;
      ++unequal;
      // Sizes grow with the index here, so the smaller tree is the one with the lower index.
      smaller += chosen == std::min(first, second) ? 1 : 0;
    }
    // At a share of 0.5 over some 3600 rounds the standard error is about 0.008, so the tolerance
    // is between three and four of them.
    EXPECT_NEAR(c.smaller_share, static_cast<double>(smaller) / unequal, 0.03);
  }
}

TEST_F(SelectionTest, DoubleTournamentStillSelectsOnFitness) {
  // Without size pressure, a fitness tournament of the whole population's
  // size mostly finds the fittest; the sizes do not matter.
  population_t population = sized_population(program, {9, 0, 4, 2}, {0.9, 0.1, 0.2, 0.3});
  // Individual 0 is both the fittest and the largest, so any leaning towards small trees would
  // lower its count. Twelve draws from four individuals miss it with probability 0.75^12, about
  // 0.03, which puts the expected count near 484 of 500.
  select_double_tournament_t tournament(12, 1.0);
  int fittest = 0;
  for (int i = 0; i < 500; ++i) fittest += index_of(tournament.select(program, population, stats)) == 0 ? 1 : 0;
  EXPECT_GT(fittest, 480);
}

// Here the constructor throws, where the plain tournament ends the process. The limits 1 and 2 are
// themselves allowed, as the tests above use both. NaN needs its own row because comparisons with
// it are false, so a test for below 1 or above 2 would let it through.
TEST(DoubleTournamentTest, RefusesItsLimitsAsAConfigurationError) {
  struct {
    std::size_t fitness_size;
    double size_pressure;
    const char* message;
  } cases[] = {
      {0, 1.4, "Invalid double tournament: fitness_size is 0; it needs an entrant"},
      {3, 0.9, "Invalid double tournament: size_pressure is 0.900000; it must lie between 1 and 2"},
      {3, 2.1, "Invalid double tournament: size_pressure is 2.100000; it must lie between 1 and 2"},
      {3, std::nan(""), "Invalid double tournament: size_pressure is nan; it must lie between 1 and 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      select_double_tournament_t tournament(c.fitness_size, c.size_pressure);
      // Reached when the constructor accepts the row. The failure is not fatal, so the remaining
      // rows are still tried.
      ADD_FAILURE() << "refused nothing";
    } catch (const config_error& e) {
      EXPECT_STREQ(c.message, e.what());
    }
  }
}

TEST_F(SelectionTest, FitnessProportionateIsUniformForEqualFitness) {
  constexpr int DRAWS = 40000;
  population_t population = population_with(program, {0.25, 0.25, 0.25, 0.25});
  // pre_process divides by this total, so it must be set first. The running sums 0.25, 0.5, 0.75
  // and 1.0 are exact in binary, which is why the table can be compared for equality.
  stats.overall_fitness = 1.0;
  select_fitness_proportionate_t proportionate;
  proportionate.pre_process(program, population, stats);
  EXPECT_EQ((std::vector<double>{0.25, 0.5, 0.75, 1.0}), stats.normalized_fitness);
  std::vector<int> counts(4);
  for (int i = 0; i < DRAWS; ++i) ++counts[index_of(proportionate.select(program, population, stats))];
  // A chi-square test with 3 degrees of freedom at the 0.001 level.
  double chi_square = 0;
  // Each individual is expected 10000 times; a count of 10100, for example, adds 100 squared over
  // 10000, which is 1.
  for (const int count : counts) chi_square += std::pow(count - DRAWS / 4.0, 2) / (DRAWS / 4.0);
  EXPECT_LT(chi_square, 16.27) << counts[0] << " " << counts[1] << " " << counts[2] << " " << counts[3];
}

TEST_F(SelectionTest, FitnessProportionateFollowsTheWheel) {
  population_t population = population_with(program, {1, 0, 3});
  // The wheel becomes 0.25, 0.25, 1: the individual of zero fitness has a slice of no width and
  // must not be chosen at all. The others expect 2000 and 6000 of 8000, with a standard deviation
  // near 39, so 200 is a wide margin.
  stats.overall_fitness = 4.0;
  select_fitness_proportionate_t proportionate;
  proportionate.pre_process(program, population, stats);
  std::vector<int> counts(3);
  for (int i = 0; i < 8000; ++i) ++counts[index_of(proportionate.select(program, population, stats))];
  EXPECT_EQ(0, counts[1]);
  EXPECT_NEAR(2000, counts[0], 200);
  EXPECT_NEAR(6000, counts[2], 200);
}

TEST_F(SelectionTest, FitnessProportionateAboveTheLastValueWarnsAndTakesTheFirst) {
  population_t population = population_with(program, {0.3, 0.3, 0.3});
  // Set by hand in place of pre_process, so that the table ends at 0.9 and a unit draw above that
  // finds no slice.
  stats.normalized_fitness = {0.3, 0.6, 0.9};
  // A state whose next unit draw is above 0.9.
  std::uint64_t state = 0;
  // About one state in ten qualifies, so the search is short although it has no bound. The draw is
  // made on a copy, which keeps candidate as the state from before it.
  for (std::uint64_t candidate = 1;; ++candidate) {
    std::uint64_t probe = candidate;
    if (random::murmur_double64(probe) > 0.9) {
      state = candidate;
      break;
    }
  }
  // Nothing may draw between here and select, or the draw above 0.9 would be used up elsewhere.
  program.get_random().set_seed(state);
  select_fitness_proportionate_t proportionate;
  // Lies outside the population, so a select that never assigned it would be noticed.
  std::size_t chosen = 99;
  const std::string log =
      test::capture_log([&] { chosen = index_of(proportionate.select(program, population, stats)); });
  EXPECT_EQ(0u, chosen);
  EXPECT_EQ(1u, test::split_lines(log).size());
  // The message must open the log. The compared text stops after 0.9 because the further digits
  // depend on the state found.
  EXPECT_EQ(0u, log.find("[WARN] Unable to find individual with fitness proportionate. This should not be a possible "
                         "code path! (0.9"))
      << log;
}

// Counts the genetic operators the creator applies.
struct counting_crossover : crossover_t {
  // Mutable because apply is const. The call is then passed on to the base class, so counting does
  // not change what the creator receives.
  mutable int calls = 0;
  expected<result_t, error_t> apply(gp_program& program, const tree_t& p1, const tree_t& p2) const override {
    ++calls;
    return crossover_t::apply(program, p1, p2);
  }
};

struct counting_mutation : mutation_t {
  mutable int calls = 0;
  tree_t apply(gp_program& program, const tree_t& p) const override {
    ++calls;
    return mutation_t::apply(program, p);
  }
};

// Always succeeds with two recognisable children.
struct fixed_crossover : crossover_t {
  expected<result_t, error_t> apply(gp_program& program, const tree_t&, const tree_t&) const override {
    return result_t{make_tree(program, {LIT}, 100.0f), make_tree(program, {LIT}, 200.0f)};
  }
};

class CreatorTest : public SelectionTest {
 protected:
  // Runs the default creator over a population of ramped trees.
  std::vector<individual> create(prog_config_t& config, std::size_t current_size = 20) {
    ramped_half_initializer_t ramped;
    population_t current = ramped.generate({program, 0, current_size, 3, 6});
    // Not zero, so that a test can tell a child with a fresh fitness from an individual copied
    // together with its fitness.
    for (auto& ind : current) ind.fitness.adjusted_fitness = 0.5;
    population_t next;
    select_tournament_t tournament(2);
    // The temporary is built for its effect alone: its constructor fills next, which is read
    // straight after. One tournament serves all three selector roles.
    default_next_pop_creator<select_tournament_t, select_tournament_t, select_tournament_t>(
        {program, next, current, stats, config, program.get_random()}, tournament, tournament, tournament);
    return next.get_individuals();
  }

  counting_crossover crossover;
  counting_mutation mutation;
};

TEST_F(CreatorTest, Thresholds) {
  struct {
    double crossover;
    double mutation;
    double t1;
    double t2;
  } cases[] = {{0.8, 0.1, 0.888888888888889, 1.0}, {0.0, 0.5, 0.0, 1.0}, {0.5, 0.0, 1.0, 1.0}};
  // Each chance is divided by the sum of the two, and the thresholds are the running totals: 0.8
  // and 0.1 give 0.8 / 0.9 = 0.889 and then 1.
  for (const auto& c : cases) {
    prog_config_t config;
    config.set_crossover_chance(c.crossover).set_mutation_chance(c.mutation);
    const auto [t1, t2] = detail::operator_thresholds(config);
    EXPECT_NEAR(c.t1, t1, 1e-15);
    EXPECT_DOUBLE_EQ(c.t2, t2);
  }
  prog_config_t none;
  none.set_crossover_chance(0).set_mutation_chance(0);
  // With both chances zero the division is 0 / 0. The row named neither in the next test shows
  // that the creator then applies no operator.
  EXPECT_TRUE(std::isnan(detail::operator_thresholds(none).first));
}

TEST_F(CreatorTest, ChancesChooseTheOperators) {
  struct {
    const char* name;
    double crossover_chance;
    double mutation_chance;
    bool crossovers;
    bool mutations;
  } cases[] = {
      {"no mutation", 0.9, 0.0, true, false},
      {"no crossover", 0.0, 0.3, false, true},
      {"neither", 0.0, 0.0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counters belong to the fixture and are shared by the rows, so each row starts them anew.
    crossover.calls = mutation.calls = 0;
    prog_config_t config;
    config.set_pop_size(40).set_crossover_chance(c.crossover_chance).set_mutation_chance(c.mutation_chance);
    config.set_crossover(crossover).set_mutation(mutation);
    const auto next = create(config);
    EXPECT_EQ(40u, next.size());
    EXPECT_EQ(c.crossovers, crossover.calls > 0);
    EXPECT_EQ(c.mutations, mutation.calls > 0);
    if (c.crossovers) {
      // A crossover fills at most two places, so 40 places need at least 20 calls.
      EXPECT_GE(crossover.calls, 20);
    }
    if (c.mutations) {
      // Mutation gives one child, and with the crossover threshold at 0 each of the 40 places
      // comes from it.
      EXPECT_EQ(40, mutation.calls);
    }
    for (const auto& ind : next) {
      EXPECT_TRUE(well_formed(program, ind.tree));
      EXPECT_EQ(0.0, ind.fitness.adjusted_fitness);  // only elites keep their fitness
    }
  }
}

TEST_F(CreatorTest, OneFreePlaceTakesOnlyChildOne) {
  fixed_crossover fixed;
  prog_config_t config;
  // With the mutation chance at zero the single place goes to a crossover, which yields two
  // children. The value 100 shows that the first is kept and the second, 200, dropped.
  config.set_pop_size(1).set_mutation_chance(0).set_crossover(fixed);
  const auto next = create(config);
  ASSERT_EQ(1u, next.size());
  EXPECT_EQ(100.0f, next[0].tree.get_evaluation_value<float>(nullptr));
}

TEST_F(CreatorTest, ElitesAreCopiedWithTheirFitness) {
  struct {
    std::vector<double> fitness;
    std::size_t elites;
    std::vector<std::size_t> expected;
  } cases[] = {
      {{5, 3, 9}, 2, {2, 1}},
      {{5, 9, 3, 9}, 1, {3}},
      {{1, 2, 3, 4}, 2, {3, 1}},
  };
  for (const auto& c : cases) {
    population_t current = population_with(program, c.fitness);
    population_t next;
    prog_config_t config;
    // As many elites as places, so no place is left for selection or the operators, and next holds
    // nothing but copies.
    config.set_pop_size(c.elites).set_elite_count(c.elites);
    select_random_t random;
    default_next_pop_creator<select_random_t, select_random_t, select_random_t>(
        {program, next, current, stats, config, program.get_random()}, random, random, random);
    ASSERT_EQ(c.elites, next.get_individuals().size());
    for (std::size_t i = 0; i < c.elites; ++i) {
      EXPECT_EQ(c.expected[i], index_of(next.get_individuals()[i].tree));
      EXPECT_EQ(c.fitness[c.expected[i]], next.get_individuals()[i].fitness.adjusted_fitness);
    }
  }
}

TEST_F(CreatorTest, FailedCrossoverFallsBackToTheParents) {
  // Trees too small for crossover: every crossover fails and, without the
  // mutation fallback, both parents are copied.
  prog_config_t config;
  config.set_pop_size(30).set_mutation_chance(0).set_try_mutation_on_crossover_failure(false);
  config.set_crossover(crossover).set_mutation(mutation);
  population_t current = population_with(program, std::vector<double>(6, 0.5));
  population_t next;
  select_random_t random;
  default_next_pop_creator<select_random_t, select_random_t, select_random_t>(
      {program, next, current, stats, config, program.get_random()}, random, random, random);
  EXPECT_EQ(30u, next.get_individuals().size());
  // A failed crossover still fills two places, one for each parent, so 30 places take exactly 15
  // attempts.
  EXPECT_EQ(15, crossover.calls);
  EXPECT_EQ(0, mutation.calls);
  // The current population holds the literals 0 to 5, so a value below 6 marks a tree copied from
  // it.
  for (const auto& ind : next) EXPECT_LT(index_of(ind.tree), 6u);
}

// Individuals whose per-case errors are the given rows, in a program that
// keeps them, evaluated so that they are the current population.
struct lexicase_fixture {
  explicit lexicase_fixture(const std::vector<std::vector<float>>& rows, bool parallel_creation = false)
      : types(),
        program(types, 3,
                prog_config_t()
                    .set_thread_count(1)
                    .set_parallel_creation(parallel_creation)
                    .set_pop_size(rows.size())
                    .set_case_count(rows[0].size())
                    .set_initial_min_tree_size(2)
                    .set_initial_max_tree_size(3)) {
    types.register_type<float>();
    types.register_type<bool>();
    program.set_operations(example_operators(types));
    // Fills the error row of each individual from the row with the same index, whatever its tree
    // is. All rows must be as long as the first, which set the case count. The lambda refers to
    // rows, which callers pass as a temporary, so it is good only while the constructor runs.
    auto from_rows = [&](tree_t&, fitness_t& fitness, std::size_t index) {
      const auto errors = program.case_errors(index);
      std::copy(rows[index].begin(), rows[index].end(), errors.begin());
      fitness.adjusted_fitness = 0.5;
    };
    program.generate_population(0, from_rows);
  }

  // How often each individual is selected in `draws` selections.
  std::vector<int> counts(int draws, std::size_t sample_cases = 0, bool smallest_of_ties = false) {
    select_epsilon_lexicase_t lexicase(1.0, sample_cases, smallest_of_ties);
    population_stats stats;
    auto& population = program.get_current_pop();
    // One pre_process covers all the draws that follow, since the population does not change
    // between them.
    lexicase.pre_process(program, population, stats);
    std::vector<int> chosen(population.get_individuals().size());
    for (int i = 0; i < draws; ++i) {
      const tree_t& tree = lexicase.select(program, population, stats);
      // Compares addresses, as trees may be equal in content. This relies on select returning a
      // reference to the tree inside the population rather than to a copy.
      for (std::size_t k = 0; k < chosen.size(); ++k) chosen[k] += &population.get_individuals()[k].tree == &tree;
    }
    return chosen;
  }

  // Must stay declared before program, whose constructor is given it: it is then built first and
  // destroyed last.
  type_provider types;
  gp_program program;
};

TEST(LexicaseTest, SelectsWhatTheCasesDecide) {
  const float nan = std::nanf("");
  struct {
    const char* name;
    std::vector<std::vector<float>> rows;
    std::vector<bool> selectable;
  } cases[] = {
      // Epsilon is 0 on every case: each specialist wins its own cases, the
      // generalist and the worst never.
      {"specialists", {{0, 9, 9}, {9, 0, 9}, {9, 9, 0}, {1, 1, 1}, {9, 9, 9}}, {true, true, true, false, false}},
      // Case 0's epsilon of 2 keeps 0.5 beside 0, and the second is better
      // on case 1: it wins whichever case comes first.
      {"within epsilon", {{0, 3}, {0.5f, 0}, {5, 1}, {6, 1}, {7, 1}}, {false, true, false, false, false}},
      // Not-finite errors are the worst: the first never wins, the fourth
      // only where case 1 comes first.
      {"not finite", {{nan, nan}, {1, 5}, {2, 6}, {INFINITY, 0}, {3, 7}}, {false, true, true, true, false}},
      // Equal on every case: any of them.
      {"all equal", {{1, 1}, {1, 1}, {1, 1}}, {true, true, true}},
  };
  // In the row named not finite, both cases have an epsilon of 1. With case 0 first, errors 1 and
  // 2 stay, then 5 and 6 on case 1, so the last draw decides between the second and third, about
  // 750 wins each. With case 1 first, 0 stands alone and the fourth wins, about 1500.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lexicase_fixture f(c.rows);
    const auto counts = f.counts(3000);
    // The lower bound is a quarter of an even share: 150 for five individuals, 250 for three. It
    // tells a regular winner from a rare one without fixing the exact share.
    for (std::size_t k = 0; k < counts.size(); ++k) {
      if (c.selectable[k])
        EXPECT_GT(counts[k], 3000 / (4 * static_cast<int>(counts.size()))) << "individual " << k;
      else
        EXPECT_EQ(0, counts[k]) << "individual " << k;
    }
  }
}

// The smallest of ties: the cases decide first (each specialist wins its
// own, whatever its size); of candidates that they leave together, those of
// the fewest nodes win, each of them, and no larger one.
TEST(LexicaseTest, SmallestOfTiesPicksTheSmallestTreesThatTheCasesLeave) {
  lexicase_fixture specialists({{0, 9, 9}, {9, 0, 9}, {9, 9, 0}, {1, 1, 1}, {9, 9, 9}});
  const auto won = specialists.counts(3000, 0, true);
  for (std::size_t k = 0; k < won.size(); ++k) EXPECT_EQ(k<3, won[k]> 0) << "individual " << k;

  // Twelve identical rows leave the whole population tied after the cases, so tree size alone
  // decides.
  lexicase_fixture equal(std::vector<std::vector<float>>(12, {1, 2}));
  std::vector<std::size_t> nodes;
  for (const auto& ind : equal.program.get_current_pop()) nodes.push_back(ind.tree.get_operations().size());
  const std::size_t least = *std::min_element(nodes.begin(), nodes.end());
  ASSERT_LT(least, *std::max_element(nodes.begin(), nodes.end())) << "the fixture's trees should differ in size";
  const auto counts = equal.counts(3000, 0, true);
  // The smallest trees share the wins evenly, and each must reach half its share: with three of
  // them, more than 500 of 3000.
  const auto smallest = static_cast<int>(std::count(nodes.begin(), nodes.end(), least));
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (nodes[k] == least)
      EXPECT_GT(counts[k], 3000 / (2 * smallest)) << "individual " << k;
    else
      EXPECT_EQ(0, counts[k]) << "individual " << k << " of " << nodes[k] << " nodes";
  }
}

// Epsilon-lexicase as its definition reads, one individual at a time over
// cases in the order drawn, each case's epsilon computed on its own: the
// index it selects from `errors` (one row per individual), drawing from
// `random` as the selection does.
std::size_t lexicase_by_definition(const std::vector<std::vector<float>>& errors, random_t& random) {
  // Maps NaN and both infinities to the worst error, since a NaN would make the comparisons below
  // false.
  const auto comparable = [](float e) { return std::isfinite(e) ? e : INFINITY; };
  const std::size_t cases = errors[0].size();
  std::vector<float> epsilon(cases);
  for (std::size_t c = 0; c < cases; ++c) {
    std::vector<float> column;
    for (const auto& row : errors)
      if (std::isfinite(row[c])) column.push_back(row[c]);
    // Takes its argument by value because it sorts it. For an even count it returns the upper of
    // the two middle values, 3 for {1, 2, 3, 4}, and a column without finite errors gives 0.
    const auto median = [](std::vector<float> values) {
      if (values.empty()) return 0.0f;
      std::sort(values.begin(), values.end());
      return values[values.size() / 2];
    };
    const float center = median(column);
    for (float& e : column) e = std::abs(e - center);
    epsilon[c] = median(column);
  }
  std::vector<std::size_t> candidates(errors.size());
  std::iota(candidates.begin(), candidates.end(), 0);
  std::vector<std::size_t> order(cases);
  std::iota(order.begin(), order.end(), 0);
  // Shuffles the case order one step at a time and stops once a single candidate is left. The
  // number of draws therefore depends on the errors, and a full shuffle up front would put the
  // replay out of step.
  for (std::size_t taken = 0; taken < cases && candidates.size() > 1; ++taken) {
    std::swap(order[taken], order[random.get_index(taken, cases)]);
    const std::size_t c = order[taken];
    // When no candidate has a finite error here, best stays infinite and each of them passes the
    // test below, so kept is never empty.
    float best = INFINITY;
    for (const std::size_t i : candidates) best = std::min(best, comparable(errors[i][c]));
    std::vector<std::size_t> kept;
    for (const std::size_t i : candidates)
      if (comparable(errors[i][c]) <= best + epsilon[c]) kept.push_back(i);
    candidates = kept;
  }
  // This draw is made even when one candidate remains, and it counts in the comparison of engine
  // states.
  return candidates[random.get_index(candidates.size())];
}

// Tables full of ties, copies, errors that are not finite and individuals
// that stay within epsilon of each other on every case: the selection picks
// what the definition picks, with the same draws: pick j those of its
// pick_stream(j), more picks than pre_process makes too, and none of the
// program's engine; under parallel creation those of the caller's stream.
TEST(LexicaseTest, PicksWhatItsDefinitionPicks) {
  for (const bool parallel_creation : {false, true}) {
    const float values[] = {0, 1, 2, 4, 4, 8, std::nanf(""), INFINITY};
    for (const std::uint64_t seed : {1, 2, 3}) {
      random_t random(seed);
      std::vector<std::vector<float>> bases(4, std::vector<float>(12));
      for (auto& base : bases)
        for (float& e : base) e = values[random.get_index(std::size(values))];
      // About three rows in ten copy an earlier one outright. The others take one of four bases
      // and raise some errors by 0.125, which floats add exactly to these small values, so that
      // ties stay true ties.
      std::vector<std::vector<float>> rows(40);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0 && random.choice(0.3)) {
          rows[i] = rows[random.get_index(i)];
          continue;
        }
        rows[i] = bases[random.get_index(bases.size())];
        for (float& e : rows[i]) e += random.choice(0.3) ? 0.125f : 0.0f;
      }
      lexicase_fixture f(rows, parallel_creation);
      select_epsilon_lexicase_t lexicase;
      population_stats stats;
      auto& population = f.program.get_current_pop();
      lexicase.pre_process(f.program, population, stats);
      for (std::size_t pick = 0; pick < 500; ++pick) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", pick " << pick
                                        << (parallel_creation ? ", parallel creation" : ""));
        const std::uint64_t engine = f.program.get_random().get_seed();
        // The pick number counts selections since pre_process, so pick_stream follows the loop
        // from 0. Under parallel creation the reference is a second engine built from the
        // program's current state, read before select moves it.
        random_t reference = parallel_creation ? random_t(engine) : lexicase.pick_stream(pick);
        const std::size_t expected = lexicase_by_definition(rows, reference);
        const tree_t& tree = lexicase.select(f.program, population, stats);
        // Compared by address, so picking another individual with an identical row would fail.
        ASSERT_EQ(&population.get_individuals()[expected].tree, &tree);
        // Without parallel creation the program's engine must not have moved; with it, it must
        // stand exactly where the reference ended.
        ASSERT_EQ(parallel_creation ? reference.get_seed() : engine, f.program.get_random().get_seed());
      }
    }
  }
}

// Down-sampled: every selection of the generation goes through the sampled
// case alone, whose specialist wins; a second pre_process with no selection
// between keeps the sample and draws nothing.
TEST(LexicaseTest, DownSamplingSelectsOnTheSampledCasesAlone) {
  lexicase_fixture f({{0, 9, 9}, {9, 0, 9}, {9, 9, 0}, {1, 1, 1}, {9, 9, 9}});
  population_stats stats;
  auto& population = f.program.get_current_pop();
  std::vector<int> times_sampled(3);
  for (int generation = 0; generation < 30; ++generation) {
    // A new selector each generation starts without a sample, while the program's engine carries
    // on, so the sampled case varies.
    select_epsilon_lexicase_t lexicase(1.0, 1);
    lexicase.pre_process(f.program, population, stats);
    const std::uint64_t state = f.program.get_random().get_seed();
    lexicase.pre_process(f.program, population, stats);
    EXPECT_EQ(state, f.program.get_random().get_seed());
    ASSERT_EQ(1u, lexicase.cases().size());
    const std::size_t sampled = lexicase.cases().front();
    ASSERT_LT(sampled, 3u);
    ++times_sampled[sampled];
    // The sampled case also names the winner: individual c has error 0 on case c, where epsilon is
    // 0, and so beats the 1 of the generalist.
    for (int pick = 0; pick < 20; ++pick)
      ASSERT_EQ(&population.get_individuals()[sampled].tree, &lexicase.select(f.program, population, stats));
  }
  // Thirty generations over three cases give about ten each, so a bound of three catches a sample
  // that hardly ever takes some case.
  for (const int times : times_sampled) EXPECT_GT(times, 3);
  // As many cases as there are, or more, takes them all in order.
  select_epsilon_lexicase_t every(1.0, 7);
  every.pre_process(f.program, population, stats);
  EXPECT_EQ((std::vector<std::size_t>{0, 1, 2}), every.cases());
}

TEST(LexicaseTest, EpsilonIsTheMedianAbsoluteDeviation) {
  // The last individual is left out of case 0 alone; on case 1 its error is finite and counts,
  // which makes six values there.
  lexicase_fixture f({{0, 3}, {0.5f, 0}, {5, 1}, {6, 1}, {7, 1}, {std::nanf(""), 1}});
  select_epsilon_lexicase_t lexicase;
  population_stats stats;
  lexicase.pre_process(f.program, f.program.get_current_pop(), stats);
  // Case 0 (NaN left out): median 5, deviations 5, 4.5, 0, 1, 2. Case 1:
  // median 1, deviations 2, 1, 0, 0, 0, 0.
  EXPECT_EQ((std::vector<float>{2.0f, 0.0f}), lexicase.epsilons());
}

// NSGA-II's crowded tournament (mox/gp/pareto_selection.h).

struct entrant {
  double fitness;
  // Nodes: (neg (neg ... lit)), so that the tree's value tells which
  // individual it is.
  std::size_t size;
};

population_t population_of(gp_program& program, const std::vector<entrant>& entrants) {
  population_t population;
  for (std::size_t i = 0; i < entrants.size(); ++i) {
    // size - 1 negations and the literal make size nodes. The size must be at least 1, as the
    // unsigned subtraction would wrap at 0.
    std::vector<unsigned long> ids(entrants[i].size - 1, F_NEG);
    ids.push_back(F_LIT);
    tree_t tree = tree_of(program, ids);
    // An odd number of negations flips the sign, so the literal is stored negated to cancel it:
    // individual 2 with 8 nodes has 7 negations over -2 and evaluates to 2.
    tree.get_values().push(static_cast<float>(i) * ((entrants[i].size - 1) % 2 == 0 ? 1.0f : -1.0f));
    population.get_individuals().emplace_back(std::move(tree));
    population.get_individuals().back().fitness.adjusted_fitness = entrants[i].fitness;
  }
  return population;
}

std::size_t pareto_index(const tree_t& tree) {
  return static_cast<std::size_t>(std::lround(tree.get_evaluation_value<float>(nullptr)));
}

class ParetoSelectionTest : public testing::Test {
 protected:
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
  // Higher fitness and fewer nodes both count as better. Equal twins do not dominate each other
  // and share front 1. The NaN entrant, with fitness 0 and one node, loses to (0.5, 1) but not to
  // (0.4, 2), whose tree is larger.
  selection.pre_process(program, population, stats);
  EXPECT_EQ(selection.fronts(), (std::vector<std::size_t>{0, 0, 1, 0, 1, 1, 2, 1}));
  const auto& d = selection.crowding();
  EXPECT_EQ(d[1], inf);
  EXPECT_EQ(d[3], inf);
  // (0.8, 3) between (0.9, 5) and (0.5, 1): 0.4 / 0.4 + 4 / 4.
  EXPECT_DOUBLE_EQ(d[0], 2.0);
  // Alone in its front, it is an end of it on both measures.
  EXPECT_EQ(d[6], inf);
}

TEST_F(ParetoSelectionTest, TournamentsPreferTheLowerFrontThenTheLessCrowded) {
  population_t population = population_of(program, {{0.9, 9}, {0.2, 9}, {0.85, 8}, {0.88, 7}, {0.3, 4}});
  // Front 0 holds individuals 0, 3 and 4, with 0 and 4 at its ends. Forty draws from five miss
  // both ends with probability 0.6^40, about one in a billion.
  select_pareto_tournament_t selection(population.get_individuals().size() * 8);
  selection.pre_process(program, population, stats);
  // With many entrants, every tournament holds an individual at an end of
  // front 0, whose crowding is infinite; the first drawn of those wins.
  std::vector<int> wins(5, 0);
  for (int i = 0; i < 200; ++i) ++wins[pareto_index(selection.select(program, population, stats))];
  // Individual 2 is beaten by individual 3 in both fitness and size, and individual 1 by several
  // others, so both lie behind front 0.
  EXPECT_EQ(wins[1] + wins[2], 0);
  EXPECT_GT(wins[0], 0);
  EXPECT_GT(wins[4], 0);
  select_pareto_tournament_t one(1);
  one.pre_process(program, population, stats);
  std::vector<int> drawn(5, 0);
  for (int i = 0; i < 500; ++i) ++drawn[pareto_index(one.select(program, population, stats))];
  // A single entrant wins whatever its front, so even the dominated individuals appear, about 100
  // times each in 500.
  for (const int count : drawn) EXPECT_GT(count, 50);
}

TEST(ParetoSelectionConfigTest, RefusesAnEmptyTournament) { EXPECT_THROW(select_pareto_tournament_t(0), config_error); }

}  // namespace
}  // namespace mox::gp::selection_test
