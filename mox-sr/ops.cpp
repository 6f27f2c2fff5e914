#include "ops.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#include <mox/gp/derivatives.h>
#include <mox/gp/float_ops.h>
#include <mox/gp/sleef_ops.h>

#include "errors.h"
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
  void (*add)(builder_t&);
};

// The arithmetic is the engine's ready-made float operators; sin, cos, exp,
// log, tanh and sqrt are SLEEF's, which give the same bits on every x86-64
// processor. All have derivative rules, for literal optimisation.
const std::vector<offered_operator>& offered() {
  static const std::vector<offered_operator> operators = {
      {"add", [](builder_t& b) { b.add_operator(gp::float_ops::add); }},
      {"sub", [](builder_t& b) { b.add_operator(gp::float_ops::sub); }},
      {"mul", [](builder_t& b) { b.add_operator(gp::float_ops::mul); }},
      {"div", [](builder_t& b) { b.add_operator(gp::float_ops::div); }},
      {"sin", [](builder_t& b) { b.add_operator(gp::sleef::sin); }},
      {"cos", [](builder_t& b) { b.add_operator(gp::sleef::cos); }},
      {"exp", [](builder_t& b) { b.add_operator(gp::sleef::exp); }},
      {"log", [](builder_t& b) { b.add_operator(gp::sleef::log); }},
      {"sqrt", [](builder_t& b) { b.add_operator(gp::sleef::sqrt); }},
      {"square", [](builder_t& b) { b.add_operator(gp::float_ops::square); }},
      {"cube", [](builder_t& b) { b.add_operator(op_cube); }},
      {"tanh", [](builder_t& b) { b.add_operator(gp::sleef::tanh); }},
      {"abs", [](builder_t& b) { b.add_operator(gp::float_ops::abs); }},
      {"neg", [](builder_t& b) { b.add_operator(gp::float_ops::neg); }},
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

sr_program::sr_program(std::vector<std::string> features, const std::vector<std::string>& ops, std::uint64_t seed,
                       const gp::prog_config_t& config, float literal_min, float literal_max)
    : feature_names(std::move(features)) {
  float_type = types.register_type<float>().id();
  engine = std::make_unique<gp::gp_program>(types, seed, config);
  engine->get_random().set_seed(seed);
  literal_program = engine.get();
  literal_low = literal_min;
  literal_high = literal_max;

  builder_t builder(types);
  for (const auto& name : ops) find_operator(name)->add(builder);
  builder.add_operator(op_lit, true);
  for (std::size_t column = 0; column < feature_names.size(); ++column) {
    variables.emplace_back(feature_reader{column}, std::string_view(feature_names[column]));
    builder.add_operator(variables.back());
  }
  engine->set_operations(builder.build());
  literal_texts = std::make_unique<gp::literal_codecs>(types);
  // Literals as the engine writes them, but only finite ones read.
  auto engine_texts = std::make_shared<const gp::literal_codecs>(types);
  literal_texts->set(float_type, {[engine_texts, t = float_type](const std::byte* value, std::string& out) {
                                    engine_texts->write(t, sizeof(float), value, out);
                                  },
                                  [engine_texts, t = float_type](std::string_view text, std::byte* value) {
                                    float number = 0;
                                    if (!engine_texts->read(t, sizeof(float), text, value)) return false;
                                    std::memcpy(&number, value, sizeof(float));
                                    return std::isfinite(number);
                                  }});
}

gp::tree_t sr_program::read(std::string_view text, const std::string& what) {
  auto tree = gp::read_prefix(*engine, text, float_type, *literal_texts);
  if (tree) return std::move(*tree);
  const gp::prefix_error& error = tree.error();
  // A number that is no float literal is read as a name: say what it is.
  const std::string_view word = text.substr(error.offset, text.find_first_of(" \t\n\r()", error.offset) - error.offset);
  double number = 0;
  const auto [end, fault] = std::from_chars(word.data(), word.data() + word.size(), number);
  if (error.message.find(": unknown operator '") != std::string::npos && !word.empty() &&
      end == word.data() + word.size() && (fault == std::errc() || fault == std::errc::result_out_of_range))
    throw input_error(what + ": column " + std::to_string(error.offset + 1) + ": the literal " + in_quotes(word) +
                      (fault == std::errc() && !std::isfinite(number) ? " is not a finite number"
                                                                      : " is out of single precision's range"));
  throw input_error(what + ": " + bounded(error.message));
}

std::string sr_program::write(const gp::tree_t& tree) { return gp::write_prefix(*engine, tree, *literal_texts); }

}  // namespace mox::sr
