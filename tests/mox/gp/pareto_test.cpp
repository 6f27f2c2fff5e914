/*
 * Checks the archive that keeps the best trade-offs between tree size and error over a run.
 * Populations are built from (size, error) pairs and fed to update one generation at a time, and
 * the entries are compared with those expected. Entries are sorted by rising size with strictly
 * falling error, so a larger tree stays only if it beats every smaller one. Fixed cases cover
 * ties, replacement and errors that are not finite, another test covers ownership, and random
 * generations check the ordering itself.
 */
#include <mox/gp/pareto.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/program.h>

#include "example_ops.h"

namespace mox::gp::pareto_test {
namespace {

using namespace examples;  // NOLINT: operator ids read best unqualified here

// A tree of `size` nodes: sines over x.
tree_t tree_of_size(gp_program& program, std::size_t size) {
  // A size of 0 would wrap around here, so callers pass at least 1.
  std::vector<unsigned long> ids(size - 1, SIN);
  ids.push_back(X);
  return tree_of(program, ids);
}

// Individuals of the given (size, error) pairs, the error in the
// standardized fitness.
population_t population_of(gp_program& program, const std::vector<std::pair<std::size_t, double>>& members) {
  population_t population;
  for (const auto& [size, error] : members) {
    population.get_individuals().emplace_back(tree_of_size(program, size));
    population.get_individuals().back().fitness.standardized_fitness = error;
  }
  return population;
}

// Keeps the archive's own order, so comparing the result with a list also checks the sorting.
std::vector<std::pair<std::size_t, double>> contents(const pareto_archive_t& archive) {
  std::vector<std::pair<std::size_t, double>> pairs;
  for (const auto& e : archive.entries()) pairs.emplace_back(e.size, e.error);
  return pairs;
}

// In the second case (4, 0.3) removes (5, 0.4), which is larger and worse, but neither (3, 1.0),
// which is smaller, nor (8, 0.1), which has less error. In the last one (6, 0.5) only equals the
// error of a smaller entry and is refused, while (10, 0.49) is an improvement and stays.
TEST(ParetoArchiveTest, KeepsTheNonDominatedOnePerSize) {
  using members = std::vector<std::pair<std::size_t, double>>;
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    const char* name;
    std::vector<members> generations;
    members expected;
  } cases[] = {
      {"dominated ones stay out", {{{3, 1.0}, {5, 0.5}, {2, 2.0}, {5, 0.4}, {7, 0.5}}}, {{2, 2.0}, {3, 1.0}, {5, 0.4}}},
      {"a later, smaller and better one replaces",
       {{{3, 1.0}, {5, 0.4}, {8, 0.1}}, {{4, 0.3}}},
       {{3, 1.0}, {4, 0.3}, {8, 0.1}}},
      {"one that beats them all leaves one entry", {{{3, 1.0}, {5, 0.4}}, {{2, 0.1}}}, {{2, 0.1}}},
      {"equal size and error: the first stays", {{{4, 0.5}, {4, 0.5}}}, {{4, 0.5}}},
      {"not finite errors stay out", {{{2, inf}, {3, std::nan("")}, {6, 0.7}}}, {{6, 0.7}}},
      {"a larger one must be better", {{{4, 0.5}}, {{6, 0.5}, {9, 0.6}, {10, 0.49}}}, {{4, 0.5}, {10, 0.49}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    program_fixture f(1);
    // A new archive for each case, as entries carry over from one update to the next.
    pareto_archive_t archive;
    std::uint64_t generation = 0;
    for (const auto& members : c.generations) archive.update(population_of(*f.program, members), generation++);
    EXPECT_EQ(c.expected, contents(archive));
  }
}

TEST(ParetoArchiveTest, HoldsCopiesAndTheirGeneration) {
  program_fixture f(1);
  // The function given here replaces the error measure, which is otherwise the standardized
  // fitness.
  pareto_archive_t archive([](const individual& ind) { return ind.fitness.raw_fitness; });
  population_t population = population_of(*f.program, {{3, 0}});
  population.get_individuals()[0].fitness.raw_fitness = 0.25;
  EXPECT_EQ(1u, archive.update(population, 7));
  // Changing the population after the update must not reach the archive: the entry still has its
  // three nodes and the error 0.25.
  population.get_individuals()[0].tree.get_operations().clear();
  population.get_individuals()[0].fitness.raw_fitness = 9;
  ASSERT_EQ(1u, archive.entries().size());
  EXPECT_EQ(3u, archive.entries()[0].ind.tree.get_operations().size());
  EXPECT_EQ(0.25, archive.entries()[0].ind.fitness.raw_fitness);
  EXPECT_EQ(7u, archive.entries()[0].generation);
}

TEST(ParetoArchiveTest, StaysSortedAndNonDominatedOverRandomGenerations) {
  for (const std::uint64_t seed : {1, 2, 3}) {
    program_fixture f(seed);
    random_t random(seed);
    pareto_archive_t archive;
    for (std::uint64_t generation = 0; generation < 30; ++generation) {
      std::vector<std::pair<std::size_t, double>> members;
      // Sizes run from 1 to 30, so 40 members often share a size and exercise the rule of one
      // entry per size.
      for (int i = 0; i < 40; ++i) members.emplace_back(1 + random.get_index(30), random.get_double());
      archive.update(population_of(*f.program, members), generation);
      const auto& entries = archive.entries();
      for (std::size_t i = 1; i < entries.size(); ++i) {
        // Strict order in both columns between neighbours suffices: by transitivity no entry then
        // dominates another, and no size occurs twice.
        ASSERT_LT(entries[i - 1].size, entries[i].size) << "seed " << seed << " generation " << generation;
        ASSERT_GT(entries[i - 1].error, entries[i].error) << "seed " << seed << " generation " << generation;
      }
      // Nobody of this generation beats an entry in both.
      for (const auto& [size, error] : members)
        for (const auto& e : entries) ASSERT_FALSE(size <= e.size && error < e.error);
    }
  }
}

}  // namespace
}  // namespace mox::gp::pareto_test
