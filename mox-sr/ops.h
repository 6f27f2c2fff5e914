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

inline constexpr std::string_view DEFAULT_OPS = "add,sub,mul,div,sin,cos,exp,log";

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

// An engine program whose trees compute a float from a row. Its literals
// draw from [literal_min, literal_max] through this program, so only one
// sr_program may generate trees at a time.
class sr_program {
 public:
  // Registers `ops` (names from operator_names(), SLEEF's functions of
  // `accuracy`) in order, then the literal "lit", then one variable per
  // feature, named as the feature and bound to column f of the column
  // tables trees are evaluated on; the calling thread's engine starts at
  // `seed`.
  sr_program(std::vector<std::string> features, const std::vector<std::string>& ops, function_accuracy accuracy,
             std::uint64_t seed, const gp::prog_config_t& config, float literal_min, float literal_max);
  sr_program(const sr_program&) = delete;
  sr_program& operator=(const sr_program&) = delete;

  [[nodiscard]] gp::gp_program& program() noexcept { return *engine; }
  [[nodiscard]] gp::type_id value_type() const noexcept { return float_type; }
  // The accuracy of SLEEF's functions among the operators.
  [[nodiscard]] function_accuracy accuracy() const noexcept { return functions; }
  [[nodiscard]] const gp::literal_codecs& codecs() const noexcept { return *literal_texts; }

  // read()
  //
  // The tree that `text` writes in argument-order prefix form; throws
  // input_error "<what>: column N: <fault>".
  [[nodiscard]] gp::tree_t read(std::string_view text, const std::string& what);

  // The tree in argument-order prefix form.
  [[nodiscard]] std::string write(const gp::tree_t& tree);

  // Whether operator `id` is one of the feature variables, and the first
  // of them, the first feature's.
  [[nodiscard]] bool is_variable(gp::operator_id id) const noexcept { return id >= variables_from; }
  [[nodiscard]] gp::operator_id first_variable() const noexcept { return variables_from; }

  // simplify()
  //
  // The tree rewritten by gp::simplify with this program's arithmetic: the
  // same bits for every row, at most its size.
  [[nodiscard]] gp::tree_t simplify(const gp::tree_t& tree);

 private:
  gp::type_provider types;
  gp::type_id float_type;
  function_accuracy functions;
  // The names the variables refer to, and the variables, which trees call
  // by reference: neither moves once built.
  const std::vector<std::string> feature_names;
  std::deque<gp::operation_t<feature_reader, float(const row&)>> variables;
  std::unique_ptr<gp::gp_program> engine;
  std::unique_ptr<gp::literal_codecs> literal_texts;
  gp::float_arithmetic arithmetic;
  gp::operator_id variables_from = 0;
};

}  // namespace mox::sr

#endif
