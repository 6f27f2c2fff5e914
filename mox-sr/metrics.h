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

// A target as fit_scaling takes it: its (weighed) mean, its values less the
// mean, their weighed sum and the weighed sum of their squares; the rows'
// weights (empty where every row weighs 1, which `w` must outlive) and their
// sum.
struct centred_target {
  explicit centred_target(std::span<const double> y, std::span<const double> w = {});

  double mean = 0;
  std::vector<double> centred;
  double sum = 0;
  double squares = 0;
  std::span<const double> weights;
  double weight_sum = 0;

  // The weights, or null where there are none.
  [[nodiscard]] const double* weight_data() const noexcept { return weights.empty() ? nullptr : weights.data(); }
};

// fit_scaling()
//
// The a and b that minimise the (weighed) squared error of y against a + b f
// (b = 0 when f is constant), with that mean squared error; none when a
// value of f is not finite or the error overflows. It takes two passes over
// f, a third for a fit within a millionth of the target's spread (whose
// error it then sums from the residuals) or when a non-empty
// `squared_errors` (one per row) receives every row's weighed squared error.
// Sums are taken in double precision in eight interleaved chains, row i in
// chain i % 8, added in order: a fixed order, in loops that vectorise.
[[nodiscard]] std::optional<scaled_fit> fit_scaling(std::span<const float> f, const centred_target& y,
                                                    std::span<float> squared_errors = {});

// squared_residuals()
//
// The (weighed) sum of the squared residuals y - (mean y + slope (f -
// f_mean)) of a fitted line, in the chains of fit_scaling, each row's also
// written to a non-empty `squared_errors`.
[[nodiscard]] double squared_residuals(std::span<const float> f, const centred_target& y, double f_mean, double slope,
                                       std::span<float> squared_errors = {});

// The weighed squared residual of row `row` with value `f`, the bits that
// squared_residuals writes for it.
[[nodiscard]] float squared_residual(float f, const centred_target& y, std::size_t row, double f_mean, double slope);

// The sums of a scaled fit taken in one pass over the values, chunk after
// chunk, as a tree's evaluation hands them over: the values less the first
// value, their squares and their products with the centred target, each
// weighed, in double precision in the chains of fit_scaling. So shifted, the sums lose digits to
// cancellation only when the values' mean lies far from the first value; the
// fit then asks for the values themselves, as it does for a fit within a
// millionth of the target's spread.
class scaling_sums {
 public:
  explicit scaling_sums(const centred_target& y) : target(y) {}

  // Adds the values of the rows from `first` on; chunks come in row order,
  // the first from row 0.
  void add(std::size_t first, std::span<const float> values);

  // What the sums give.
  struct outcome {
    // False when fit_scaling over the values is needed instead.
    bool exact_enough = true;
    // The fit; none when a value is not finite or the error overflows.
    std::optional<scaled_fit> fit;
    // The mean of the values, with a fit.
    double f_mean = 0;
  };
  [[nodiscard]] outcome result() const;

 private:
  const centred_target& target;
  double shift = 0;
  double chains[3][8] = {};
  std::size_t rows = 0;
  bool finite = true;
};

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
