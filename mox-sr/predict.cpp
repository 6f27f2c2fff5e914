#include "predict.h"

#include <iostream>

#include <mox/std/files.h>

#include "dataset.h"
#include "errors.h"
#include "fitness.h"
#include "model.h"
#include "report.h"
#include "text.h"

namespace mox::sr {

int run_predict(const predict_config& config) {
  if (config.output)
    if (const std::string problem = files::writable_problem(*config.output, files::non_regular::WRITE_THROUGH);
        !problem.empty())
      throw input_error("-o " + *config.output + ": " + problem);
  const model m = read_model(config.model_file, config.choice);
  // The model's operator table alone: predicting evolves nothing, so it
  // builds no program and starts no thread.
  const model_operators operators(m.features, m.ops, m.functions, config.model_file);
  const gp::tree_t tree = operators.read(m.tree, config.model_file + ": tree");
  // Rows are not dropped: every row of the data gets its prediction.
  const dataset data =
      read_dataset(config.data_file, {config.target, m.features, false, "feature of the model", config.format, false});

  const std::vector<double> predicted = case_table(data).predict(tree, m.scale);
  std::string out = "prediction\n";
  for (const double p : predicted) out += shortest(p) + "\n";
  if (config.output)
    files::write_atomically(*config.output, out, files::non_regular::WRITE_THROUGH);
  else
    std::cout << out;
  if (config.target)
    print_measures(config.output ? std::cout : std::cerr, "mox-sr: predictions",
                   {{"against " + data.target, measure(predicted, data.y), data.rows()}});
  return 0;
}

}  // namespace mox::sr
