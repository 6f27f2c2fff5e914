#include <cstddef>
#include <iostream>
#include <vector>

#include <mox/gp/float_ops.h>
#include <mox/gp/pareto.h>
#include <mox/gp/program.h>

using namespace mox::gp;

struct point {  // the evaluation context: one fitness case
  float x, y;
};

// Operators must outlive the program (globals, say): trees call them by reference.
const operation_t x([](const point& p) { return p.x; }, "x");  // the context comes first
// A literal draws its value from the engine of the tree being generated.
const operation_t lit([] { return generation_random().get_float(-2, 2); }, "lit");

int main() {
  std::vector<point> cases;
  for (int i = 0; i < 20; ++i) cases.push_back({i / 4.0f, i / 4.0f * (i / 4.0f) + 1});

  type_provider types;
  types.register_type<float>();
  gp_program program(types, /*seed=*/42,
                     prog_config_t().set_pop_size(200).set_max_generations(30).set_max_tree_size(30));
  operator_builder<point> builder(types);
  builder.add_operator(float_ops::add).add_operator(float_ops::mul);
  builder.add_operator(x).add_operator(lit, /*is_static=*/true);
  program.set_operations(builder.build());

  // The mean squared error as standardized fitness (smaller is better, what
  // pareto_archive_t measures), and adjusted fitness in (0, 1] from it
  // (larger is better, what selection compares).
  auto fitness = [&](tree_t& tree, fitness_t& f, std::size_t) {
    for (point& c : cases) {
      const double error = tree.get_evaluation_value<float>(&c) - c.y;
      f.raw_fitness += error * error;
    }
    f.standardized_fitness = f.raw_fitness / static_cast<double>(cases.size());
    f.adjusted_fitness = 1 / (1 + f.standardized_fitness);
  };
  pareto_archive_t archive;  // the best tree of every size, by standardized fitness
  program.generate_population(types.get_type<float>().id(), fitness);
  archive.update(program.get_current_pop(), 0);
  while (!program.should_terminate()) {  // max_generations (50 unless set) generations after the first
    select_tournament_t tournament(3);
    program.create_next_generation(
        tournament, tournament, tournament,
        default_next_pop_creator<select_tournament_t, select_tournament_t, select_tournament_t>);
    program.next_generation();
    program.evaluate_fitness();
    archive.update(program.get_current_pop(), program.get_current_generation());
  }

  // The three fittest of the last generation, best first, each tree in prefix
  // form with a node's last argument first (write_prefix() writes arguments in
  // order); valid until the population changes.
  for (const individual& best : program.get_best_individuals<3>()) {
    std::cout << "error " << best.fitness.standardized_fitness << ": ";
    best.tree.print(program, std::cout);
  }
  for (const auto& entry : archive.entries())
    std::cout << entry.size << " nodes, error " << entry.error << ", generation " << entry.generation << "\n";
}
