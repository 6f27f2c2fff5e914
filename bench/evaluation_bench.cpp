#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <mox/gp/generators.h>

#include "alloc_counter.h"
#include "example_ops.h"

namespace {

using namespace mox::gp;
using examples::context;

constexpr std::size_t CASES = 200;
constexpr std::size_t TREES = 500;

std::vector<context> fitness_cases(gp_program& program) {
  std::vector<context> cases(CASES);
  for (auto& c : cases) c.x = program.get_random().get_float(-5, 5);
  return cases;
}

// Kind 0: ramped half and half over maximum depths 2 to 6, as a first
// population is made; 1: full trees of depth 2 to 6, a fifth each.
population_t make_trees(gp_program& program, std::int64_t kind) {
  if (kind == 0) return ramped_half_initializer_t().generate({program, 0, TREES, 2, 7});
  population_t trees;
  full_generator_t full;
  for (std::size_t i = 0; i < TREES; ++i)
    trees.get_individuals().emplace_back(full.generate({program, 0, 2, 2 + i % 5}));
  return trees;
}

std::size_t count_nodes(const population_t& trees) {
  std::size_t nodes = 0;
  for (const auto& ind : trees) nodes += ind.tree.get_operations().size();
  return nodes;
}

void report_rate(benchmark::State& state, std::size_t nodes) {
  state.counters["nodes_per_tree"] = static_cast<double>(nodes) / TREES;
  state.counters["node_evals/s"] =
      benchmark::Counter(static_cast<double>(nodes * CASES * state.iterations()), benchmark::Counter::kIsRate);
}

// Evaluates every tree once per fitness case, one case at a time, as a
// fitness function does.
float evaluate_all(const population_t& trees, std::vector<context>& cases) {
  float sum = 0;
  for (const auto& ind : trees)
    for (auto& c : cases) sum += ind.tree.get_evaluation_value<float>(&c);
  return sum;
}

void BM_evaluate_trees(benchmark::State& state) {
  examples::program_fixture f(41912);
  auto cases = fitness_cases(*f.program);
  const population_t trees = make_trees(*f.program, state.range(0));

  benchmark::DoNotOptimize(evaluate_all(trees, cases));
  for (auto _ : state) benchmark::DoNotOptimize(evaluate_all(trees, cases));

  const auto before = mox::bench::allocations();
  benchmark::DoNotOptimize(evaluate_all(trees, cases));
  state.counters["allocs_per_eval"] =
      static_cast<double>(mox::bench::allocations() - before) / static_cast<double>(TREES * CASES);
  report_rate(state, count_nodes(trees));
}
BENCHMARK(BM_evaluate_trees)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Reference points for the figure above, over the same trees as operator ids
// and literal values. The switch over a local array, with no checks, is the
// least an interpreter that walks the tree once per case can do; the call
// through a plain function pointer per node, with the stack top in memory, is
// the least a design that calls one function per node can do.
struct bare_tree {
  std::vector<unsigned long> ids;  // in list order
  std::vector<float> literals;     // in the order evaluation meets them: the last first
};

bare_tree to_bare(const tree_t& tree) {
  bare_tree bare;
  stack_allocator::top_reader reader(tree.get_values());
  const auto& operations = tree.get_operations();
  for (const auto& operation : operations) bare.ids.push_back(operation.id);
  for (auto operation = operations.rbegin(); operation != operations.rend(); ++operation) {
    if (!operation->is_value) continue;
    float value;
    std::memcpy(&value, reader.next(operation->type_size), sizeof value);
    bare.literals.push_back(value);
  }
  return bare;
}

// One step of the example's operators on a stack whose next free slot is
// `top`; returns the new top.
float* bare_step(unsigned long id, float* top, const context& c, float literal) {
  // A binary operator's first argument lies below its second and takes the
  // result.
  switch (id) {
    case examples::ADD:
      top[-2] = top[-2] + top[-1];
      return top - 1;
    case examples::SUB:
      top[-2] = top[-2] - top[-1];
      return top - 1;
    case examples::MUL:
      top[-2] = top[-2] * top[-1];
      return top - 1;
    case examples::DIV:
      top[-2] = top[-1] == 0.0f ? 1.0f : top[-2] / top[-1];
      return top - 1;
    case examples::SIN:
      top[-1] = std::sin(top[-1]);
      return top;
    case examples::COS:
      top[-1] = std::cos(top[-1]);
      return top;
    case examples::EXP:
      top[-1] = std::exp(top[-1]);
      return top;
    case examples::LOG:
      top[-1] = top[-1] == 0.0f ? 0.0f : std::log(top[-1]);
      return top;
    case examples::LIT:
      *top = literal;
      return top + 1;
    default:
      *top = c.x;
      return top + 1;
  }
}

float switch_evaluate(const bare_tree& tree, const context& c) {
  float values[64];
  float* top = values;
  const float* literal = tree.literals.data();
  for (std::size_t i = tree.ids.size(); i-- > 0;) {
    const unsigned long id = tree.ids[i];
    top = bare_step(id, top, c, id == examples::LIT ? *literal++ : 0.0f);
  }
  return values[0];
}

struct call_state {
  float* top;
  const context* c;
};
using node_function = void (*)(call_state&);

template <unsigned long Id>
void call_step(call_state& state) {
  state.top = bare_step(Id, state.top, *state.c, 0.0f);
}

constexpr node_function NODE_FUNCTIONS[] = {
    call_step<examples::ADD>, call_step<examples::SUB>, call_step<examples::MUL>,
    call_step<examples::DIV>, call_step<examples::SIN>, call_step<examples::COS>,
    call_step<examples::EXP>, call_step<examples::LOG>, nullptr,
    call_step<examples::X>};

float call_evaluate(const bare_tree& tree, const context& c) {
  float values[64];
  call_state state{values, &c};
  const float* literal = tree.literals.data();
  for (std::size_t i = tree.ids.size(); i-- > 0;) {
    if (tree.ids[i] == examples::LIT)
      *state.top++ = *literal++;
    else
      NODE_FUNCTIONS[tree.ids[i]](state);
  }
  return values[0];
}

template <float (*Evaluate)(const bare_tree&, const context&)>
float reference_all(const std::vector<bare_tree>& trees, const std::vector<context>& cases) {
  float sum = 0;
  for (const auto& tree : trees)
    for (const auto& c : cases) sum += Evaluate(tree, c);
  return sum;
}

// Argument 0 picks the trees as above; argument 1 the reference: 0 the
// switch, 1 a function call per node.
void BM_reference_interpreter(benchmark::State& state) {
  examples::program_fixture f(41912);
  auto cases = fitness_cases(*f.program);
  const population_t trees = make_trees(*f.program, state.range(0));
  std::vector<bare_tree> bare;
  for (const auto& ind : trees) bare.push_back(to_bare(ind.tree));
  const auto run = state.range(1) == 0 ? reference_all<switch_evaluate> : reference_all<call_evaluate>;

  // Compared as bits: both sums meet the same not-a-number cases.
  const float engine = evaluate_all(trees, cases);
  const float reference = run(bare, cases);
  if (std::memcmp(&engine, &reference, sizeof engine) != 0) state.SkipWithError("the reference disagrees");

  for (auto _ : state) benchmark::DoNotOptimize(run(bare, cases));
  report_rate(state, count_nodes(trees));
}
BENCHMARK(BM_reference_interpreter)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
