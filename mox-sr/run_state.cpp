#include "run_state.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "errors.h"
#include "report.h"
#include "text.h"

namespace mox::sr {
namespace {

using json = nlohmann::ordered_json;

// The settings that a resumed fit may change: how long it runs, on how many
// threads, which model it hands over and what it writes.
constexpr const char* FREE_SETTINGS[] = {"generations",     "time_limit",       "out",    "plot",  "export_template",
                                         "checkpoint",      "checkpoint_every", "resume", "quiet", "select",
                                         "select_tolerance"};

json shaping_settings(const fit_config& config) {
  json settings = config_json(config);
  for (const char* name : FREE_SETTINGS) settings.erase(name);
  return settings;
}

json fitness_json(const gp::fitness_t& f) {
  return {{"raw", f.raw_fitness},
          {"standardized", f.standardized_fitness},
          {"adjusted", f.adjusted_fitness},
          {"hits", f.hits}};
}

gp::fitness_t fitness_from(const json& j) {
  gp::fitness_t f;
  f.raw_fitness = j.at("raw").get<double>();
  f.standardized_fitness = j.at("standardized").get<double>();
  f.adjusted_fitness = j.at("adjusted").get<double>();
  f.hits = j.at("hits").get<std::int64_t>();
  return f;
}

json individual_json(sr_program& sr, const gp::individual& ind) {
  return {{"tree", sr.write(ind.tree)}, {"fitness", fitness_json(ind.fitness)}};
}

gp::individual individual_from(sr_program& sr, const json& j, const std::string& file) {
  gp::individual ind(sr.read(j.at("tree").get<std::string>(), file));
  ind.fitness = fitness_from(j.at("fitness"));
  return ind;
}

// A measure that may be missing or not finite: null, or its shortest text.
json optional_json(const std::optional<double>& value) { return value ? json(shortest(*value)) : json(nullptr); }

std::optional<double> optional_from(const json& j) {
  if (j.is_null()) return std::nullopt;
  return std::strtod(j.get<std::string>().c_str(), nullptr);
}

json record_json(const generation_record& r) {
  return {r.generation,
          r.best_rmse,
          r.best_r2,
          r.best_fitness,
          r.mean_fitness,
          r.best_size,
          r.mean_size,
          r.evaluations_per_second,
          r.elapsed_seconds,
          optional_json(r.best_validation_rmse),
          optional_json(r.best_test_rmse)};
}

generation_record record_from(const json& j) {
  generation_record r;
  r.generation = j.at(0).get<std::size_t>();
  r.best_rmse = j.at(1).get<double>();
  r.best_r2 = j.at(2).get<double>();
  r.best_fitness = j.at(3).get<double>();
  r.mean_fitness = j.at(4).get<double>();
  r.best_size = j.at(5).get<std::size_t>();
  r.mean_size = j.at(6).get<double>();
  r.evaluations_per_second = j.at(7).get<double>();
  r.elapsed_seconds = j.at(8).get<double>();
  r.best_validation_rmse = optional_from(j.at(9));
  r.best_test_rmse = optional_from(j.at(10));
  return r;
}

}  // namespace

std::vector<std::byte> encode_state(const fit_config& config, sr_program& sr, const run_state& state,
                                    const gp::pareto_archive_t& archive) {
  json generations = json::array();
  for (const auto& r : state.generations) generations.push_back(record_json(r));
  json entries = json::array();
  for (const auto& e : archive.entries()) {
    json entry = individual_json(sr, e.ind);
    entry["generation"] = e.generation;
    entries.push_back(std::move(entry));
  }
  const json j = {{"settings", shaping_settings(config)},
                  {"generations", std::move(generations)},
                  {"evaluations", state.evaluations},
                  {"literal_evaluations", state.literal_evaluations},
                  {"seconds", state.seconds},
                  {"archive", std::move(entries)}};
  const std::string text = j.dump();
  std::vector<std::byte> bytes(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<std::byte>(text[i]);
  return bytes;
}

run_state decode_state(std::span<const std::byte> bytes, const fit_config& config, sr_program& sr,
                       gp::pareto_archive_t& archive, const std::string& file) {
  const std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("settings"))
    throw input_error(file + ": not a checkpoint of mox-sr fit");
  const json& saved = j.at("settings");
  const json own = shaping_settings(config);
  for (const auto& [name, value] : own.items())
    if (const auto found = saved.find(name); found == saved.end() || *found != value)
      throw input_error(file + ": made with another " + name + " (" +
                        (found != saved.end() ? found->dump() : std::string("none")) + " in the checkpoint, " +
                        value.dump() + " now)");
  try {
    run_state state;
    for (const auto& r : j.at("generations")) state.generations.push_back(record_from(r));
    state.evaluations = j.at("evaluations").get<std::size_t>();
    state.literal_evaluations = j.at("literal_evaluations").get<std::uint64_t>();
    state.seconds = j.at("seconds").get<double>();
    // One at a time, so that every entry stays with its own generation; none
    // dominates another, so each is added.
    for (const auto& e : j.at("archive")) {
      gp::population_t one;
      one.get_individuals().push_back(individual_from(sr, e, file));
      archive.update(one, e.at("generation").get<std::uint64_t>());
    }
    return state;
  } catch (const json::exception& e) {
    throw input_error(file + ": a damaged checkpoint of mox-sr fit (" + e.what() + ")");
  }
}

}  // namespace mox::sr
