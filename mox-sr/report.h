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

// The measures of one model on its training and test rows, as a table.
void print_measures(std::ostream& out, const std::string& title, const error_measures& train, std::size_t train_rows,
                    const error_measures* test, std::size_t test_rows);

// The table of the best model's measures, then its formula in infix.
void print_report(std::ostream& out, const fit_result& result, const dataset& train, const dataset* test);

// generations.csv: one row per generation, the progress line's figures.
[[nodiscard]] std::string generations_csv(const std::vector<generation_record>& generations);

// run.json: the configuration, the data, the result and, under "runtime",
// what depends on the machine (threads, times).
[[nodiscard]] nlohmann::ordered_json run_json(const fit_config& config, const fit_result& result, const dataset& train,
                                              const dataset* test);

// Writes the files of --out through a staged folder, with the plots when
// --plot is set.
void write_fit_output(const fit_config& config, const fit_result& result, const dataset& train, const dataset* test);

}  // namespace mox::sr

#endif
