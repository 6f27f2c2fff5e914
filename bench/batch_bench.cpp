// Batch evaluation beside case-by-case evaluation of the same trees in the
// same run. A node applied to one case counts as one node evaluation.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include <mox/gp/program.h>

#include "alloc_counter.h"
#include "example_ops.h"

#ifndef MOX_HAVE_SLEEF
#define MOX_HAVE_SLEEF 0
#endif

namespace {

using namespace mox::gp;
using examples::context;

// The operator sets: 0 arithmetic only (add, sub, mul, protected div, x and
// literals), 1 the example's ten operators with glibc's functions, 2 the
// same with SLEEF's 1.0-ULP functions (when it is built), 3 with those with
// FMA, 4 with SLEEF's 3.5-ULP functions, 5 with those with FMA.
struct operator_set {
  explicit operator_set(std::int64_t kind) {
    types.register_type<float>();
    program = std::make_unique<gp_program>(types, 41912, prog_config_t().set_thread_count(1));
    program->get_random().set_seed(41912);
    if (kind == 0) {
      operator_builder<context> builder(types);
      builder.add_operator(symreg::add).add_operator(symreg::sub).add_operator(symreg::mul);
      builder.add_operator(symreg::pro_div).add_operator(symreg::lit, true).add_operator(symreg::op_x);
      program->set_operations(builder.build());
    } else if (kind == 1) {
      program->set_operations(symreg::example_operators(types));
    } else {
#if MOX_HAVE_SLEEF
      program->set_operations(kind <= 3 ? examples::sleef_operators(types) : examples::fast_sleef_operators(types));
      sleef::set_fma(kind == 3 || kind == 5);
#endif
    }
  }

#if MOX_HAVE_SLEEF
  ~operator_set() { sleef::set_fma(false); }
#endif
  operator_set(const operator_set&) = delete;
  operator_set& operator=(const operator_set&) = delete;

  type_provider types;
  std::unique_ptr<gp_program> program;
};

constexpr std::size_t TREES = 500;

std::vector<context> cases_for(gp_program& program, std::size_t count) {
  std::vector<context> cases(count);
  for (auto& c : cases) c.x = program.get_random().get_float(-5, 5);
  return cases;
}

// Ramped half and half over depths 2 to 8.
population_t trees_for(gp_program& program) { return ramped_half_initializer_t().generate({program, 0, TREES, 2, 9}); }

double node_count(const population_t& trees) {
  double nodes = 0;
  for (const auto& ind : trees) nodes += static_cast<double>(ind.tree.get_operations().size());
  return nodes;
}

float by_cases(const population_t& trees, std::vector<context>& cases, std::vector<float>&, bool) {
  float sum = 0;
  for (const auto& ind : trees)
    for (auto& c : cases) sum += ind.tree.get_evaluation_value<float>(&c);
  return sum;
}

// The sum of the results as by_cases forms it, when `sum` is set; without,
// only the evaluations are timed.
float by_batches(const population_t& trees, std::vector<context>& cases, std::vector<float>& results, bool sum) {
  float total = 0;
  for (const auto& ind : trees) {
    ind.tree.evaluate_batch<float, context>(cases, results);
    if (sum)
      for (const float r : results) total += r;
    benchmark::DoNotOptimize(results.data());
    benchmark::ClobberMemory();
  }
  return total;
}

// Arguments: operator set, cases, path (0 case by case, 1 batch).
// The sets this build has.
constexpr std::int64_t SET_COUNT = MOX_HAVE_SLEEF ? 6 : 2;

void BM_evaluation_paths(benchmark::State& state) {
  if (state.range(0) >= SET_COUNT) return state.SkipWithError("built without SLEEF");
  operator_set set(state.range(0));
  auto cases = cases_for(*set.program, static_cast<std::size_t>(state.range(1)));
  const population_t trees = trees_for(*set.program);
  std::vector<float> results(cases.size());
  const auto evaluate = state.range(2) == 0 ? by_cases : by_batches;

  // Both paths must agree to the bit before either is timed.
  const float expected = by_cases(trees, cases, results, true);
  const float got = by_batches(trees, cases, results, true);
  if (std::memcmp(&expected, &got, sizeof got) != 0) state.SkipWithError("the paths disagree");

  for (auto _ : state) benchmark::DoNotOptimize(evaluate(trees, cases, results, false));

  const auto before = mox::bench::allocations();
  benchmark::DoNotOptimize(evaluate(trees, cases, results, false));
  state.counters["allocs_per_tree"] = static_cast<double>(mox::bench::allocations() - before) / TREES;
  state.counters["nodes_per_tree"] = node_count(trees) / TREES;
  state.counters["node_evals/s"] = benchmark::Counter(
      node_count(trees) * static_cast<double>(cases.size() * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_evaluation_paths)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {200, 10000}, {0, 1}})
    ->ArgNames({"set", "cases", "batch"})
    ->Unit(benchmark::kMillisecond);

// Rows per chunk, on the batch path alone. Arguments: operator set, rows.
void BM_batch_chunk(benchmark::State& state) {
  if (state.range(0) >= SET_COUNT) return state.SkipWithError("built without SLEEF");
  operator_set set(state.range(0));
  auto cases = cases_for(*set.program, 10000);
  const population_t trees = trees_for(*set.program);
  std::vector<float> results(cases.size());
  detail::set_batch_chunk(static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(by_batches(trees, cases, results, false));
  detail::set_batch_chunk(BATCH_CHUNK);
  state.counters["node_evals/s"] = benchmark::Counter(
      node_count(trees) * static_cast<double>(cases.size() * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_batch_chunk)
    ->ArgsProduct({{0, 1, 3}, {64, 128, 256, 512, 1024}})
    ->ArgNames({"set", "rows"})
    ->Unit(benchmark::kMillisecond);

// Instruction sets: the batch path alone.
void BM_batch_isa(benchmark::State& state) {
  operator_set set(state.range(0));
  auto cases = cases_for(*set.program, 10000);
  const population_t trees = trees_for(*set.program);
  std::vector<float> results(cases.size());
  const auto before = detail::active_batch_isa();
  detail::set_batch_isa(static_cast<detail::batch_isa>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(by_batches(trees, cases, results, false));
  detail::set_batch_isa(before);
  state.counters["node_evals/s"] = benchmark::Counter(
      node_count(trees) * static_cast<double>(cases.size() * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_batch_isa)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"set", "avx2"})->Unit(benchmark::kMillisecond);

}  // namespace
