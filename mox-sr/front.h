#ifndef MOX_SR_FRONT_H
#define MOX_SR_FRONT_H

// The Pareto front of a fit as the user gets it: trees enter the archive
// simplified, so that sizes are those of the formulas shown, and at the end
// every entry is measured on each split of the rows and written in every
// language; then --select picks one.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <mox/gp/pareto.h>
#include <mox/gp/tree_export.h>

#include "config.h"
#include "dataset.h"
#include "fit_result.h"
#include "fitness.h"
#include "ops.h"

namespace mox::sr {

// Sizes of simplified trees, by the trees' operators and literals: a
// population carries most of its trees, as copies, from one generation into
// the next, and each is simplified once (trees that no rewrite applies to
// are not kept: is_simplified() tells their size).
class simplified_sizes {
 public:
  // The number of nodes of sr.simplify(tree).
  [[nodiscard]] std::size_t operator()(const gp::tree_t& tree, sr_program& sr);

 private:
  std::unordered_map<std::string, std::size_t> sizes;
  std::string key;
};

// archive_population()
//
// Adds the individuals of `population` to `archive` as gp::pareto_archive_t
// does, each simplified first (sr_program::simplify keeps its value, so its
// error stands); the archive must measure error by the raw fitness.
// Individuals that the archive dominates by their simplified size, which
// `sizes` gives, are not simplified again, nor are those that their
// variables alone, which no rewrite removes, make too large to enter.
void archive_population(gp::pareto_archive_t& archive, const gp::population_t& population, std::uint64_t generation,
                        sr_program& sr, simplified_sizes& sizes);

// archive_variables()
//
// Adds each of the `features` variables alone to `archive`, scored as the
// search scores trees (scaled, on `search`): the search seldom makes a lone
// variable, since its trees start at depth 2, and on small noisy tables the
// best single feature is often the formula that holds on new rows.
void archive_variables(gp::pareto_archive_t& archive, const case_table& search, std::size_t features,
                       std::uint64_t generation, sr_program& sr);

// Rows of the data, as a table to evaluate on and the dataset it reads.
struct row_set {
  const case_table& cases;
  const dataset& data;
};

// measure_front()
//
// Every entry of `archive`: its scaling fitted on the training rows, its
// measures on them and on the validation and test rows where there are
// any, its forms in `languages` (name, language).
[[nodiscard]] std::vector<front_model> measure_front(
    const gp::pareto_archive_t& archive, sr_program& sr, const fit_config& config, row_set train,
    std::optional<row_set> validation, std::optional<row_set> test,
    const std::vector<std::pair<std::string, gp::export_language>>& languages);

// select_models()
//
// Sets the result's mdl, bic, best, accuracy and selected indexes into its
// front (not empty): "mdl" by select_least() on description_error() and
// "bic" on information_error() of the mean squared error over the training
// and validation rows together (weighted as the rows are); "best" by
// select_best() on the validation rows' mean squared errors, each times
// exp(0.35 * size / validation rows), where there are such rows, on the
// training rows' otherwise; "accuracy" the least training error.
void select_models(fit_result& result, const fit_config& config, const dataset& train,
                   const std::optional<dataset>& validation);

}  // namespace mox::sr

#endif
