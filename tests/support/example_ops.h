#ifndef MOX_TESTS_SUPPORT_EXAMPLE_OPS_H
#define MOX_TESTS_SUPPORT_EXAMPLE_OPS_H

// The example's operator set and a two-type (float, bool) set, with a
// fixture that registers them and helpers that build trees by hand, shared by
// the engine's tests and benchmarks.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include <mox/gp/float_ops.h>
#include <mox/gp/program.h>

#include "symreg.h"

#if MOX_HAVE_SLEEF
#include <mox/gp/sleef_ops.h>
#endif

namespace mox::gp::examples {

using symreg::context;

// The example's operators, ids in registration order.
enum example_id : unsigned long { ADD, SUB, MUL, DIV, SIN, COS, EXP, LOG, LIT, X };

using symreg::add;
using symreg::example_operators;
using symreg::lit;
using symreg::mul;
using symreg::op_cos;
using symreg::op_exp;
using symreg::op_log;
using symreg::op_sin;
using symreg::op_x;
using symreg::pro_div;
using symreg::sub;

#if MOX_HAVE_SLEEF
// The example's operators with SLEEF's sine, cosine, exponential and
// logarithm in place of glibc's, in the same order.
inline operator_storage sleef_operators(type_provider& types) {
  operator_builder<context> builder(types);
  builder.add_operator(add).add_operator(sub).add_operator(mul).add_operator(pro_div);
  builder.add_operator(sleef::sin).add_operator(sleef::cos).add_operator(sleef::exp).add_operator(sleef::log);
  builder.add_operator(lit, true).add_operator(op_x);
  return builder.build();
}

// The same with SLEEF's 3.5-ULP sine, cosine and logarithm.
inline operator_storage fast_sleef_operators(type_provider& types) {
  operator_builder<context> builder(types);
  builder.add_operator(add).add_operator(sub).add_operator(mul).add_operator(pro_div);
  builder.add_operator(sleef::fast::sin).add_operator(sleef::fast::cos).add_operator(sleef::fast::exp);
  builder.add_operator(sleef::fast::log).add_operator(lit, true).add_operator(op_x);
  return builder.build();
}
#endif

// float and bool: a comparison, a conditional and literals of both types.
inline const operation_t less([](float a, float b) { return a < b; }, "lt");
inline const operation_t both([](bool a, bool b) { return a && b; }, "and");
inline const operation_t if_else([](bool c, float a, float b) { return c ? a : b; }, "ifte");
inline const operation_t flit([]() { return generation_random().get_float(-10, 10); }, "flit");
inline const operation_t blit([]() { return generation_random().choice(); }, "blit");
inline const operation_t tx([](const context& c) { return c.x; }, "x");

enum typed_id : unsigned long { LT, AND, IFTE, FLIT, BLIT, TX };

inline operator_storage typed_operators(type_provider& types) {
  operator_builder<context> builder(types);
  builder.add_operator(less).add_operator(both).add_operator(if_else);
  builder.add_operator(flit, true).add_operator(blit, true).add_operator(tx);
  return builder.build();
}

// The ready-made float operators with float literals and x, ids in
// registration order.
enum float_ops_id : unsigned long {
  F_ADD,
  F_SUB,
  F_MUL,
  F_DIV,
  F_SIN,
  F_COS,
  F_EXP,
  F_LOG,
  F_SQRT,
  F_SQUARE,
  F_TANH,
  F_ABS,
  F_NEG,
  F_LIT,
  F_X
};

inline operator_storage float_ops_operators(type_provider& types) {
  operator_builder<context> builder(types);
  builder.add_operator(float_ops::add).add_operator(float_ops::sub).add_operator(float_ops::mul);
  builder.add_operator(float_ops::div).add_operator(float_ops::sin).add_operator(float_ops::cos);
  builder.add_operator(float_ops::exp).add_operator(float_ops::log).add_operator(float_ops::sqrt);
  builder.add_operator(float_ops::square).add_operator(float_ops::tanh).add_operator(float_ops::abs);
  builder.add_operator(float_ops::neg).add_operator(flit, true).add_operator(tx);
  return builder.build();
}

// A program over one of the operator sets, with float (and bool) registered.
struct program_fixture {
  using operator_set = operator_storage (*)(type_provider&);

  explicit program_fixture(std::uint64_t seed, bool typed = false)
      : program_fixture(seed, typed ? &typed_operators : &example_operators) {}

  program_fixture(std::uint64_t seed, operator_set operators,
                  const prog_config_t& config = prog_config_t().set_thread_count(1)) {
    types.register_type<float>();
    types.register_type<bool>();
    program = std::make_unique<gp_program>(types, seed, config);
    program->set_operations(operators(types));
    // The thread's engine outlives programs; start it at this seed so that
    // every test sees the same draws whatever ran before it.
    program->get_random().set_seed(seed);
  }

  type_provider types;
  std::unique_ptr<gp_program> program;
};

// A single-threaded program over a small operator set of the test's own:
// registers `Types` in order, then the operators in order (static when
// wrapped with as_static).
template <typename Op>
struct static_operator {
  const Op& op;
};
template <typename Op>
static_operator<Op> as_static(const Op& op) {
  return {op};
}

template <typename... Types>
struct custom_program {
  template <typename... Ops>
  explicit custom_program(std::uint64_t seed, const Ops&... ops) {
    (types.register_type<Types>(), ...);
    operator_builder<context> builder(types);
    (add(builder, ops), ...);
    program = std::make_unique<gp_program>(types, seed, prog_config_t().set_thread_count(1));
    program->set_operations(builder.build());
  }

  type_provider types;
  std::unique_ptr<gp_program> program;

 private:
  template <typename Op>
  static void add(operator_builder<context>& builder, const Op& op) {
    builder.add_operator(op);
  }
  template <typename Op>
  static void add(operator_builder<context>& builder, const static_operator<Op>& op) {
    builder.add_operator(op.op, true);
  }
};

// Makes the next population current, bred from the current one by
// tournaments of 3 with the default creator; it is not evaluated yet.
inline void breed_by_tournament(gp_program& program) {
  select_tournament_t tournament(3);
  program.create_next_generation(
      tournament, tournament, tournament,
      default_next_pop_creator<select_tournament_t, select_tournament_t, select_tournament_t>);
  program.next_generation();
}

// A tree of the operator ids in list order, without its literals' values.
inline tree_t tree_of(gp_program& program, std::span<const unsigned long> ids) {
  tree_t tree;
  for (const auto id : ids) {
    auto& info = program.get_operator_info(id);
    tree.get_operations().emplace_back(info.function, program.get_typesystem().get_type(info.return_type).size(),
                                       operator_id(id), program.is_static(id));
  }
  return tree;
}

// A tree from operator ids in list order; `literals` are the values of its
// static operators, in list order (each of the static operator's own type).
template <typename... Literals>
tree_t make_tree(gp_program& program, std::initializer_list<unsigned long> ids, Literals... literals) {
  tree_t tree = tree_of(program, {ids.begin(), ids.size()});
  (tree.get_values().push(literals), ...);
  return tree;
}

}  // namespace mox::gp::examples

#endif
