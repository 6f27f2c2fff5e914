#ifndef MOX_SR_PREDICT_H
#define MOX_SR_PREDICT_H

// The predict subcommand: a saved model's predictions for a table.

#include <optional>
#include <string>

#include "dataset.h"
#include "model.h"

namespace mox::sr {

struct predict_config {
  std::string model_file;
  std::string data_file;
  // The predictions' file; standard output when none.
  std::optional<std::string> output;
  // With a target, the measures of the predictions against it.
  std::optional<std::string> target;
  // How the data file is laid out.
  table_format format{};
  // Which model of the file: the selected one unless a rule or a size is
  // given.
  model_choice choice{};
};

// run_predict()
//
// Writes one prediction per data row, under the header "prediction", and
// with a target prints the measures (on standard error when the
// predictions go to standard output). Returns the exit status (0); bad
// input throws input_error before anything is written.
int run_predict(const predict_config& config);

}  // namespace mox::sr

#endif
