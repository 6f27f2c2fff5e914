#ifndef MOX_SR_MODEL_H
#define MOX_SR_MODEL_H

// model: what predict needs of a fitted model (its features in order, the
// operators, the tree in argument-order prefix form and the scaling), as
// model.json holds it; and the model in the export languages.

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
};

// The model as model.json holds it.
[[nodiscard]] nlohmann::ordered_json model_json(const model& m);

// read_model()
//
// The model in the file at `path` (read_input). Throws input_error naming
// the file for one that cannot be read, is not JSON or is not a mox-sr model
// (a version that is not the integer 1, a missing or mistyped field, no
// feature, an intercept or slope that is not finite or lies outside single
// precision's range).
[[nodiscard]] model read_model(const std::string& path);

// As read_model, for the content `text` of the file `path`.
[[nodiscard]] model parse_model(const std::string& path, std::string_view text);

// The built-in export languages, (name, text) in the order run.json lists
// them: infix, c, latex, python.
[[nodiscard]] const std::vector<std::pair<std::string, std::string>>& builtin_languages();

// export_model()
//
// The model, whose tree is `tree` in `program`, written in `language`, with
// the values intercept, slope, target, features (comma-separated) and title.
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
