/*
 * Renders a finished fit as text tables, JSON documents and CSV strings, and stores them in the
 * output folder. Models and their measures are taken as they stand from the fit result, whose
 * selected, mdl, bic, best and accuracy are indexes into its front. Validation and test data are
 * optional twice over, as a pointer in the rows and as an optional in each model; the printed
 * report tests the pointer and then dereferences the optional, so the two must be set together.
 * The configuration JSON also feeds the checkpoint comparison in run_state.cpp, so its keys matter
 * beyond run.json.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <mox/std/format.h>

#include "output.h"
#include "plots.h"
#include "table.h"
#include "text.h"
#include "version.h"

namespace mox::sr {
namespace {

using json = nlohmann::ordered_json;

// Six significant digits, for tables that people read; the CSV files use shortest() instead.
// 0.123456789 becomes 0.123457 and 1234567 becomes 1.23457e+06, and a sign with a three-digit
// exponent still fits easily in 32 characters.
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

// non_finite is a count and is written as it is; the three measures pass through number(), so an
// infinite or NaN measure becomes null while its key stays.
json measures_json(const error_measures& m) {
  return {{"r2", number(m.r2)}, {"rmse", number(m.rmse)}, {"mae", number(m.mae)}, {"non_finite", m.non_finite}};
}

json optional_measures(const std::optional<error_measures>& m) { return m ? measures_json(*m) : json(nullptr); }

// The form of the model named `name`.
const std::string& form(const front_model& m, const std::string& name) {
  for (const auto& [language, text] : m.forms)
    if (language == name) return text;
  // Static because the function returns a reference: a local string would be gone before the
  // caller read it. An unknown language thus gives empty text, not an error.
  static const std::string none;
  return none;
}

// The text without the line breaks at its end.
std::string one_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

json data_json(const report_rows& rows, const fit_config& config) {
  const dataset& train = rows.train;
  // "file" and "dropped" count the rows of the training file alone. A split that does not exist
  // counts 0 here, whereas its measures are null elsewhere in run.json.
  json counts = {{"file", train.file_rows},
                 {"dropped", train.dropped},
                 {"train", train.rows()},
                 {"search", rows.search},
                 {"validation", rows.validation ? rows.validation->rows() : 0},
                 {"test", rows.test ? rows.test->rows() : 0}};
  // A separate test file has its own row counts. rows.test is dereferenced without a check, so it
  // must be set whenever config.test_file is.
  if (config.test_file) counts["test_file"] = {{"file", rows.test->file_rows}, {"dropped", rows.test->dropped}};
  // The delimiter is a char, which the JSON library would store as a number, so it is first made a
  // string of one character.
  return {{"file", config.data_file},
          {"test_file", or_null(config.test_file)},
          {"delimiter", std::string(1, train.delimiter)},
          {"header", train.header},
          {"columns", train.columns},
          {"features", train.features},
          {"target", train.target},
          {"rows", counts}};
}

std::string predictions_csv(const fit_result& result) {
  std::string out = "row,split,actual,predicted\n";
  for (const auto& r : result.predictions)
    out += std::to_string(r.index) + "," + r.split + "," + shortest(r.actual) + "," + shortest(r.predicted) + "\n";
  return out;
}

std::string optional_figure(const std::optional<double>& value) { return value ? shortest(*value) : std::string(); }

// The front as a CSV table, for the plot of error against size.
std::string pareto_csv(const fit_result& result) {
  std::string out = "size,train_rmse,validation_rmse,test_rmse,selected\n";
  for (std::size_t i = 0; i < result.front.size(); ++i) {
    const front_model& m = result.front[i];
    // A missing split leaves its cell empty but keeps its comma, so the columns stay aligned: an
    // unselected model of size 5 with training RMSE 0.25 and no other split gives "5,0.25,,,0".
    out += std::to_string(m.size) + "," + shortest(m.train.rmse) + "," +
           (m.validation ? shortest(m.validation->rmse) : "") + "," + (m.test ? shortest(m.test->rmse) : "") + "," +
           (i == result.selected ? "1" : "0") + "\n";
  }
  return out;
}

// The rows whose error the --select rule scored.
std::string selection_rows(const fit_config& config, const report_rows& rows) {
  // Without validation rows each rule falls back to training. With them, accuracy still uses
  // training alone, best uses validation alone, and the remaining rules, mdl and bic, use both.
  if (config.select == "accuracy" || !rows.validation) return "training";
  return config.select == "best" ? "validation" : "training and validation";
}

// What --select did, in words.
std::string selection_note(const fit_config& config, const report_rows& rows) {
  const std::string on = ", on the " + selection_rows(config, rows) + " rows";
  if (config.select == "accuracy") return "* --select accuracy: the most accurate" + on;
  if (config.select == "mdl") return "* --select mdl: the least description length" + on;
  if (config.select == "bic") return "* --select bic: the least Bayesian information criterion" + on;
  // The fallback for a rule that matched none of the names above, so a new rule needs its own line
  // before this one or it is described as best.
  return "* --select best: the best trade of error against size" + on;
}

// The meaning of the protected operators that `texts` name.
std::vector<std::string> legend(const std::vector<std::string>& texts) {
  // The names are searched for with their opening bracket, so that a call matches and a feature
  // merely called pdiv does not. One formula that contains it is enough.
  const auto named = [&](const char* name) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(name) != t.npos; });
  };
  std::vector<std::string> lines;
  if (named("pdiv(")) lines.emplace_back("pdiv(a, b) is a / b, and 1 where b is 0");
  if (named("plog(")) lines.emplace_back("plog(a) is log|a|, and 0 where a is 0");
  return lines;
}

}  // namespace

// The keys are a contract with checkpoints: run_state.cpp takes this object, drops the settings
// that may change on resuming, and compares the rest by name. A setting added here is therefore
// compared on resume unless it is also listed there, and a renamed key looks like a new setting to
// old checkpoints. Pairs of numbers such as literal_range become arrays, because a braced pair
// turns into a key and value only when its first item is a string.
nlohmann::ordered_json config_json(const fit_config& config) {
  return {{"data", config.data_file},
          {"target", config.target},
          {"features", config.features},
          {"test", or_null(config.test_file)},
          {"delimiter", config.format.delimiter ? json(std::string(1, *config.format.delimiter)) : json(nullptr)},
          {"header", config.format.header},
          {"test_fraction", config.test_fraction},
          {"validation_fraction", config.validation_fraction},
          {"drop_invalid", config.drop_invalid},
          {"weights", or_null(config.weights)},
          {"seed", config.seed},
          {"population", config.population},
          {"evaluations", config.evaluations},
          {"generations", config.generations},
          {"sample_rows", config.sample_rows},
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
          {"crossover", config.crossover},
          {"mutations",
           {{"subtree", config.mutations.subtree},
            {"point", config.mutations.point},
            {"insertion", config.mutations.insertion},
            {"hoist", config.mutations.hoist},
            {"literals", config.mutations.literals}}},
          {"optimise_steps", config.optimise_steps},
          {"optimise_share", config.optimise_share},
          {"parallel_creation", config.parallel_creation},
          {"restart_after", config.restart_after},
          {"checkpoint", or_null(config.checkpoint)},
          {"checkpoint_every", config.checkpoint_every},
          {"resume", or_null(config.resume)},
          {"islands", config.islands},
          {"migrate_every", config.migrate_every},
          {"migrants", config.migrants},
          {"select", config.select},
          {"select_tolerance", config.select_tolerance},
          {"out", or_null(config.out_dir)},
          {"plot", config.plot},
          {"export_template", or_null(config.export_template)}};
}

void print_measures(std::ostream& out, const std::string& title, const std::vector<measured_rows>& sets) {
  string::TableFormatter table(title, 1, 0);
  table.addColumn("measure");
  for (const auto& set : sets) table.addColumn(set.name);
  // Builds the label and one cell for each set, matching the columns added above. One non-finite
  // prediction is enough to make all three measures of that set "n/a".
  const auto row = [&](const char* name, auto value) {
    std::vector<std::string> cells{name};
    for (const auto& set : sets) cells.push_back(set.measures.non_finite > 0 ? "n/a" : figure(value(set)));
    table.addRow(cells);
  };
  row("R2", [](const measured_rows& set) { return set.measures.r2; });
  row("RMSE", [](const measured_rows& set) { return set.measures.rmse; });
  row("MAE", [](const measured_rows& set) { return set.measures.mae; });
  std::vector<std::string> rows{"rows"};
  std::vector<std::string> failed{"not finite"};
  bool any_failed = false;
  for (const auto& set : sets) {
    rows.push_back(std::to_string(set.rows));
    failed.push_back(std::to_string(set.measures.non_finite));
    any_failed |= set.measures.non_finite > 0;
  }
  table.addRow(rows);
  // The extra row appears only when some set has failures, and then covers each set: with 80
  // training rows all finite and 3 of 20 test rows not, it reads 0 and 3 under the row counts 80
  // and 20.
  if (any_failed) table.addRow(failed);
  for (const auto& line : table.createTable(true, true)) out << line << '\n';
  if (any_failed)
    out << "The model's value is not finite (an overflow) on the rows counted as not finite: R2, RMSE and MAE are "
           "not available there.\n";
}

void print_report(std::ostream& out, const fit_result& result, const fit_config& config, const report_rows& rows) {
  const front_model& chosen = result.chosen();
  // The training column is always present; the others follow the pointers in `rows`, and the model
  // must hold measures for each pointer that is set.
  std::vector<measured_rows> sets{{"training", chosen.train, rows.train.rows()}};
  if (rows.validation) sets.push_back({"validation", *chosen.validation, rows.validation->rows()});
  if (rows.test) sets.push_back({"test", *chosen.test, rows.test->rows()});
  print_measures(out, "mox-sr: selected model, size " + std::to_string(chosen.size), sets);
  const std::string infix = one_line(form(chosen, "infix"));
  out << infix << '\n';
  // The exported form is found by position, not by name: it must be the last entry of forms
  // whenever export_extension is set. write_fit_output relies on the same order.
  if (!result.export_extension.empty()) out << chosen.forms.back().second << '\n';

  // These headers and the cells pushed in the loop below follow the same conditions in the same
  // order; change one and the other must follow, or values land under the wrong heading.
  std::vector<std::string> headers{"", "size", "training RMSE"};
  if (rows.validation) headers.emplace_back("validation RMSE");
  if (rows.test) headers.emplace_back("test R2");
  headers.emplace_back("formula");
  std::vector<std::vector<std::string>> cells;
  std::vector<std::string> formulas{infix};
  for (std::size_t i = 0; i < result.front.size(); ++i) {
    const front_model& m = result.front[i];
    std::vector<std::string> row{i == result.selected ? "*" : "", std::to_string(m.size), figure(m.train.rmse)};
    if (rows.validation) row.push_back(figure(m.validation->rmse));
    if (rows.test) row.push_back(m.test->non_finite > 0 ? "n/a" : figure(m.test->r2));
    row.push_back(m.bare_infix);
    // Copied before the row is moved into cells on the next line, since the row must not be read
    // after that. The legend later searches these formulas and the infix of the selected model.
    formulas.push_back(row.back());
    cells.push_back(std::move(row));
  }
  const std::size_t width = output_width();
  out << '\n';
  for (const auto& line : framed_table("mox-sr: Pareto front, the smallest tree for its error", headers, cells, width))
    out << line << '\n';
  out << fit_width(selection_note(config, rows), width) << '\n'
      << fit_width("Each model is a + b * formula; model.json and run.json hold them whole, and", width) << '\n'
      << fit_width("predict --size N evaluates the one of that size.", width) << '\n';
  for (const auto& line : legend(formulas)) out << line << '\n';
}

// The values follow the order of the header text, and an absent validation or test RMSE becomes an
// empty cell, so each line has the same number of commas.
std::string generations_csv(const std::vector<generation_record>& generations) {
  std::string out =
      "generation,best_rmse,best_r2,best_fitness,mean_fitness,best_size,mean_size,evaluations_per_second,"
      "elapsed_seconds,best_validation_rmse,best_test_rmse\n";
  for (const auto& g : generations)
    out += std::to_string(g.generation) + "," + shortest(g.best_rmse) + "," + shortest(g.best_r2) + "," +
           shortest(g.best_fitness) + "," + shortest(g.mean_fitness) + "," + std::to_string(g.best_size) + "," +
           shortest(g.mean_size) + "," + shortest(g.evaluations_per_second) + "," + shortest(g.elapsed_seconds) + "," +
           optional_figure(g.best_validation_rmse) + "," + optional_figure(g.best_test_rmse) + "\n";
  return out;
}

json run_json(const fit_config& config, const fit_result& result, const report_rows& rows) {
  const front_model& chosen = result.chosen();
  json model = {{"size", chosen.size},
                {"depth", chosen.depth},
                {"intercept", chosen.formula.scale.intercept},
                {"slope", chosen.formula.scale.slope}};
  // Each language becomes a key beside size, depth, intercept and slope, so a form with one of
  // those names would overwrite the figure.
  for (const auto& [language, text] : chosen.forms) model[language] = text;
  json pareto = json::array();
  for (std::size_t i = 0; i < result.front.size(); ++i) {
    const front_model& m = result.front[i];
    json entry = {{"size", m.size},
                  {"depth", m.depth},
                  {"selected", i == result.selected},
                  {"intercept", m.formula.scale.intercept},
                  {"slope", m.formula.scale.slope},
                  {"train", measures_json(m.train)},
                  {"validation", optional_measures(m.validation)},
                  {"test", optional_measures(m.test)}};
    for (const auto& [language, text] : m.forms) entry[language] = text;
    pareto.push_back(std::move(entry));
  }
  // At least one generation record is needed, here as the divisor and below for back(). The
  // divisor is the number of records, while "generations" reports the number of the last one:
  // records numbered 0 to 50 give 50 there but divide the time by 51.
  const double generation_seconds = result.seconds / static_cast<double>(result.generations.size());
  return {{"program", "mox-sr fit"},
          {"program_version", VERSION},
          {"config", config_json(config)},
          {"data", data_json(rows, config)},
          {"result",
           {{"generations", result.generations.back().generation},
            {"stopped_by", result.stopped_by},
            {"evaluations", result.evaluations},
            {"restarts", result.restarts},
            {"train", measures_json(chosen.train)},
            {"validation", optional_measures(chosen.validation)},
            {"test", optional_measures(chosen.test)},
            {"model", model},
            {"selection",
             {{"rule", config.select},
              {"tolerance", config.select_tolerance},
              {"error", selection_rows(config, rows)},
              {"selected", chosen.size},
              {"mdl", result.front[result.mdl].size},
              {"bic", result.front[result.bic].size},
              {"best", result.front[result.best].size},
              {"accuracy", result.front[result.accuracy].size}}},
            {"pareto", pareto}}},
          {"runtime",
           {{"threads", result.threads},
            {"seconds", result.seconds},
            {"seconds_per_generation", generation_seconds},
            {"evaluations_per_second", static_cast<double>(result.evaluations) / result.seconds}}}};
}

json models_json(const fit_config& config, const fit_result& result) {
  const front_model& chosen = result.chosen();
  json front = json::array();
  for (const auto& m : result.front) {
    json entry = {{"size", m.size}};
    // Merges the keys of the model into the entry; as the object keeps insertion order, size stays
    // in front.
    entry.update(model_json(m.formula));
    entry["train_rmse"] = number(m.train.rmse);
    entry["validation_rmse"] = m.validation ? number(m.validation->rmse) : json(nullptr);
    front.push_back(std::move(entry));
  }
  json out = {{"format", "mox-sr model"},
              {"version", 2},
              {"program_version", VERSION},
              {"target", chosen.formula.target},
              {"features", chosen.formula.features},
              {"ops", chosen.formula.ops},
              {"functions", accuracy_name(chosen.formula.functions)}};
  // The selected model's fields go in at the top level, not under a key of their own. update()
  // replaces keys that already exist, and the assignments after it replace its keys in turn, so
  // this order decides which value wins.
  out.update(model_json(chosen.formula));
  out["select"] = config.select;
  out["size"] = chosen.size;
  // The rules are indexes into the front, but the file gives sizes, which is also how predict
  // --size picks a model.
  out["mdl"] = result.front[result.mdl].size;
  out["bic"] = result.front[result.bic].size;
  out["best"] = result.front[result.best].size;
  out["accuracy"] = result.front[result.accuracy].size;
  out["front"] = std::move(front);
  return out;
}

// config.out_dir must be set, as it is dereferenced at once. An exception from any step leaves
// before commit() is reached.
void write_fit_output(const fit_config& config, const fit_result& result, const report_rows& rows) {
  const front_model& chosen = result.chosen();
  output_folder out(*config.out_dir);
  // A path need not be UTF-8: its stray bytes are written as U+FFFD.
  const auto text = [](const json& j) { return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n"; };
  out.write("run.json", text(run_json(config, result, rows)));
  out.write("model.json", text(models_json(config, result)));
  out.write("generations.csv", generations_csv(result.generations));
  out.write("predictions.csv", predictions_csv(result));
  out.write("pareto.csv", pareto_csv(result));
  // The language names must match those in forms exactly; a name that is not found gives an empty
  // file.
  out.write("model.c", form(chosen, "c"));
  out.write("model.py", form(chosen, "python"));
  out.write("model.tex", form(chosen, "latex") + "\n");
  if (config.export_template) out.write("export." + result.export_extension, chosen.forms.back().second);
  if (config.plot) {
    // The plots quote the R2 of the test rows when there are any, else that of the training rows,
    // and the label passed below makes the same choice.
    const error_measures& shown = chosen.test ? *chosen.test : chosen.train;
    // Drawn after the CSV files, since pareto.csv is made for one of the plots, and before
    // commit(), so that the images belong to the same folder.
    draw_plots(out.path(), plot_script({chosen.formula.target, chosen.test ? "test" : "training",
                                        shown.non_finite > 0 ? std::string("n/a") : figure(shown.r2), chosen.size,
                                        rows.validation != nullptr, rows.test != nullptr, result.restarts}));
  }
  out.commit();
}

}  // namespace mox::sr
