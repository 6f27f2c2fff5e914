/*
 * Defines the operators a formula may use and ties them to the engine. One table of names and
 * adding functions serves to check names, to list the known ones and to register the chosen ones.
 * The sr_operators constructor works out the ids of the operators, the literal and the variables,
 * and build() must register them in that same order for the ids to hold. sr_program pairs such a
 * set with an engine and passes that engine's operator table to reading, writing and simplifying,
 * so that trees and table agree.
 */
#include "ops.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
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

// The result overflows to infinity once |a| passes about 7e12, well before a itself leaves float's
// range.
const gp::operation_t op_cube([](float a) { return a * a * a; }, "cube");

// Fills the partial derivative by the one argument, 3a², for n values at once: a = 2 gives 12. The
// unnamed parameter is not needed, as the slope is computed from the argument alone.
void cube_partials(std::size_t n, const float* const* arguments, const float*, float* const* partials) {
  for (std::size_t i = 0; i < n; ++i) partials[0][i] = 3.0f * arguments[0][i] * arguments[0][i];
}

// The cube's derivative, for literal optimisation by dual numbers.
const gp::derivative_rule CUBE_RULES[] = {{&op_cube, &cube_partials}};
// Objects at namespace scope in one source file are initialised in order of definition, so op_cube
// and its rule must stay above this table.
const gp::derivative_table CUBE_RULE_TABLE(CUBE_RULES);

// A plain function pointer suffices because the lambdas in the table capture nothing. Operators
// with a single version ignore the accuracy; the others go through add_either.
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
  // The order here is the order of operator_names() and of the list in parse_ops's error. It does
  // not set operator ids, which follow the caller's list.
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

// The pointer refers into the static table and stays valid after the call; null means an unknown
// name. Names must match exactly, case included.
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

// The inverse of accuracy_name. Another spelling gives none rather than an exception, so that the
// caller can word the error, as parse_model_file does.
std::optional<function_accuracy> accuracy_of(std::string_view name) {
  if (name == "fast") return function_accuracy::FAST;
  if (name == "precise") return function_accuracy::PRECISE;
  return std::nullopt;
}

const std::vector<std::string_view>& operator_names() {
  // The views point at the string literals of the operator table, so they stay valid without
  // copies of the text.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& op : offered()) out.push_back(op.name);
    return out;
  }();
  return names;
}

// Keeps the first of repeated names and the order given: "add,mul,add" yields add, mul. The order
// matters later, since sr_operators takes an operator's place in this list as its id, and a
// repeated name would be registered twice.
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

// The parameters are moved into the members, so the body must read feature_names and offered_ops,
// never the emptied parameters.
sr_operators::sr_operators(std::vector<std::string> features, std::vector<std::string> ops, function_accuracy accuracy,
                           float literal_min, float literal_max)
    : float_type(registry.register_type<float>().id()),
      feature_names(std::move(features)),
      offered_ops(std::move(ops)),
      functions(accuracy),
      literal(literal_draw{literal_min, literal_max}, "lit"),
      literal_texts(registry) {
  for (std::size_t column = 0; column < feature_names.size(); ++column)
    variables.push_back(gp::operation_t<feature_reader, float(const row&)>(feature_reader{column},
                                                                           std::string_view(feature_names[column]))
                            .with_column(column));
  // build() registers the offered operators first, so that each one's id is
  // its place in `offered_ops`, then the literal, then the variables.
  const auto id_of = [this](std::string_view name) -> std::optional<gp::operator_id> {
    // An operator that was not offered has no id, and the algebra below then holds none for it.
    const auto found = std::find(offered_ops.begin(), offered_ops.end(), name);
    if (found == offered_ops.end()) return std::nullopt;
    return gp::operator_id(static_cast<unsigned long>(found - offered_ops.begin()));
  };
  algebra = {id_of("add"), id_of("sub"), id_of("mul"), id_of("neg"), {}};
  for (const char* never_negative_zero : {"abs", "exp", "square", "sqrt"})
    if (const auto id = id_of(never_negative_zero)) algebra.never_negative_zero.push_back(*id);
  // With add, mul and sin offered, their ids are 0, 1 and 2, the literal's is 3 and the first
  // variable's is 4. A change to the order in build() must be matched here.
  literal_at = gp::operator_id(static_cast<unsigned long>(offered_ops.size()));
  variables_from = gp::operator_id(static_cast<unsigned long>(offered_ops.size() + 1));
  // Literals as the engine writes them, but only finite ones read.
  auto engine_texts = std::make_shared<const gp::literal_codecs>(registry);
  // Both functions share ownership of the engine's codecs through the captured pointer, which
  // keeps the codecs alive after this constructor returns. Writing passes straight through;
  // reading adds the test for a finite value.
  literal_texts.set(float_type, {[engine_texts, t = float_type](const std::byte* value, std::string& out) {
                                   engine_texts->write(t, sizeof(float), value, out);
                                 },
                                 [engine_texts, t = float_type](std::string_view text, std::byte* value) {
                                   float number = 0;
                                   if (!engine_texts->read(t, sizeof(float), text, value)) return false;
                                   // The value arrives as raw bytes, so it is copied into a float
                                   // before the test. The bytes are already written by then: after
                                   // a false result the caller must not use them.
                                   std::memcpy(&number, value, sizeof(float));
                                   return std::isfinite(number);
                                 }});
}

// The names must have been checked beforehand, by parse_ops or known_ops, because find_operator's
// result is dereferenced untested. The registration order is what gives the constructor's ids
// their meaning.
gp::operator_storage sr_operators::build() {
  builder_t builder(registry);
  for (const auto& name : offered_ops) find_operator(name)->add(builder, functions);
  builder.add_operator(literal, true);
  for (const auto& variable : variables) builder.add_operator(variable);
  return builder.build();
}

// A failed read is examined again to give numbers a better message than an unknown operator. Other
// faults keep the engine's own message, shortened by bounded().
gp::tree_t sr_operators::read(const gp::operator_table& table, std::string_view text, const std::string& what) const {
  auto tree = gp::read_prefix(table, text, float_type, literal_texts);
  if (tree) return std::move(*tree);
  const gp::prefix_error& error = tree.error();
  // A number that is no float literal is read as a name: say what it is.
  const std::string_view word = text.substr(error.offset, text.find_first_of(" \t\n\r()", error.offset) - error.offset);
  double number = 0;
  const auto [end, fault] = std::from_chars(word.data(), word.data() + word.size(), number);
  // The whole word must parse as a number, so "1x" stays an unknown name. "1e39" fits a double but
  // no float, and "1e999" overflows even a double: both are reported as out of range. "inf" parses
  // without a fault and is reported as not finite.
  if (error.message.find(": unknown operator '") != std::string::npos && !word.empty() &&
      end == word.data() + word.size() && (fault == std::errc() || fault == std::errc::result_out_of_range))
    throw input_error(what + ": column " + std::to_string(error.offset + 1) + ": the literal " + in_quotes(word) +
                      (fault == std::errc() && !std::isfinite(number) ? " is not a finite number"
                                                                      : " is out of single precision's range"));
  throw input_error(what + ": " + bounded(error.message));
}

// Uses the same literal codecs as read(), so literals are written in the form it reads.
std::string sr_operators::write(const gp::operator_table& table, const gp::tree_t& tree) const {
  return gp::write_prefix(table, tree, literal_texts);
}

std::uint64_t engine_state(std::uint64_t seed) noexcept {
  // 0 is murmur64's fixed point, from which every draw would be the same.
  return seed != 0 ? seed : ZERO_SEED_STATE;
}

// The engine is built from the set's types and so needs the set constructed first. The generator
// is then seeded again through engine_state, which replaces a seed of 0, before the operators are
// handed over.
sr_program::sr_program(std::vector<std::string> features, const std::vector<std::string>& ops,
                       function_accuracy accuracy, std::uint64_t seed, const gp::prog_config_t& config,
                       float literal_min, float literal_max)
    : set(std::move(features), ops, accuracy, literal_min, literal_max),
      engine(std::make_unique<gp::gp_program>(set.types(), seed, config)) {
  engine->get_random().set_seed(engine_state(seed));
  engine->set_operations(set.build());
}

// Reads against the engine's own table, filled from set.build(), so the ids in the tree are those
// the engine uses.
gp::tree_t sr_program::read(std::string_view text, const std::string& what) {
  return set.read(engine->operators(), text, what);
}

std::string sr_program::write(const gp::tree_t& tree) { return set.write(engine->operators(), tree); }

gp::tree_t sr_program::simplify(const gp::tree_t& tree) {
  return gp::simplify(engine->operators(), tree, set.arithmetic());
}

// Asks with the same table and arithmetic as simplify(), so both judge a tree by the same rules.
bool sr_program::is_simplified(const gp::tree_t& tree) {
  return gp::is_simplified(engine->operators(), tree, set.arithmetic());
}

}  // namespace mox::sr
