#ifndef SYMREG_SYMREG_H
#define SYMREG_SYMREG_H

// The symbolic-regression example: it samples x^4 + x^3 + x^2 + x at 200
// random points and evolves single-precision expressions over ten operators
// that fit them.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <mox/gp/config.h>
#include <mox/gp/program.h>

namespace symreg {

// One fitness case, which is also the evaluation context of the trees.
struct context {
  float x = 0;
  float y = 0;
};

inline constexpr std::int64_t SEED = 41912;
inline constexpr std::size_t FITNESS_CASE_COUNT = 200;

// The target, evaluated as ((x^4 + x^3) + x^2) + x in single precision.
[[nodiscard]] float example_function(float x);

// A literal drawn from generation_random() when a tree is generated: the
// calling thread's engine, or a pair's stream under parallel creation.
[[nodiscard]] float draw_literal();

inline const mox::gp::operation_t add([](float a, float b) { return a + b; }, "add");
inline const mox::gp::operation_t sub([](float a, float b) { return a - b; }, "sub");
inline const mox::gp::operation_t mul([](float a, float b) { return a * b; }, "mul");
inline const mox::gp::operation_t pro_div([](float a, float b) { return b == 0.0f ? 1.0f : a / b; }, "div");
inline const mox::gp::operation_t op_sin([](float a) { return std::sin(a); }, "sin");
inline const mox::gp::operation_t op_cos([](float a) { return std::cos(a); }, "cos");
inline const mox::gp::operation_t op_exp([](float a) { return std::exp(a); }, "exp");
inline const mox::gp::operation_t op_log([](float a) { return a == 0.0f ? 0.0f : std::log(a); }, "log");
inline const mox::gp::operation_t lit([]() { return draw_literal(); }, "lit");
inline const mox::gp::operation_t op_x([](const context& c) { return c.x; }, "x");

extern std::array<context, FITNESS_CASE_COUNT> fitness_cases;

// Draws every case's x from the calling thread's engine, in order.
void fill_fitness_cases(mox::gp::gp_program& program);

// score()
//
// Adds |y - value| over `cases`, in order, into the raw fitness (1e15 for a
// case whose difference is that large, infinite or not a number), counts
// differences below 0.01 as hits and sets adjusted fitness to
// 1 / (1 + raw fitness).
// The tree is evaluated over all cases at once, or, with `case_by_case`, one
// case at a time: the same fitness either way, bit for bit. When `errors`
// is not empty, it receives each case's difference (with the 1e15 cap), for
// selections on per-case errors.
void score(std::span<context> cases, mox::gp::tree_t& tree, mox::gp::fitness_t& fitness, bool case_by_case = false,
           std::span<float> errors = {});

// score() over the example's fitness cases.
struct fitness_function_t {
  // One case at a time instead of all at once: for comparisons.
  bool case_by_case = false;

  void operator()(mox::gp::tree_t& tree, mox::gp::fitness_t& fitness, std::size_t index) const;
};

inline const fitness_function_t fitness_function;

// The example's run configuration.
[[nodiscard]] mox::gp::prog_config_t example_config();

// example_operators()
//
// The ten operators in registration order, built over `type_system`, in
// which float must be registered.
[[nodiscard]] mox::gp::operator_storage example_operators(mox::gp::type_provider& type_system);

// Registers float and the ten operators, in order, and hands them to
// `program`.
void register_operators(mox::gp::gp_program& program, mox::gp::type_provider& type_system);

// The whole example on `program`: fitness cases, operators, the generation
// loop and the report on standard output. Returns the exit status, 0.
int run(mox::gp::gp_program& program, mox::gp::type_provider& type_system,
        const fitness_function_t& fitness = fitness_function);

}  // namespace symreg

#endif
