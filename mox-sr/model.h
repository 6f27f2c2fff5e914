#ifndef MOX_SR_MODEL_H
#define MOX_SR_MODEL_H

// model: what predict needs of a fitted model (its features in order, the
// operators, the tree in argument-order prefix form, the scaling and the
// accuracy of SLEEF's functions), as model.json holds it; and the model in
// the export languages.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <mox/gp/tree_export.h>

#include "metrics.h"
#include "ops.h"

namespace mox::sr {

struct model {
  std::string target;
  std::vector<std::string> features;
  std::vector<std::string> ops;
  std::string tree;
  scaling scale;
  // A model.json of a build that wrote none was fitted with the precise ones.
  function_accuracy functions = function_accuracy::PRECISE;
};

// The model as model.json holds each model: its tree in prefix form and its
// scaling.
[[nodiscard]] nlohmann::ordered_json model_json(const model& m);

// Which model of a model file predict evaluates: the one the fit selected,
// the one a rule picks ("mdl", "bic", "best" or "accuracy"), or the front's
// entry of a size.
struct model_choice {
  std::optional<std::string> rule;
  std::optional<std::size_t> size;
};

// read_model()
//
// The model that `choice` names in the file at `path` (read_input; version
// 2 holds the whole front; version 1 one model, which only the default
// choice takes). Throws input_error naming the file for one that cannot be
// read, is not JSON or is not a mox-sr model (a version that is not the
// integer 1 or 2, a missing or mistyped field, no feature, an intercept or
// slope that is not finite or lies outside single precision's range), and
// for a choice it does not hold (with the sizes it holds).
[[nodiscard]] model read_model(const std::string& path, const model_choice& choice = {});

// As read_model, for the content `text` of the file `path`.
[[nodiscard]] model parse_model(const std::string& path, std::string_view text, const model_choice& choice = {});

// One entry of a model file's front: its size, its tree and scaling, and
// the training and validation RMSE that the fit measured (none where the
// file holds none, or a value that is not finite).
struct front_entry {
  std::size_t size = 0;
  std::string tree;
  scaling scale;
  std::optional<double> train_rmse;
  std::optional<double> validation_rmse;
};

// A model file whole: the selected model, the rule that selected it and the
// sizes that each rule picks, and the front (version 2; a file of version 1
// holds the selected model alone).
struct model_file {
  int version = 2;
  model selected;
  // The size of the selected model, and the rule that selected it.
  std::optional<std::size_t> size;
  std::optional<std::string> select;
  std::optional<std::size_t> mdl;
  std::optional<std::size_t> bic;
  std::optional<std::size_t> best;
  std::optional<std::size_t> accuracy;
  // By increasing size.
  std::vector<front_entry> front;
};

// parse_model_file()
//
// The whole of the model file `path`, whose content is `text`; throws
// input_error as read_model does.
[[nodiscard]] model_file parse_model_file(const std::string& path, std::string_view text);

// The built-in export languages, (name, text) in the order run.json lists
// them: infix, c, latex, python.
[[nodiscard]] const std::vector<std::pair<std::string, std::string>>& builtin_languages();

// export_model()
//
// The model, whose tree is `tree` of the operators of `table` with literals
// written by `codecs`, in `language`, with the values intercept, slope,
// target, features (comma-separated), title and sleef_ulp (the suffix of
// SLEEF's functions of the model's accuracy, u35 or u10). Throws input_error
// for a language that cannot write it.
[[nodiscard]] std::string export_model(const gp::operator_table& table, const gp::literal_codecs& codecs,
                                       const gp::tree_t& tree, const model& m, const gp::export_language& language);

// The built-in export language `name` (one of builtin_languages()); throws
// input_error for another name.
[[nodiscard]] const gp::export_language& builtin_language(const std::string& name);

// model_operators
//
// The operators of a model's trees as an operator table alone, which reads,
// evaluates and writes them with no program and no thread.
class model_operators {
 public:
  // The operators `ops` (names of operator_names(), SLEEF's functions of
  // `accuracy`) and a variable for each of `features`; throws input_error
  // naming `what` for an unknown operator.
  model_operators(const std::vector<std::string>& features, const std::vector<std::string>& ops,
                  function_accuracy accuracy, const std::string& what);

  // The tree that `text` writes in prefix form; throws input_error "<what>:
  // column N: <fault>".
  [[nodiscard]] gp::tree_t read(const std::string& text, const std::string& what) const;

  // export_model() with these operators.
  [[nodiscard]] std::string export_model(const gp::tree_t& tree, const model& m,
                                         const gp::export_language& language) const;

 private:
  sr_operators operators;
  gp::operator_table table;
};

// parse_language()
//
// The language that `text` defines; throws input_error "<what>: line N:
// <fault>", and also when it has no form for one of `ops`.
[[nodiscard]] gp::export_language parse_language(const std::string& text, const std::string& what,
                                                 const std::vector<std::string>& ops);

}  // namespace mox::sr

#endif
