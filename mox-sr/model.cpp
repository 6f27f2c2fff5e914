#include "model.h"

#include <fstream>
#include <sstream>

#include "errors.h"
#include "text.h"

namespace mox::sr {

nlohmann::ordered_json model_json(const model& m) {
  return {{"format", "mox-sr model"},
          {"version", 1},
          {"target", m.target},
          {"features", m.features},
          {"ops", m.ops},
          {"functions", accuracy_name(m.functions)},
          {"tree", m.tree},
          {"intercept", m.scale.intercept},
          {"slope", m.scale.slope}};
}

model read_model(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw input_error(path + ": cannot open the model");
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    throw input_error(path + ": not JSON: " + e.what());
  }
  try {
    if (json.at("format").get<std::string>() != "mox-sr model" || json.at("version").get<int>() != 1)
      throw input_error(path + ": not a mox-sr model of version 1");
    model m;
    m.target = json.at("target").get<std::string>();
    m.features = json.at("features").get<std::vector<std::string>>();
    m.ops = json.at("ops").get<std::vector<std::string>>();
    m.tree = json.at("tree").get<std::string>();
    m.scale.intercept = json.at("intercept").get<double>();
    m.scale.slope = json.at("slope").get<double>();
    if (json.contains("functions")) {
      const auto functions = accuracy_of(json.at("functions").get<std::string>());
      if (!functions) throw input_error(path + ": \"functions\" is neither \"fast\" nor \"precise\"");
      m.functions = *functions;
    }
    if (m.features.empty()) throw input_error(path + ": the model has no features");
    return m;
  } catch (const nlohmann::json::exception& e) {
    throw input_error(path + ": not a mox-sr model: " + e.what());
  }
}

std::string export_model(sr_program& program, const gp::tree_t& tree, const model& m,
                         const gp::export_language& language) {
  const auto text = gp::export_tree(program.program(), tree, language, program.codecs(),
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
  for (const auto& op : ops)
    if (!language->has_form(op)) throw input_error(what + ": no form for the operator " + in_quotes(op) + " of --ops");
  return std::move(*language);
}

}  // namespace mox::sr
