#ifndef MOX_SR_MODEL_H
#define MOX_SR_MODEL_H

// model: what predict needs of a fitted model (its features in order, the
// operators, the tree in argument-order prefix form, the scaling and the
// accuracy of SLEEF's functions), as model.json holds it; and the model in
// the export languages.

#include <cstddef>
#include <optional>
#include <string>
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
// the one a rule picks ("best" or "accuracy"), or the front's entry of a
// size.
struct model_choice {
  std::optional<std::string> rule;
  std::optional<std::size_t> size;
};

// read_model()
//
// The model that `choice` names in the file at `path` (version 2 holds the
// whole front; version 1 one model, which only the default choice takes).
// Throws input_error naming the file for one that cannot be read, is not
// JSON or is not a mox-sr model, and for a choice it does not hold (with the
// sizes it holds).
[[nodiscard]] model read_model(const std::string& path, const model_choice& choice = {});

// The built-in export languages, (name, text) in the order run.json lists
// them: infix, c, latex, python.
[[nodiscard]] const std::vector<std::pair<std::string, std::string>>& builtin_languages();

// export_model()
//
// The model, whose tree is `tree` in `program`, written in `language`, with
// the values intercept, slope, target, features (comma-separated), title and
// sleef_ulp (the suffix of SLEEF's functions of its accuracy, u35 or u10).
// Throws input_error for a language that cannot write it.
[[nodiscard]] std::string export_model(sr_program& program, const gp::tree_t& tree, const model& m,
                                       const gp::export_language& language);

// parse_language()
//
// The language that `text` defines; throws input_error "<what>: line N:
// <fault>", and also when it has no form for one of `ops`.
[[nodiscard]] gp::export_language parse_language(const std::string& text, const std::string& what,
                                                 const std::vector<std::string>& ops);

}  // namespace mox::sr

#endif
