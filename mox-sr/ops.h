#ifndef MOX_SR_OPS_H
#define MOX_SR_OPS_H

// The operators mox-sr offers, by name, and sr_program: an engine program
// over a choice of them, a literal and one variable per feature column.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mox/gp/program.h>
#include <mox/gp/simplify.h>
#include <mox/gp/tree_io.h>

namespace mox::sr {

// The evaluation context: one data row of a table held column by column,
// its features' columns in the model's order. The batch path reads the
// columns themselves (column tables); a row serves the per-case path.
struct row {
  const float* const* columns;
  std::size_t index;
};

// Every operator that --ops can name, in the order of the help text.
[[nodiscard]] const std::vector<std::string_view>& operator_names();

// Whether `name` is one of operator_names().
[[nodiscard]] bool is_operator(std::string_view name);

// sqrt and square stand in the default set: norms, powers and means are
// common in measured laws, and building them from mul and exp costs deep trees.
inline constexpr std::string_view DEFAULT_OPS = "add,sub,mul,div,sin,cos,exp,log,sqrt,square";

// Which of SLEEF's functions sin, cos, log and tanh are: "fast", the 3.5-ULP
// ones, or "precise", the 1.0-ULP ones (exp and sqrt are the same in both).
enum class function_accuracy { FAST, PRECISE };

// The accuracy's name, and the accuracy of a name (none for another name).
[[nodiscard]] std::string_view accuracy_name(function_accuracy accuracy);
[[nodiscard]] std::optional<function_accuracy> accuracy_of(std::string_view name);

// parse_ops()
//
// The names of the comma-separated `list`, each once, in order. Throws
// input_error for an unknown name or an empty list.
[[nodiscard]] std::vector<std::string> parse_ops(std::string_view list);

// Reads feature `column` of a row; on the batch path the variable takes
// that column of the table itself.
struct feature_reader {
  std::size_t column;

  float operator()(const row& r) const { return r.columns[column][r.index]; }
};

// Draws a literal from [low, high] through the engine of the tree being
// generated.
struct literal_draw {
  float low;
  float high;

  float operator()() const { return gp::generation_random().get_float(low, high); }
};

// The operator set of mox-sr's trees: a choice of the operators, the literal
// "lit" and one variable per feature, over their value type, with the codecs
// of the literals. It owns the literal and the variables, which trees call by
// reference: it neither moves nor is copied, and outlives every table and
// program built from it. Nothing in it is shared with another operator set,
// so that several may generate trees at once on several threads.
class sr_operators {
 public:
  // Offers `ops` (names from operator_names(), SLEEF's functions of
  // `accuracy`) in order, then the literal, drawn from [literal_min,
  // literal_max], then one variable per feature, named as the feature and
  // bound to column f of the column tables trees are evaluated on.
  sr_operators(std::vector<std::string> features, std::vector<std::string> ops, function_accuracy accuracy,
               float literal_min, float literal_max);
  sr_operators(const sr_operators&) = delete;
  sr_operators& operator=(const sr_operators&) = delete;

  // The registry that the value type is registered with.
  [[nodiscard]] gp::type_provider& types() noexcept { return registry; }
  [[nodiscard]] gp::type_id value_type() const noexcept { return float_type; }
  [[nodiscard]] const gp::literal_codecs& codecs() const noexcept { return literal_texts; }
  // The accuracy of SLEEF's functions among the operators.
  [[nodiscard]] function_accuracy accuracy() const noexcept { return functions; }

  // The tables of the operators, for an operator table or a program.
  [[nodiscard]] gp::operator_storage build();

  // read()
  //
  // The tree that `text` writes in argument-order prefix form, of the
  // operators of `table` (built from this set); throws input_error "<what>:
  // column N: <fault>".
  [[nodiscard]] gp::tree_t read(const gp::operator_table& table, std::string_view text, const std::string& what) const;

  // The tree, of the operators of `table`, in argument-order prefix form.
  [[nodiscard]] std::string write(const gp::operator_table& table, const gp::tree_t& tree) const;

  // Whether operator `id` is one of the feature variables, and the first
  // of them, the first feature's.
  [[nodiscard]] bool is_variable(gp::operator_id id) const noexcept { return id >= variables_from; }
  [[nodiscard]] gp::operator_id first_variable() const noexcept { return variables_from; }
  // Whether operator `id` is the literal.
  [[nodiscard]] bool is_literal(gp::operator_id id) const noexcept { return id == literal_at; }

  // The operators among them that gp::simplify may rewrite with.
  [[nodiscard]] const gp::float_arithmetic& arithmetic() const noexcept { return algebra; }

 private:
  gp::type_provider registry;
  gp::type_id float_type;
  const std::vector<std::string> feature_names;
  const std::vector<std::string> offered_ops;
  function_accuracy functions;
  const gp::operation_t<literal_draw, float()> literal;
  std::deque<gp::operation_t<feature_reader, float(const row&)>> variables;
  gp::literal_codecs literal_texts;
  gp::float_arithmetic algebra;
  gp::operator_id literal_at = 0;
  gp::operator_id variables_from = 0;
};

// The state of the random engine that a fit of `seed` starts from: the seed
// itself, but for 0, which as a state would draw the same value forever, and
// starts from ZERO_SEED_STATE instead (as gp::derive_stream does).
inline constexpr std::uint64_t ZERO_SEED_STATE = 0x9e3779b97f4a7c15ull;
[[nodiscard]] std::uint64_t engine_state(std::uint64_t seed) noexcept;

// An engine program over an sr_operators. It seeds the calling thread's
// engine, which every program on a thread shares: a fit runs on the thread
// that built its sr_program, one fit at a time on a thread (or each inside a
// gp::engine_scope of its own engine).
class sr_program {
 public:
  // The program over sr_operators(features, ops, accuracy, literal_min,
  // literal_max); the calling thread's engine starts at engine_state(seed).
  sr_program(std::vector<std::string> features, const std::vector<std::string>& ops, function_accuracy accuracy,
             std::uint64_t seed, const gp::prog_config_t& config, float literal_min, float literal_max);
  sr_program(const sr_program&) = delete;
  sr_program& operator=(const sr_program&) = delete;

  [[nodiscard]] gp::gp_program& program() noexcept { return *engine; }
  [[nodiscard]] gp::type_id value_type() const noexcept { return set.value_type(); }
  [[nodiscard]] const gp::literal_codecs& codecs() const noexcept { return set.codecs(); }
  [[nodiscard]] function_accuracy accuracy() const noexcept { return set.accuracy(); }

  // sr_operators::read() with the program's operator table.
  [[nodiscard]] gp::tree_t read(std::string_view text, const std::string& what);

  // The tree in argument-order prefix form.
  [[nodiscard]] std::string write(const gp::tree_t& tree);

  // sr_operators::is_variable() and first_variable().
  [[nodiscard]] bool is_variable(gp::operator_id id) const noexcept { return set.is_variable(id); }
  [[nodiscard]] gp::operator_id first_variable() const noexcept { return set.first_variable(); }
  // sr_operators::is_literal().
  [[nodiscard]] bool is_literal(gp::operator_id id) const noexcept { return set.is_literal(id); }

  // simplify()
  //
  // The tree rewritten by gp::simplify with this program's arithmetic: the
  // same bits for every row, at most its size.
  [[nodiscard]] gp::tree_t simplify(const gp::tree_t& tree);
  // gp::is_simplified() with this program's arithmetic: whether simplify()
  // gives the tree back as it is.
  [[nodiscard]] bool is_simplified(const gp::tree_t& tree);

 private:
  sr_operators set;
  std::unique_ptr<gp::gp_program> engine;
};

}  // namespace mox::sr

#endif
