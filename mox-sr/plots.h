#ifndef MOX_SR_PLOTS_H
#define MOX_SR_PLOTS_H

// The pictures of a fit, as a gnuplot script over the files of --out:
// fitness.png (the best RMSE on each split of the rows by generation, on a
// log scale, each new population's first generation marked), pareto.png
// (error against size for the front, the selected model marked) and
// predicted.png (predicted against actual for each split, the selected
// model's R² in the title).

#include <cstddef>
#include <string>
#include <vector>

namespace mox::sr {

struct plot_labels {
  // The target's name, for the axes.
  std::string target;
  // The rows whose R² the title shows ("test" or "training"), and the R².
  std::string rows;
  std::string r2;
  // The selected model's size.
  std::size_t size = 0;
  // Whether the fit has validation and test rows.
  bool validation = false;
  bool test = false;
  // The generations that began a new population.
  std::vector<std::size_t> restarts;
};

// The script that draws the three pictures from generations.csv,
// pareto.csv and predictions.csv.
[[nodiscard]] std::string plot_script(const plot_labels& labels);

}  // namespace mox::sr

#endif
