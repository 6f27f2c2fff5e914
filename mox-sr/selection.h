#ifndef MOX_SR_SELECTION_H
#define MOX_SR_SELECTION_H

// Model selection: which entry of the Pareto front a fit hands over. "mdl"
// takes the least description length and "bic" the least Bayesian
// information criterion over the rows the fit was given; "best" weighs
// accuracy against size as PySR's rule does; "accuracy" takes the most
// accurate entry on the training rows.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace mox::sr {

// The names of the rules, for fit --select and predict --model.
inline constexpr std::array<std::string_view, 4> SELECT_RULES{"mdl", "bic", "best", "accuracy"};

// One entry of a front, by increasing size: its error as the rule measures
// it (a mean squared error; not finite where the entry fails on the rows).
struct front_point {
  std::size_t size = 0;
  double error = 0;
};

// select_best()
//
// The index in `front` (by increasing size, not empty) of the entry that the
// "best" rule picks. Entries whose error is not finite, or not below that of
// every smaller entry, are passed over; errors below `floor` count as
// `floor`, so that rounding does not rank formulas that are exact. Of the
// remaining entries whose error is at most `tolerance` times the least, the
// pick is the one with the highest score -Δlog(error)/Δsize against the
// next smaller remaining entry (0 for the smallest), the smaller of equal
// scores. Where no entry has a finite error, the last one.
[[nodiscard]] std::size_t select_best(std::span<const front_point> front, double tolerance, double floor);

// The cost of a node in validation_error().
inline constexpr double VALIDATION_SIZE_COST = 0.35;

// validation_error()
//
// The error the "best" rule scores for an entry of `size` nodes whose mean
// squared error on `rows` validation rows is `mse`: that error times
// exp(VALIDATION_SIZE_COST * size / rows). A few validation rows are easily
// fitted by luck, by a large tree most easily; the factor, near 1 where the
// rows are many, keeps such a fit from outscoring a smaller tree.
[[nodiscard]] double validation_error(double mse, std::size_t size, std::size_t rows);

// select_least()
//
// The index in `front` (not empty) of the entry with the least error, errors
// below `floor` counting as `floor` and the smaller of equal entries
// winning; where no entry has a finite error, the last one.
[[nodiscard]] std::size_t select_least(std::span<const front_point> front, double floor);

// information_error()
//
// The error the "bic" rule scores for an entry of `size` nodes whose mean
// squared error on `rows` rows is `mse`: mse * exp(size * ln(rows) / rows),
// which orders entries as Schwarz's criterion rows * ln(mse) + size *
// ln(rows) does, each node counted as a parameter.
[[nodiscard]] double information_error(double mse, std::size_t size, std::size_t rows);

// description_error()
//
// The error the "mdl" rule scores for an entry of `size` nodes, `literals`
// of them literals, whose mean squared error on `rows` rows is `mse`, each
// node one of `choices` operators, features and the literal: mse * exp((2 *
// size * ln(choices) + literals * ln(rows)) / rows). That orders entries as
// twice their description length in nats does: rows * ln(mse) for the
// residuals, 2 * ln(choices) to name each node and ln(rows) to state each
// literal to the precision the rows support. Nothing in it is tuned.
[[nodiscard]] double description_error(double mse, std::size_t size, std::size_t literals, std::size_t choices,
                                       std::size_t rows);

}  // namespace mox::sr

#endif
