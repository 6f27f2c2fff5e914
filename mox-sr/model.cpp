/*
 * Reads model files, picks the model asked for and writes a model's formula in an export language.
 * Text goes through parse_model_file, which checks the JSON and fills a model_file; parse_model
 * then keeps the selected model or swaps in the formula of a front entry. The tree is still prefix
 * text at that point: model_operators builds an operator table from the model's features and
 * operators, reads the tree against it and hands both to export_model. Built-in languages are
 * parsed on first use and kept.
 */
#include "model.h"

#include <cmath>
#include <limits>
#include <utility>

#include "errors.h"
#include "input_file.h"
#include "json_values.h"
#include "text.h"

namespace mox::sr {

// These are the keys that read_formula reads back. ordered_json keeps them in this order, where
// plain nlohmann::json would sort them by name.
nlohmann::ordered_json model_json(const model& m) {
  return {{"tree", m.tree}, {"intercept", m.scale.intercept}, {"slope", m.scale.slope}};
}

namespace {

// A fit's targets lie in single precision's range, and so does every scale
// it writes.
void read_formula(const nlohmann::json& j, std::string& tree, scaling& scale, const std::string& name) {
  tree = j.at("tree").get<std::string>();
  scale.intercept = j.at("intercept").get<double>();
  scale.slope = j.at("slope").get<double>();
  // The test is negated so that a NaN, for which <= is false, is refused along with the
  // infinities. The limit is float's largest value, about 3.4e38, although the fields are doubles:
  // 1e39 is a valid double and is still refused.
  for (const auto& [what, value] : {std::pair{"intercept", scale.intercept}, std::pair{"slope", scale.slope}})
    if (!(std::abs(value) <= std::numeric_limits<float>::max()))
      throw input_error(name + ": the " + what + " " + shortest(value) + " is out of single precision's range");
}

// The RMSE at `key`: none where it is missing or null (not finite).
std::optional<double> measure_at(const nlohmann::json& j, const char* key) {
  // JSON has no NaN or infinity, and nlohmann::json writes such a double as null, hence a null
  // counts as no measure.
  const auto found = j.find(key);
  if (found == j.end() || found->is_null()) return std::nullopt;
  return found->get<double>();
}

template <typename T>
std::optional<T> optional_integer(const nlohmann::json& j, const char* key) {
  // A missing key gives none, but a key that holds null goes on to integer_at, unlike in
  // measure_at.
  if (!j.contains(key)) return std::nullopt;
  return integer_at<T>(j, key);
}

}  // namespace

model read_model(const std::string& path, const model_choice& choice) {
  return parse_model(path, read_input(path), choice);
}

// Parsing and interpretation have separate try blocks, so that a syntax error is reported as "not
// JSON" and a missing or mistyped field as "not a mox-sr model". A fault in one front entry
// rejects the whole file, even when the caller wants just the selected model.
model_file parse_model_file(const std::string& path, std::string_view text) {
  const std::string name = input_name(path);
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw input_error(name + ": not JSON: " + bounded(e.what()));
  }
  try {
    model_file file;
    // Another format string gives version 0, which the next check refuses like an unknown version,
    // without reading the version field. A missing format throws from at() instead.
    file.version = json.at("format").get<std::string>() == "mox-sr model" ? integer_at<int>(json, "version") : 0;
    if (file.version != 1 && file.version != 2) throw input_error(name + ": not a mox-sr model of version 1 or 2");
    model& m = file.selected;
    m.target = json.at("target").get<std::string>();
    m.features = json.at("features").get<std::vector<std::string>>();
    m.ops = json.at("ops").get<std::vector<std::string>>();
    if (json.contains("functions")) {
      const auto functions = accuracy_of(json.at("functions").get<std::string>());
      if (!functions) throw input_error(name + ": \"functions\" is neither \"fast\" nor \"precise\"");
      m.functions = *functions;
    }
    if (m.features.empty()) throw input_error(name + ": the model has no features");
    read_formula(json, m.tree, m.scale, name);
    // For version 1 the rule, the sizes and the front stay empty even if the text has such keys.
    if (file.version == 1) return file;
    if (json.contains("select")) file.select = json.at("select").get<std::string>();
    file.size = optional_integer<std::size_t>(json, "size");
    file.mdl = optional_integer<std::size_t>(json, "mdl");
    file.bic = optional_integer<std::size_t>(json, "bic");
    file.best = optional_integer<std::size_t>(json, "best");
    file.accuracy = optional_integer<std::size_t>(json, "accuracy");
    if (json.contains("front"))
      for (const auto& entry : json.at("front")) {
        // An entry carries its own formula and errors; the target, features, operators and
        // accuracy are those of the selected model. The size is required, the two RMSEs are not.
        front_entry e;
        e.size = integer_at<std::size_t>(entry, "size");
        read_formula(entry, e.tree, e.scale, name);
        e.train_rmse = measure_at(entry, "train_rmse");
        e.validation_rmse = measure_at(entry, "validation_rmse");
        file.front.push_back(std::move(e));
      }
    return file;
  } catch (const nlohmann::json::exception& e) {
    throw input_error(name + ": not a mox-sr model: " + bounded(e.what()));
  } catch (const bad_json_value& e) {
    throw input_error(name + ": not a mox-sr model: " + std::string(e.what()));
  }
}

// Starts from a copy of the selected model and, for a choice, replaces its formula. A rule is
// first turned into a size, which is then looked up in the front; when both are given, the size
// wins.
model parse_model(const std::string& path, std::string_view text, const model_choice& choice) {
  const model_file file = parse_model_file(path, text);
  model m = file.selected;
  if (!choice.rule && !choice.size) return m;
  const std::string name = input_name(path);
  if (file.version == 1)
    throw input_error(name +
                      ": a model file of version 1 holds one model: --size and --model need one that fit "
                      "wrote with its front (version 2)");
  // The early return has ruled out that both are empty, and choice.size is tested first, so
  // *choice.rule is read only when it holds a value. A rule other than the three compared here
  // falls to the accuracy size.
  const std::optional<std::size_t> size = choice.size              ? choice.size
                                          : *choice.rule == "mdl"  ? file.mdl
                                          : *choice.rule == "bic"  ? file.bic
                                          : *choice.rule == "best" ? file.best
                                                                   : file.accuracy;
  // Files written before the "mdl" and "bic" rules name no entry for them.
  if (!size && (*choice.rule == "mdl" || *choice.rule == "bic"))
    throw input_error(name + ": written before --select " + *choice.rule + ", it names no model for \"" + *choice.rule +
                      "\"; --size N evaluates an entry of its front");
  if (!size) throw input_error(name + ": not a mox-sr model: it names no size for \"" + *choice.rule + "\"");
  // The sizes passed over are gathered for the error alone: with a front of sizes 1, 3 and 7 and a
  // wanted size of 4, it lists "1, 3, 7".
  std::string sizes;
  for (const auto& entry : file.front) {
    if (entry.size == *size) {
      m.tree = entry.tree;
      m.scale = entry.scale;
      return m;
    }
    sizes += (sizes.empty() ? "" : ", ") + std::to_string(entry.size);
  }
  throw input_error(name + ": no model of size " + std::to_string(*size) + " (the front has sizes " + sizes + ")");
}

std::string export_model(const gp::operator_table& table, const gp::literal_codecs& codecs, const gp::tree_t& tree,
                         const model& m, const gp::export_language& language) {
  // The tree is the unscaled formula; the intercept and slope travel beside it as text, for the
  // language to place.
  const auto text = gp::export_tree(table, tree, language, codecs,
                                    {{"intercept", shortest(m.scale.intercept)},
                                     {"slope", shortest(m.scale.slope)},
                                     {"target", m.target},
                                     {"features", joined(m.features, ", ")},
                                     {"title", "mox-sr model of " + m.target},
                                     {"sleef_ulp", m.functions == function_accuracy::FAST ? "u35" : "u10"}});
  if (!text) throw input_error("cannot write the model in " + language.name() + ": " + text.error());
  return *text;
}

gp::export_language parse_language(const std::string& text, const std::string& what,
                                   const std::vector<std::string>& ops) {
  auto language = gp::export_language::parse(text);
  if (!language) throw input_error(what + ": " + language.error());
  // An operator without a form fails here, before a tree is written, even if no later tree uses
  // it. An empty `ops` skips the check, as builtin_language does.
  for (const auto& op : ops)
    if (!language->has_form(op)) throw input_error(what + ": no form for the operator " + in_quotes(op) + " of --ops");
  return std::move(*language);
}

// The languages live in a function-local static, which C++ initialises once even with several
// threads, so the returned reference outlasts the call. If a built-in text fails to parse, the
// exception leaves the static uninitialised and the next call tries again.
const gp::export_language& builtin_language(const std::string& name) {
  static const std::vector<std::pair<std::string, gp::export_language>> languages = [] {
    std::vector<std::pair<std::string, gp::export_language>> parsed;
    for (const auto& [language, text] : builtin_languages())
      parsed.emplace_back(language, parse_language(text, language, {}));
    return parsed;
  }();
  for (const auto& [language, parsed] : languages)
    if (language == name) return parsed;
  std::vector<std::string> names;
  for (const auto& [language, parsed] : languages) names.push_back(language);
  throw input_error("no export language " + in_quotes(name) + " (mox-sr writes " + joined(names, ", ") + ")");
}

namespace {

// `ops`, after a check that each is an operator of mox-sr's.
const std::vector<std::string>& known_ops(const std::vector<std::string>& ops, const std::string& what) {
  // Returning the list lets this check run inside the constructor's initialiser, ahead of
  // sr_operators, whose build() dereferences find_operator's result without a test.
  for (const auto& op : ops)
    if (!is_operator(op)) throw input_error(what + ": the model uses the unknown operator " + in_quotes(op));
  return ops;
}

}  // namespace

// `operators` is declared before `table` and so is constructed first, which `table` needs for its
// types and its build(). The zeros are the range for drawn literals; here literals come from the
// text that read() parses.
model_operators::model_operators(const std::vector<std::string>& features, const std::vector<std::string>& ops,
                                 function_accuracy accuracy, const std::string& what)
    : operators(features, known_ops(ops, what), accuracy, 0, 0), table(operators.types(), operators.build()) {}

gp::tree_t model_operators::read(const std::string& text, const std::string& what) const {
  return operators.read(table, text, what);
}

// `tree` must use this table's operator ids, as one from read() does. An id follows from an
// operator's place in the list, so the same operators in another order give other ids.
std::string model_operators::export_model(const gp::tree_t& tree, const model& m,
                                          const gp::export_language& language) const {
  return mox::sr::export_model(table, operators.codecs(), tree, m, language);
}

}  // namespace mox::sr
