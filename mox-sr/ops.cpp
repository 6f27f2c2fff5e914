#include "ops.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <mox/gp/derivatives.h>
#include <mox/gp/float_ops.h>
#include <mox/gp/sleef_ops.h>

#include "errors.h"
#include "protected_ops.h"
#include "text.h"

namespace mox::sr {
namespace {

using builder_t = gp::operator_builder<row>;

// Where the literal draws from: the program generating trees and the range.
gp::gp_program* literal_program = nullptr;
float literal_low = -1;
float literal_high = 1;

const gp::operation_t op_cube([](float a) { return a * a * a; }, "cube");

void cube_partials(std::size_t n, const float* const* arguments, const float*, float* const* partials) {
  for (std::size_t i = 0; i < n; ++i) partials[0][i] = 3.0f * arguments[0][i] * arguments[0][i];
}

// The cube's derivative, for literal optimisation by dual numbers.
const gp::derivative_rule CUBE_RULES[] = {{&op_cube, &cube_partials}};
const gp::derivative_table CUBE_RULE_TABLE(CUBE_RULES);
const gp::operation_t op_lit([] { return literal_program->get_random().get_float(literal_low, literal_high); }, "lit");

struct offered_operator {
  std::string_view name;
  void (*add)(builder_t&, function_accuracy);
};

// Registers the operator of the accuracy asked for.
template <const auto& Fast, const auto& Precise>
void add_either(builder_t& b, function_accuracy accuracy) {
  if (accuracy == function_accuracy::FAST)
    b.add_operator(Fast);
  else
    b.add_operator(Precise);
}

// The arithmetic is the engine's ready-made float operators; sin, cos, exp
// and tanh are SLEEF's, which give the same bits on every x86-64 processor,
// and log and sqrt mox-sr's protected ones (protected_ops.h), sin, cos, log
// and tanh at the accuracy asked for. All have derivative rules, for literal
// optimisation.
const std::vector<offered_operator>& offered() {
  static const std::vector<offered_operator> operators = {
      {"add", [](builder_t& b, function_accuracy) { b.add_operator(gp::float_ops::add); }},
      {"sub", [](builder_t& b, function_accuracy) { b.add_operator(gp::float_ops::sub); }},
      {"mul", [](builder_t& b, function_accuracy) { b.add_operator(gp::float_ops::mul); }},
      {"div", [](builder_t& b, function_accuracy) { b.add_operator(gp::float_ops::div); }},
      {"sin", &add_either<gp::sleef::fast::sin, gp::sleef::sin>},
      {"cos", &add_either<gp::sleef::fast::cos, gp::sleef::cos>},
      {"exp", [](builder_t& b, function_accuracy) { b.add_operator(gp::sleef::exp); }},
      {"log", &add_either<fast_protected_log, protected_log>},
      {"sqrt", [](builder_t& b, function_accuracy) { b.add_operator(protected_sqrt); }},
      {"square", [](builder_t& b, function_accuracy) { b.add_operator(gp::float_ops::square); }},
      {"cube", [](builder_t& b, function_accuracy) { b.add_operator(op_cube); }},
      {"tanh", &add_either<gp::sleef::fast::tanh, gp::sleef::tanh>},
      {"abs", [](builder_t& b, function_accuracy) { b.add_operator(gp::float_ops::abs); }},
      {"neg", [](builder_t& b, function_accuracy) { b.add_operator(gp::float_ops::neg); }},
  };
  return operators;
}

const offered_operator* find_operator(std::string_view name) {
  for (const auto& op : offered())
    if (op.name == name) return &op;
  return nullptr;
}

}  // namespace

bool is_operator(std::string_view name) { return find_operator(name) != nullptr; }

std::string_view accuracy_name(function_accuracy accuracy) {
  return accuracy == function_accuracy::FAST ? "fast" : "precise";
}

std::optional<function_accuracy> accuracy_of(std::string_view name) {
  if (name == "fast") return function_accuracy::FAST;
  if (name == "precise") return function_accuracy::PRECISE;
  return std::nullopt;
}

const std::vector<std::string_view>& operator_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& op : offered()) out.push_back(op.name);
    return out;
  }();
  return names;
}

std::vector<std::string> parse_ops(std::string_view list) {
  std::vector<std::string> ops;
  for (const auto& name : split_list(list)) {
    if (!find_operator(name))
      throw input_error("unknown operator " + in_quotes(name) + " in --ops (known: " + joined(operator_names(), ",") +
                        ")");
    if (std::find(ops.begin(), ops.end(), name) == ops.end()) ops.push_back(name);
  }
  if (ops.empty()) throw input_error("--ops names no operator");
  return ops;
}

sr_program::sr_program(std::vector<std::string> features, const std::vector<std::string>& ops,
                       function_accuracy accuracy, std::uint64_t seed, const gp::prog_config_t& config,
                       float literal_min, float literal_max)
    : functions(accuracy), feature_names(std::move(features)) {
  float_type = types.register_type<float>().id();
  engine = std::make_unique<gp::gp_program>(types, seed, config);
  engine->get_random().set_seed(seed);
  literal_program = engine.get();
  literal_low = literal_min;
  literal_high = literal_max;

  builder_t builder(types);
  for (const auto& name : ops) find_operator(name)->add(builder, accuracy);
  // The operators are registered first, so that each one's id is its place
  // in `ops`.
  const auto id_of = [&ops](std::string_view name) -> std::optional<gp::operator_id> {
    const auto found = std::find(ops.begin(), ops.end(), name);
    if (found == ops.end()) return std::nullopt;
    return gp::operator_id(static_cast<unsigned long>(found - ops.begin()));
  };
  arithmetic = {id_of("add"), id_of("sub"), id_of("mul"), id_of("neg"), {}};
  for (const char* never_negative_zero : {"abs", "exp", "square", "sqrt"})
    if (const auto id = id_of(never_negative_zero)) arithmetic.never_negative_zero.push_back(*id);
  builder.add_operator(op_lit, true);
  variables_from = gp::operator_id(static_cast<unsigned long>(ops.size() + 1));
  for (std::size_t column = 0; column < feature_names.size(); ++column) {
    variables.push_back(gp::operation_t<feature_reader, float(const row&)>(feature_reader{column},
                                                                           std::string_view(feature_names[column]))
                            .with_column(column));
    builder.add_operator(variables.back());
  }
  engine->set_operations(builder.build());
  literal_texts = std::make_unique<gp::literal_codecs>(types);
}

gp::tree_t sr_program::read(std::string_view text, const std::string& what) {
  auto tree = gp::read_prefix(*engine, text, float_type, *literal_texts);
  if (!tree) throw input_error(what + ": " + tree.error().message);
  return std::move(*tree);
}

std::string sr_program::write(const gp::tree_t& tree) { return gp::write_prefix(*engine, tree, *literal_texts); }

gp::tree_t sr_program::simplify(const gp::tree_t& tree) { return gp::simplify(*engine, tree, arithmetic); }

}  // namespace mox::sr
