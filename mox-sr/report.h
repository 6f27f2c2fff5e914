#ifndef MOX_SR_REPORT_H
#define MOX_SR_REPORT_H

// What a fit reports: the table of the best model on standard output, and
// the files of --out (run.json, model.json, generations.csv, the model in
// each language, predictions.csv and the plots).

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.h"
#include "dataset.h"
#include "fit_result.h"

namespace mox::sr {

// The measures of a model on some rows, under `name`.
struct measured_rows {
  std::string name;
  error_measures measures;
  std::size_t rows = 0;
};

// The measures of a model on sets of rows, as a table with a column each;
// predictions that are not finite are counted in a row of their own.
void print_measures(std::ostream& out, const std::string& title, const std::vector<measured_rows>& sets);

// The rows of a fit: those the search fitted, and the validation and test
// rows where there are any.
struct report_rows {
  const dataset& train;
  const dataset* validation = nullptr;
  const dataset* test = nullptr;
};

// The table of the selected model's measures, its formula in infix and in
// the language of --export-template, then the Pareto front with the selected
// row marked, within output_width() columns.
void print_report(std::ostream& out, const fit_result& result, const fit_config& config, const report_rows& rows);

// generations.csv: one row per generation, the progress line's figures.
[[nodiscard]] std::string generations_csv(const std::vector<generation_record>& generations);

// The settings of a fit, as run.json holds them.
[[nodiscard]] nlohmann::ordered_json config_json(const fit_config& config);

// run.json: the configuration, the data, the result with every entry of the
// front in every form and, under "runtime", what depends on the machine
// (threads, times).
[[nodiscard]] nlohmann::ordered_json run_json(const fit_config& config, const fit_result& result,
                                              const report_rows& rows);

// model.json: the selected model (what predict evaluates by default), the
// sizes that --select and each rule chose, and every entry of the front.
[[nodiscard]] nlohmann::ordered_json models_json(const fit_config& config, const fit_result& result);

// Writes the files of --out through a staged folder, with the plots when
// --plot is set.
void write_fit_output(const fit_config& config, const fit_result& result, const report_rows& rows);

}  // namespace mox::sr

#endif
