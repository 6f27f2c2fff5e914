// A client of the installed or embedded libraries: a short run as the README
// outlines it, a value stack and a template.

#include <cstdio>

#include <mox/gp/program.h>
#include <mox/gp/selection.h>
#include <mox/parse/templating.h>
#include <mox/std/logging.h>

namespace {

struct point {
  float x, y;
};

const mox::gp::operation_t add([](float a, float b) { return a + b; }, "add");
const mox::gp::operation_t mul([](float a, float b) { return a * b; }, "mul");
const mox::gp::operation_t x([](const point& p) { return p.x; }, "x");

}  // namespace

int main() {
  using namespace mox::gp;

  stack_allocator stack;
  stack.push(2.5f);
  MOX_INFO("consumer read %.1f", static_cast<double>(stack.pop<float>()));

  const point cases[] = {{1, 2}, {2, 6}, {3, 12}};
  type_provider types;
  gp_program program(types, 42, prog_config_t().set_pop_size(50).set_max_generations(3).set_thread_count(2));
  types.register_type<float>();
  operator_builder<point> builder(types);
  builder.add_operator(add).add_operator(mul).add_operator(x);
  program.set_operations(builder.build());

  auto fitness = [&](tree_t& tree, fitness_t& f, std::size_t) {
    for (const point& p : cases) {
      point c = p;
      const float diff = tree.get_evaluation_value<float>(&c) - p.y;
      f.raw_fitness += static_cast<double>(diff * diff);
    }
    f.adjusted_fitness = 1.0 / (1.0 + f.raw_fitness);
  };
  program.generate_population(types.get_type<float>().id(), fitness);
  while (!program.should_terminate()) {
    select_tournament_t tournament(3);
    program.create_next_generation(
        tournament, tournament, tournament,
        default_next_pop_creator<select_tournament_t, select_tournament_t, select_tournament_t>);
    program.next_generation();
    program.evaluate_fitness();
  }
  MOX_INFO("consumer evolved %zu trees", program.get_current_pop().get_individuals().size());

  mox::template_engine_t engine;
  engine.set("name", "World").set("greet", "Hello ${name}");
  const auto text = engine.evaluate("consumer says ${IF(name){greet}ELSE{name}}!");
  if (!text) return 1;
  MOX_INFO("%s", text->c_str());
  return 0;
}
