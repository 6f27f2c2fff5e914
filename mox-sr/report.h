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
#include "fit.h"

namespace mox::sr {

// The measures of a model on some rows, under `name`.
struct measured_rows {
  std::string name;
  error_measures measures;
  std::size_t rows = 0;
};

// The measures of a model on sets of rows, as a table with a column each.
void print_measures(std::ostream& out, const std::string& title, const std::vector<measured_rows>& sets);

// The table of the best model's measures, then its formula in infix and in
// the language of --export-template.
void print_report(std::ostream& out, const fit_result& result, const dataset& train, const dataset* test);

// generations.csv: one row per generation, the progress line's figures.
[[nodiscard]] std::string generations_csv(const std::vector<generation_record>& generations);

// The settings of a fit, as run.json holds them.
[[nodiscard]] nlohmann::ordered_json config_json(const fit_config& config);

// run.json: the configuration, the data, the result and, under "runtime",
// what depends on the machine (threads, times).
[[nodiscard]] nlohmann::ordered_json run_json(const fit_config& config, const fit_result& result, const dataset& train,
                                              const dataset* test);

// Writes the files of --out through a staged folder, with the plots when
// --plot is set.
void write_fit_output(const fit_config& config, const fit_result& result, const dataset& train, const dataset* test);

}  // namespace mox::sr

#endif
