// The cost of literal optimisation: one Levenberg-Marquardt iteration on
// trees of 1, 2, 4 and 8 float literals over 200 and 100,000 cases, with the
// Jacobian by dual numbers beside finite differences on the same trees. Each
// iteration also evaluates the tree where it starts and where it steps to.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <mox/gp/float_ops.h>
#include <mox/gp/literal_optimiser.h>
#include <mox/gp/literals.h>
#include <mox/gp/program.h>

#include "example_ops.h"

namespace {

using namespace mox::gp;
using namespace mox::gp::examples;  // NOLINT: operator ids read best unqualified here

// c1 f1(x) + (c2 f2(x) + ... + ck fk(x)), the f cycling through x, sin,
// square and tanh: every literal scales a term of its own.
tree_t terms(gp_program& program, std::size_t literals) {
  const unsigned long functions[] = {F_X, F_SIN, F_SQUARE, F_TANH};
  std::vector<unsigned long> ids;
  for (std::size_t k = 0; k < literals; ++k) {
    if (k + 1 < literals) ids.push_back(F_ADD);
    ids.insert(ids.end(), {F_MUL, F_LIT});
    const unsigned long f = functions[k % 4];
    ids.push_back(f);
    if (f != F_X) ids.push_back(F_X);
  }
  tree_t tree = tree_of(program, ids);
  for (std::size_t k = 0; k < literals; ++k) tree.get_values().push(0.5f);
  return tree;
}

// Arguments: float literals, Jacobian (0 dual numbers, 1 finite differences),
// cases.
void BM_lm_iteration(benchmark::State& state) {
  program_fixture fixture(41912, &float_ops_operators);
  const auto literals = static_cast<std::size_t>(state.range(0));
  tree_t tree = terms(*fixture.program, literals);
  const std::vector<float> start(literals, 0.5f);
  std::vector<context> cases(static_cast<std::size_t>(state.range(2)));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const float x = -2.0f + 4.0f * static_cast<float>(i) / static_cast<float>(cases.size() - 1);
    cases[i] = {x, 1.5f * x - 0.7f * std::sin(x) + 0.2f * x * x};
  }
  const auto difference = [](auto prediction, const context& c) { return prediction - c.y; };
  const literal_config config{
      .iterations = 1,
      .jacobian = state.range(1) == 0 ? jacobian_method::AUTOMATIC : jacobian_method::FINITE_DIFFERENCES};

  std::uint64_t evaluations = 0;
  bool dual = false;
  for (auto _ : state) {
    write_float_literals(tree, start);
    const literal_result result = optimise_literals<context>(tree, cases, difference, config);
    evaluations += result.evaluations;
    dual = result.by_dual_numbers;
  }
  if (dual != (state.range(1) == 0)) state.SkipWithError("the Jacobian was not taken as asked");
  state.counters["evaluations"] = static_cast<double>(evaluations) / static_cast<double>(state.iterations());
  state.counters["per_literal"] = benchmark::Counter(
      static_cast<double>(literals), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_lm_iteration)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}, {200, 100000}})
    ->ArgNames({"literals", "differences", "cases"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
