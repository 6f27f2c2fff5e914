#include "report.h"

#include <cmath>
#include <cstdio>

#include <mox/std/format.h>

#include "output.h"
#include "text.h"

namespace mox::sr {
namespace {

using json = nlohmann::ordered_json;

std::string figure(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.6g", value);
  return text;
}

// A number, or null when it is not finite (JSON has no infinity).
json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// The value, or null where there is none.
template <typename T>
json or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

json measures_json(const error_measures& m) {
  return {{"r2", number(m.r2)}, {"rmse", number(m.rmse)}, {"mae", number(m.mae)}};
}

// The language form of the result named `name`.
const std::string& form(const fit_result& result, const std::string& name) {
  for (const auto& [language, text] : result.forms)
    if (language == name) return text;
  static const std::string none;
  return none;
}

json data_json(const dataset& train, const dataset* test, const fit_config& config) {
  json rows = {{"file", train.file_rows},
               {"dropped", train.dropped},
               {"train", train.rows()},
               {"test", test ? test->rows() : 0}};
  if (config.test_file) rows["test_file"] = {{"file", test->file_rows}, {"dropped", test->dropped}};
  return {{"file", config.data_file}, {"test_file", or_null(config.test_file)},
          {"columns", train.columns}, {"features", train.features},
          {"target", train.target},   {"rows", rows}};
}

std::string predictions_csv(const fit_result& result) {
  std::string out = "actual,predicted\n";
  for (std::size_t i = 0; i < result.plot_actual.size(); ++i)
    out += shortest(result.plot_actual[i]) + "," + shortest(result.plot_predicted[i]) + "\n";
  return out;
}

}  // namespace

nlohmann::ordered_json config_json(const fit_config& config) {
  return {{"data", config.data_file},
          {"target", config.target},
          {"features", config.features},
          {"test", or_null(config.test_file)},
          {"test_fraction", config.test_fraction},
          {"drop_invalid", config.drop_invalid},
          {"seed", config.seed},
          {"population", config.population},
          {"generations", config.generations},
          {"time_limit", config.time_limit},
          {"ops", config.ops},
          {"functions", config.functions},
          {"seed_formulas", config.seed_formulas},
          {"literal_range", {config.literal_min, config.literal_max}},
          {"tournament_size", config.tournament_size},
          {"elites", config.elites},
          {"initial_depth", {config.initial_min_depth, config.initial_max_depth}},
          {"mutation_depth", {config.mutation_min_depth, config.mutation_max_depth}},
          {"max_depth", config.max_depth},
          {"max_size", config.max_size},
          {"selection", config.selection},
          {"lexicase_cases", config.lexicase_cases},
          {"size_pressure", config.size_pressure},
          {"optimise_steps", config.optimise_steps},
          {"optimise_share", config.optimise_share},
          {"parallel_creation", config.parallel_creation},
          {"checkpoint", or_null(config.checkpoint)},
          {"checkpoint_every", config.checkpoint_every},
          {"resume", or_null(config.resume)},
          {"islands", config.islands},
          {"migrate_every", config.migrate_every},
          {"migrants", config.migrants},
          {"out", or_null(config.out_dir)},
          {"plot", config.plot},
          {"export_template", or_null(config.export_template)}};
}

void print_measures(std::ostream& out, const std::string& title, const std::vector<measured_rows>& sets) {
  string::TableFormatter table(title, 1, 0);
  table.addColumn("measure");
  for (const auto& set : sets) table.addColumn(set.name);
  const auto row = [&](const char* name, auto value) {
    std::vector<std::string> cells{name};
    for (const auto& set : sets) cells.push_back(figure(value(set)));
    table.addRow(cells);
  };
  row("R2", [](const measured_rows& set) { return set.measures.r2; });
  row("RMSE", [](const measured_rows& set) { return set.measures.rmse; });
  row("MAE", [](const measured_rows& set) { return set.measures.mae; });
  row("rows", [](const measured_rows& set) { return static_cast<double>(set.rows); });
  for (const auto& line : table.createTable(true, true)) out << line << '\n';
}

void print_report(std::ostream& out, const fit_result& result, const dataset& train, const dataset* test) {
  std::vector<measured_rows> sets{{"training", result.train, train.rows()}};
  if (test) sets.push_back({"test", *result.test, test->rows()});
  print_measures(out, "mox-sr: best model", sets);
  out << form(result, "infix") << '\n';
  if (!result.export_extension.empty()) out << result.forms.back().second << '\n';
  if (result.pareto.empty()) return;
  string::TableFormatter table("mox-sr: smallest trees for their error", 1, 0);
  for (const char* column : {"size", "training RMSE", "test R2", "formula"}) table.addColumn(column);
  for (const auto& entry : result.pareto)
    table.addRow({{std::to_string(entry.size), figure(entry.train_rmse),
                   entry.test_r2 ? figure(*entry.test_r2) : std::string("-"), entry.infix}});
  for (const auto& line : table.createTable(true, true)) out << line << '\n';
}

std::string generations_csv(const std::vector<generation_record>& generations) {
  std::string out =
      "generation,best_rmse,best_r2,best_fitness,mean_fitness,best_size,mean_size,evaluations_per_second,"
      "elapsed_seconds\n";
  for (const auto& g : generations)
    out += std::to_string(g.generation) + "," + shortest(g.best_rmse) + "," + shortest(g.best_r2) + "," +
           shortest(g.best_fitness) + "," + shortest(g.mean_fitness) + "," + std::to_string(g.best_size) + "," +
           shortest(g.mean_size) + "," + shortest(g.evaluations_per_second) + "," + shortest(g.elapsed_seconds) + "\n";
  return out;
}

json run_json(const fit_config& config, const fit_result& result, const dataset& train, const dataset* test) {
  json model = {{"size", result.size},
                {"depth", result.depth},
                {"intercept", result.best.scale.intercept},
                {"slope", result.best.scale.slope}};
  for (const auto& [language, text] : result.forms) model[language] = text;
  json pareto = json::array();
  for (const auto& entry : result.pareto)
    pareto.push_back({{"size", entry.size},
                      {"train_rmse", entry.train_rmse},
                      {"test_r2", or_null(entry.test_r2)},
                      {"infix", entry.infix}});
  const double generation_seconds = result.seconds / static_cast<double>(result.generations.size());
  return {{"program", "mox-sr fit"},
          {"config", config_json(config)},
          {"data", data_json(train, test, config)},
          {"result",
           {{"generations", result.generations.back().generation},
            {"stopped_by", result.stopped_by},
            {"evaluations", result.evaluations},
            {"train", measures_json(result.train)},
            {"test", result.test ? measures_json(*result.test) : json(nullptr)},
            {"model", model},
            {"pareto", pareto}}},
          {"runtime",
           {{"threads", result.threads},
            {"seconds", result.seconds},
            {"seconds_per_generation", generation_seconds},
            {"evaluations_per_second", static_cast<double>(result.evaluations) / result.seconds}}}};
}

void write_fit_output(const fit_config& config, const fit_result& result, const dataset& train, const dataset* test) {
  output_folder out(*config.out_dir);
  out.write("run.json", run_json(config, result, train, test).dump(2) + "\n");
  out.write("model.json", model_json(result.best).dump(2) + "\n");
  out.write("generations.csv", generations_csv(result.generations));
  out.write("predictions.csv", predictions_csv(result));
  out.write("model.c", form(result, "c"));
  out.write("model.py", form(result, "python"));
  out.write("model.tex", form(result, "latex") + "\n");
  if (config.export_template) out.write("export." + result.export_extension, result.forms.back().second);
  if (config.plot) draw_plots(out.path(), test ? "test" : "training");
  out.commit();
}

}  // namespace mox::sr
