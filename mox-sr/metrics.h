#ifndef MOX_SR_METRICS_H
#define MOX_SR_METRICS_H

// Linear scaling of a formula's values to the target (the best a + b f by
// least squares), and the error measures reported for a model.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace mox::sr {

struct scaling {
  double intercept = 0;
  double slope = 0;

  // The model's prediction for the formula's value `f`, in double precision.
  [[nodiscard]] double apply(float f) const noexcept { return intercept + slope * static_cast<double>(f); }
  // The predictions for every value of `f`.
  [[nodiscard]] std::vector<double> apply(std::span<const float> f) const {
    std::vector<double> out;
    out.reserve(f.size());
    for (const float value : f) out.push_back(apply(value));
    return out;
  }
};

struct scaled_fit {
  scaling scale;
  double mse = 0;
};

// Rows may be weighed: a non-empty `weights` holds one non-negative weight
// per row, by which the measures below multiply each row's error; none
// weighs every row 1, and gives the same bits as weights that are all 1.

// The sum of the weights of `rows` rows: `rows` without weights.
[[nodiscard]] double total_weight(std::span<const double> weights, std::size_t rows);

// fit_scaling()
//
// The a and b that minimise the (weighed) squared error of y against
// a + b f, summed in row order (b = 0 when f is constant), with that mean
// squared error; none when a value of f is not finite or the error
// overflows. `y_mean` is the (weighed) mean of `y`. A non-empty
// `squared_errors` (one per row) receives every row's weighed squared error
// once the line is fitted.
[[nodiscard]] std::optional<scaled_fit> fit_scaling(std::span<const float> f, std::span<const double> y, double y_mean,
                                                    std::span<float> squared_errors = {},
                                                    std::span<const double> weights = {});

struct error_measures {
  double r2 = 0;
  double rmse = 0;
  double mae = 0;
  // Predictions that are not finite (an overflow); the measures are then
  // NaN.
  std::size_t non_finite = 0;
};

// The coefficient of determination, root mean squared and mean absolute
// error of `predicted` against `actual` (the same, non-zero number of
// values), weighed and summed in row order, with the count of predictions
// that are not finite.
[[nodiscard]] error_measures measure(std::span<const double> predicted, std::span<const double> actual,
                                     std::span<const double> weights = {});

// The (weighed) mean of `values`, summed in order.
[[nodiscard]] double mean(std::span<const double> values, std::span<const double> weights = {});

}  // namespace mox::sr

#endif
