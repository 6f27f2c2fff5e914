#include "model.h"

#include <fstream>
#include <sstream>

#include "errors.h"
#include "text.h"

namespace mox::sr {

nlohmann::ordered_json model_json(const model& m) {
  return {{"tree", m.tree}, {"intercept", m.scale.intercept}, {"slope", m.scale.slope}};
}

namespace {

void read_formula(const nlohmann::json& j, model& m) {
  m.tree = j.at("tree").get<std::string>();
  m.scale.intercept = j.at("intercept").get<double>();
  m.scale.slope = j.at("slope").get<double>();
}

}  // namespace

model read_model(const std::string& path, const model_choice& choice) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw input_error(path + ": cannot open the model");
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    throw input_error(path + ": not JSON: " + e.what());
  }
  try {
    const int version = json.at("format").get<std::string>() == "mox-sr model" ? json.at("version").get<int>() : 0;
    if (version != 1 && version != 2) throw input_error(path + ": not a mox-sr model of version 1 or 2");
    model m;
    m.target = json.at("target").get<std::string>();
    m.features = json.at("features").get<std::vector<std::string>>();
    m.ops = json.at("ops").get<std::vector<std::string>>();
    if (json.contains("functions")) {
      const auto functions = accuracy_of(json.at("functions").get<std::string>());
      if (!functions) throw input_error(path + ": \"functions\" is neither \"fast\" nor \"precise\"");
      m.functions = *functions;
    }
    if (m.features.empty()) throw input_error(path + ": the model has no features");
    read_formula(json, m);
    if (!choice.rule && !choice.size) return m;
    if (version == 1)
      throw input_error(path +
                        ": a model file of version 1 holds one model: --size and --model need one that fit "
                        "wrote with its front (version 2)");
    const std::size_t size = choice.size ? *choice.size : json.at(*choice.rule).get<std::size_t>();
    std::string sizes;
    for (const auto& entry : json.at("front")) {
      if (entry.at("size").get<std::size_t>() == size) {
        read_formula(entry, m);
        return m;
      }
      sizes += (sizes.empty() ? "" : ", ") + std::to_string(entry.at("size").get<std::size_t>());
    }
    throw input_error(path + ": no model of size " + std::to_string(size) + " (the front has sizes " + sizes + ")");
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
