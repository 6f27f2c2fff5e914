#ifndef MOX_TESTS_README_SNIPPET_PROGRAM_H
#define MOX_TESTS_README_SNIPPET_PROGRAM_H

// What the README's snippets assume around them: cases of y = x^2 + 1, a
// program over the ready-made float operators, x and a literal, and a
// fitness function, as its run outlines them.

#include <cstddef>
#include <memory>
#include <vector>

#include <mox/gp/float_ops.h>
#include <mox/gp/program.h>

namespace mox::gp::readme {

struct row {
  float x, y;
};
using point = row;

inline const operation_t x([](const row& r) { return r.x; }, "x");
inline const operation_t lit([] { return generation_random().get_float(-2, 2); }, "lit");

inline std::vector<row> cases_of_a_parabola() {
  std::vector<row> rows;
  for (int i = 0; i < 20; ++i) rows.push_back({i / 4.0f, i / 4.0f * (i / 4.0f) + 1});
  return rows;
}

// A single-threaded program of `generations` generations over the operators.
struct snippet_program {
  explicit snippet_program(std::size_t generations = 5) {
    types.register_type<float>();
    program = std::make_unique<gp_program>(
        types, 42, prog_config_t().set_pop_size(40).set_max_generations(generations).set_thread_count(1));
    operator_builder<row> builder(types);
    builder.add_operator(float_ops::add).add_operator(float_ops::mul).add_operator(float_ops::sin);
    builder.add_operator(x).add_operator(lit, true);
    program->set_operations(builder.build());
  }

  // One generation after the first, bred by tournaments.
  void next_generation() {
    select_tournament_t tournament(3);
    program->create_next_generation(
        tournament, tournament, tournament,
        default_next_pop_creator<select_tournament_t, select_tournament_t, select_tournament_t>);
    program->next_generation();
    program->evaluate_fitness();
  }

  type_provider types;
  std::unique_ptr<gp_program> program;
};

}  // namespace mox::gp::readme

#endif
