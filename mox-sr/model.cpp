#include "model.h"

#include <cmath>
#include <limits>
#include <utility>

#include "errors.h"
#include "input_file.h"
#include "json_values.h"
#include "text.h"

namespace mox::sr {

nlohmann::ordered_json model_json(const model& m) {
  return {{"tree", m.tree}, {"intercept", m.scale.intercept}, {"slope", m.scale.slope}};
}

namespace {

// A fit's targets lie in single precision's range, and so does every scale
// it writes.
void read_formula(const nlohmann::json& j, model& m, const std::string& name) {
  m.tree = j.at("tree").get<std::string>();
  m.scale.intercept = j.at("intercept").get<double>();
  m.scale.slope = j.at("slope").get<double>();
  for (const auto& [what, value] : {std::pair{"intercept", m.scale.intercept}, std::pair{"slope", m.scale.slope}})
    if (!(std::abs(value) <= std::numeric_limits<float>::max()))
      throw input_error(name + ": the " + what + " " + shortest(value) + " is out of single precision's range");
}

}  // namespace

model read_model(const std::string& path, const model_choice& choice) {
  return parse_model(path, read_input(path), choice);
}

model parse_model(const std::string& path, std::string_view text, const model_choice& choice) {
  const std::string name = input_name(path);
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw input_error(name + ": not JSON: " + bounded(e.what()));
  }
  try {
    const int version = json.at("format").get<std::string>() == "mox-sr model" ? integer_at<int>(json, "version") : 0;
    if (version != 1 && version != 2) throw input_error(name + ": not a mox-sr model of version 1 or 2");
    model m;
    m.target = json.at("target").get<std::string>();
    m.features = json.at("features").get<std::vector<std::string>>();
    m.ops = json.at("ops").get<std::vector<std::string>>();
    if (m.features.empty()) throw input_error(name + ": the model has no features");
    read_formula(json, m, name);
    if (!choice.rule && !choice.size) return m;
    if (version == 1)
      throw input_error(name +
                        ": a model file of version 1 holds one model: --size and --model need one that fit "
                        "wrote with its front (version 2)");
    const std::size_t size = choice.size ? *choice.size : integer_at<std::size_t>(json, *choice.rule);
    std::string sizes;
    for (const auto& entry : json.at("front")) {
      if (integer_at<std::size_t>(entry, "size") == size) {
        read_formula(entry, m, name);
        return m;
      }
      sizes += (sizes.empty() ? "" : ", ") + std::to_string(integer_at<std::size_t>(entry, "size"));
    }
    throw input_error(name + ": no model of size " + std::to_string(size) + " (the front has sizes " + sizes + ")");
  } catch (const nlohmann::json::exception& e) {
    throw input_error(name + ": not a mox-sr model: " + bounded(e.what()));
  } catch (const bad_json_value& e) {
    throw input_error(name + ": not a mox-sr model: " + std::string(e.what()));
  }
}

std::string export_model(const gp::operator_table& table, const gp::literal_codecs& codecs, const gp::tree_t& tree,
                         const model& m, const gp::export_language& language) {
  const auto text = gp::export_tree(table, tree, language, codecs,
                                    {{"intercept", shortest(m.scale.intercept)},
                                     {"slope", shortest(m.scale.slope)},
                                     {"target", m.target},
                                     {"features", joined(m.features, ", ")},
                                     {"title", "mox-sr model of " + m.target}});
  if (!text) throw input_error("cannot write the model in " + language.name() + ": " + text.error());
  return *text;
}

gp::export_language parse_language(const std::string& text, const std::string& what,
                                   const std::vector<std::string>& ops) {
  auto language = gp::export_language::parse(text);
  if (!language) throw input_error(what + ": " + language.error());
  for (const auto& op : ops)
    if (!language->has_form(op)) throw input_error(what + ": no form for the operator " + in_quotes(op) + " of --ops");
  return std::move(*language);
}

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
  for (const auto& op : ops)
    if (!is_operator(op)) throw input_error(what + ": the model uses the unknown operator " + in_quotes(op));
  return ops;
}

}  // namespace

model_operators::model_operators(const std::vector<std::string>& features, const std::vector<std::string>& ops,
                                 const std::string& what)
    : operators(features, known_ops(ops, what), 0, 0), table(operators.types(), operators.build()) {}

gp::tree_t model_operators::read(const std::string& text, const std::string& what) const {
  return operators.read(table, text, what);
}

std::string model_operators::export_model(const gp::tree_t& tree, const model& m,
                                          const gp::export_language& language) const {
  return mox::sr::export_model(table, operators.codecs(), tree, m, language);
}

}  // namespace mox::sr
