#include "model.h"

#include <cmath>
#include <limits>
#include <utility>

#include "errors.h"
#include "input_file.h"
#include "json_values.h"
#include "text.h"
#include "version.h"

namespace mox::sr {

nlohmann::ordered_json model_json(const model& m) {
  return {{"format", "mox-sr model"},
          {"version", 1},
          {"program_version", VERSION},
          {"target", m.target},
          {"features", m.features},
          {"ops", m.ops},
          {"tree", m.tree},
          {"intercept", m.scale.intercept},
          {"slope", m.scale.slope}};
}

model read_model(const std::string& path) { return parse_model(path, read_input(path)); }

model parse_model(const std::string& path, std::string_view text) {
  const std::string name = input_name(path);
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    throw input_error(name + ": not JSON: " + bounded(e.what()));
  }
  try {
    if (json.at("format").get<std::string>() != "mox-sr model" || integer_at<int>(json, "version") != 1)
      throw input_error(name + ": not a mox-sr model of version 1");
    model m;
    m.target = json.at("target").get<std::string>();
    m.features = json.at("features").get<std::vector<std::string>>();
    m.ops = json.at("ops").get<std::vector<std::string>>();
    m.tree = json.at("tree").get<std::string>();
    m.scale.intercept = json.at("intercept").get<double>();
    m.scale.slope = json.at("slope").get<double>();
    if (m.features.empty()) throw input_error(name + ": the model has no features");
    // Its targets lie in single precision's range, and so does a scale that
    // a fit makes.
    for (const auto& [what, value] : {std::pair{"intercept", m.scale.intercept}, std::pair{"slope", m.scale.slope}})
      if (!(std::abs(value) <= std::numeric_limits<float>::max()))
        throw input_error(name + ": the " + what + " " + shortest(value) + " is out of single precision's range");
    return m;
  } catch (const nlohmann::json::exception& e) {
    throw input_error(name + ": not a mox-sr model: " + bounded(e.what()));
  } catch (const bad_json_value& e) {
    throw input_error(name + ": not a mox-sr model: " + std::string(e.what()));
  }
}

std::string export_model(sr_program& program, const gp::tree_t& tree, const model& m,
                         const gp::export_language& language) {
  const auto text = gp::export_tree(program.program(), tree, language, program.codecs(),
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

}  // namespace mox::sr
