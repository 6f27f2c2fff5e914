/*
 * Every rule here works on one number per entry. validation_error(), information_error() and
 * description_error() multiply a mean squared error by an exponential penalty for size, and
 * select_best() or select_least() then turns the resulting front into an index. The functions
 * share no state, and both selectors need a front with at least one entry.
 */
#include "selection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace mox::sr {

std::size_t select_best(std::span<const front_point> front, double tolerance, double floor) {
  // The entries that improve on every smaller one, with floored errors.
  std::vector<std::size_t> kept;
  std::vector<double> errors;
  for (std::size_t i = 0; i < front.size(); ++i) {
    if (!std::isfinite(front[i].error)) continue;
    const double error = std::max(front[i].error, floor);
    if (!errors.empty() && error >= errors.back()) continue;
    kept.push_back(i);
    errors.push_back(error);
  }
  if (kept.empty()) return front.size() - 1;
  // `errors` falls strictly, so its last value is the least. A tolerance of 1 or more lets at
  // least that entry through, which keeps `best` a valid index. With sizes 1, 3, 5, errors 1.0,
  // 0.5, 0.4 and tolerance 1.5 the limit is 0.6: the first is passed over, the others score
  // ln(2)/2 = 0.347 and ln(1.25)/2 = 0.112, and index 1 wins.
  const double limit = tolerance * errors.back();
  std::size_t best = kept.size();
  double best_score = -std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (errors[k] > limit) continue;
    // The neighbour is the previous kept entry even when that one is itself over the limit.
    const double score = k == 0 ? 0.0
                                : -(std::log(errors[k]) - std::log(errors[k - 1])) /
                                      static_cast<double>(front[kept[k]].size - front[kept[k - 1]].size);
    if (score > best_score) {
      best = k;
      best_score = score;
    }
  }
  return kept[best];
}

double validation_error(double mse, std::size_t size, std::size_t rows) {
  // Zero rows count as one, which avoids a division by zero. For 10 nodes on 35 rows the factor is
  // exp(0.1), about 1.105.
  return mse * std::exp(VALIDATION_SIZE_COST * static_cast<double>(size) /
                        static_cast<double>(std::max<std::size_t>(rows, 1)));
}

std::size_t select_least(std::span<const front_point> front, double floor) {
  std::size_t least = front.size() - 1;
  double least_error = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < front.size(); ++i) {
    if (!std::isfinite(front[i].error)) continue;
    const double error = std::max(front[i].error, floor);
    // The strict comparison keeps the earlier, smaller entry on a tie.
    if (error < least_error) {
      least = i;
      least_error = error;
    }
  }
  return least;
}

double information_error(double mse, std::size_t size, std::size_t rows) {
  const double n = static_cast<double>(std::max<std::size_t>(rows, 1));
  // With 5 nodes and 100 rows the factor is exp(5 * 4.605 / 100), about 1.26; with one row ln(n)
  // is 0 and size costs nothing.
  return mse * std::exp(static_cast<double>(size) * std::log(n) / n);
}

double description_error(double mse, std::size_t size, std::size_t literals, std::size_t choices, std::size_t rows) {
  const double n = static_cast<double>(std::max<std::size_t>(rows, 1));
  const double naming =
      2 * static_cast<double>(size) * std::log(static_cast<double>(std::max<std::size_t>(choices, 1)));
  // For 5 nodes, 2 literals, 10 choices and 100 rows the exponent is (23.03 + 9.21) / 100, a
  // factor of about 1.38.
  return mse * std::exp((naming + static_cast<double>(literals) * std::log(n)) / n);
}

}  // namespace mox::sr
