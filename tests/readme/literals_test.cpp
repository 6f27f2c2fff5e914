// The README's snippets of literal optimisation, in the context they
// describe, with what they promise checked.

#include <cmath>
#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/float_ops.h>
#include <mox/gp/literal_optimiser.h>
#include <mox/gp/tree_io.h>

#include "snippet_program.h"

namespace mox::gp::readme {
namespace {

TEST(ReadmeSnippets, OneTreesLiteralsAreFitted) {
  snippet_program setup;
  const std::vector<row> rows = cases_of_a_parabola();
  // x (x + 0.25) fits x^2 + 1 up to a line once the literal is 0.
  tree_t tree = *read_prefix(*setup.program, "(mul x (add x 0.25))", 0, literal_codecs(setup.types));
  const auto difference = [](auto prediction, const row& r) { return prediction - r.y; };
  literal_result r = optimise_literals<row>(tree, rows, difference, {.iterations = 10, .linear_scaling = true});
  EXPECT_TRUE(r.improved);
  EXPECT_LT(r.final_error, 1e-6 * r.initial_error);
}

TEST(ReadmeSnippets, TheChosenIndividualsAreFittedInARun) {
  snippet_program setup;
  gp_program& program = *setup.program;
  std::vector<row> rows = cases_of_a_parabola();
  const auto difference = [](auto prediction, const row& r) { return prediction - r.y; };
  literal_optimiser optimiser({.iterations = 5, .share = 0.25});
  auto fitness = [&](tree_t& tree, fitness_t& f, std::size_t i) {
    optimiser.optimise<row>(tree, i, rows, difference);
    for (row& r : rows) f.raw_fitness += std::pow(tree.get_evaluation_value<float>(&r) - r.y, 2);
    f.standardized_fitness = f.raw_fitness / static_cast<double>(rows.size());
    f.adjusted_fitness = 1 / (1 + f.standardized_fitness);
  };
  optimiser.choose(program);  // before generate_population, and before every evaluate_fitness
  program.generate_population(0, fitness);
  EXPECT_GT(optimiser.evaluations(), 0u);
}

}  // namespace
}  // namespace mox::gp::readme
