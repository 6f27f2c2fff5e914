#include "predict.h"

#include <iostream>

#include "dataset.h"
#include "errors.h"
#include "fitness.h"
#include "model.h"
#include "output.h"
#include "report.h"
#include "text.h"

namespace mox::sr {

int run_predict(const predict_config& config) {
  const model m = read_model(config.model_file, config.choice);
  for (const auto& op : m.ops)
    if (!is_operator(op))
      throw input_error(config.model_file + ": the model uses the unknown operator " + in_quotes(op));
  // The model's operator table alone: predicting evolves nothing, so it
  // builds no program and starts no thread.
  sr_operators operators(m.features, m.ops, m.functions, 0, 0);
  const gp::operator_table table(operators.types(), operators.build());
  const gp::tree_t tree = operators.read(table, m.tree, config.model_file + ": tree");
  const dataset data = read_dataset(config.data_file, {config.target, m.features, false, "feature of the model"});

  const std::vector<double> predicted = case_table(data).predict(tree, m.scale);
  std::string out = "prediction\n";
  for (const double p : predicted) out += shortest(p) + "\n";
  if (config.output)
    write_file_atomically(*config.output, out);
  else
    std::cout << out;
  if (config.target)
    print_measures(config.output ? std::cout : std::cerr, "mox-sr: predictions",
                   {{"against " + data.target, measure(predicted, data.y), data.rows()}});
  return 0;
}

}  // namespace mox::sr
