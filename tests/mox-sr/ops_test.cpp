#include "ops.h"

#include <barrier>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/literals.h>

#include "test_util.h"

namespace mox::sr::ops_test {
namespace {

// A fit's worth of tree making: an sr_program of its own literal range and
// seed, on the calling thread, its first population and two bred ones.
struct trees_made {
  std::vector<std::string> trees;
  std::vector<float> literals;
};

struct fit_of {
  std::uint64_t seed;
  float literal_min;
  float literal_max;

  trees_made run(std::barrier<>* start = nullptr) const {
    sr_program sr({"a", "b"}, {"add", "mul", "sin"}, function_accuracy::FAST, seed,
                  gp::prog_config_t().set_thread_count(1).set_pop_size(80).set_max_generations(2), literal_min,
                  literal_max);
    gp::gp_program& program = sr.program();
    // A fitness that depends on the tree, so that selection does too.
    auto fitness = [](gp::tree_t& tree, gp::fitness_t& f, std::size_t) {
      f.adjusted_fitness = 1.0 / static_cast<double>(tree.get_operations().size());
    };
    if (start != nullptr) start->arrive_and_wait();
    program.generate_population(sr.value_type(), fitness);
    while (!program.should_terminate()) {
      gp::select_tournament_t tournament(3);
      program.create_next_generation(
          tournament, tournament, tournament,
          gp::default_next_pop_creator<gp::select_tournament_t, gp::select_tournament_t, gp::select_tournament_t>);
      program.next_generation();
      program.evaluate_fitness();
    }
    trees_made made;
    for (const auto& ind : program.get_current_pop()) {
      made.trees.push_back(sr.write(ind.tree));
      std::vector<float> values(gp::float_literal_count(ind.tree));
      gp::read_float_literals(ind.tree, values);
      made.literals.insert(made.literals.end(), values.begin(), values.end());
    }
    return made;
  }
};

// Two sr_programs of different seeds and literal ranges make their trees at
// the same time on two threads, each exactly as it makes them alone, its
// literals from its own range: nothing of one reaches the other.
TEST(SrProgramTest, TwoProgramsMakeTreesAtOnceOnTwoThreadsAsEachAlone) {
  const fit_of fits[] = {{7, -1, 1}, {8, 100, 200}};
  const auto [alone, together] =
      test::alone_and_together<trees_made>([&](int i, std::barrier<>* start) { return fits[i].run(start); });

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("seed " + std::to_string(fits[i].seed));
    EXPECT_EQ(alone[i].trees, together[i].trees);
    EXPECT_EQ(alone[i].literals, together[i].literals);
    ASSERT_FALSE(together[i].literals.empty());
    for (const float value : together[i].literals) {
      EXPECT_GE(value, fits[i].literal_min);
      EXPECT_LE(value, fits[i].literal_max);
    }
  }
  EXPECT_NE(alone[0].trees, alone[1].trees);
}

// Seed 0 makes a run as random as any other: as an engine state it would
// draw the same value forever (the same literal, the same first operator).
TEST(SrProgramTest, SeedZeroDrawsAsOtherSeedsDo) {
  for (const std::uint64_t seed : {0, 1}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    trees_made made;
    test::on_fresh_thread([&] { made = fit_of{seed, -1, 1}.run(); });
    const std::set<std::string> trees(made.trees.begin(), made.trees.end());
    const std::set<float> literals(made.literals.begin(), made.literals.end());
    EXPECT_GT(trees.size(), made.trees.size() / 2);
    EXPECT_GT(literals.size(), made.literals.size() / 2);
  }
}

}  // namespace
}  // namespace mox::sr::ops_test
