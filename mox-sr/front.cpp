#include "front.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include <mox/gp/tree_io.h>

#include "model.h"
#include "selection.h"

namespace mox::sr {
namespace {

// Squared errors below this share of the target's mean square are rounding,
// not error: (16 ulps of single precision)².
constexpr double EXACT = (16 * FLT_EPSILON) * (16 * FLT_EPSILON);

double squared_error(const error_measures& m) {
  return std::isfinite(m.rmse) ? m.rmse * m.rmse : std::numeric_limits<double>::infinity();
}

double mean_square(const std::vector<double>& y) {
  double sum = 0;
  for (const double v : y) sum += v * v;
  return sum / static_cast<double>(y.size());
}

// The infix language with a document of the tree alone.
gp::export_language bare_infix() {
  const std::string& infix = builtin_languages().front().second;
  return parse_language(infix.substr(0, infix.find("%document")) + "%document\n${formula}", "infix", {});
}

}  // namespace

void archive_population(gp::pareto_archive_t& archive, const gp::population_t& population, std::uint64_t generation,
                        sr_program& sr) {
  gp::population_t candidates;
  const auto& entries = archive.entries();
  for (const auto& ind : population) {
    const double error = ind.fitness.raw_fitness;
    if (!std::isfinite(error)) continue;
    std::size_t variables = 0;
    for (const auto& operation : ind.tree.get_operations()) variables += sr.is_variable(operation.id) ? 1 : 0;
    // The entry of the largest size that the simplified tree cannot be
    // below: the one that would dominate it.
    const auto after = std::upper_bound(entries.begin(), entries.end(), std::max<std::size_t>(variables, 1),
                                        [](std::size_t size, const auto& entry) { return size < entry.size; });
    if (after != entries.begin() && std::prev(after)->error <= error) continue;
    gp::individual simplified(sr.simplify(ind.tree));
    simplified.fitness = ind.fitness;
    candidates.get_individuals().push_back(std::move(simplified));
  }
  archive.update(candidates, generation);
}

void archive_variables(gp::pareto_archive_t& archive, const case_table& search, std::size_t features,
                       std::uint64_t generation, sr_program& sr) {
  const scaled_mse_fitness fitness{search};
  gp::population_t variables;
  for (std::size_t f = 0; f < features; ++f) {
    gp::individual ind(gp::tree_from_arguments(sr.program(), {{sr.first_variable() + f, {}, {}}}, 0));
    fitness(ind.tree, ind.fitness, f);
    variables.get_individuals().push_back(std::move(ind));
  }
  archive.update(variables, generation);
}

std::vector<front_model> measure_front(const gp::pareto_archive_t& archive, sr_program& sr, const fit_config& config,
                                       row_set train, std::optional<row_set> validation, std::optional<row_set> test,
                                       const std::vector<std::pair<std::string, gp::export_language>>& languages) {
  std::vector<front_model> front;
  std::vector<float> values;
  const gp::export_language bare = bare_infix();
  for (const auto& entry : archive.entries()) {
    const gp::tree_t& tree = entry.ind.tree;
    front_model m;
    m.formula = {
        train.data.target, train.data.features, config.ops, sr.write(tree), train.cases.fitted_scaling(tree, values),
        sr.accuracy()};
    m.size = entry.size;
    m.depth = tree.get_depth(sr.program());
    m.train = measure(m.formula.scale.apply(values), train.data.y, train.data.w);
    if (validation)
      m.validation = measure(validation->cases.predict(tree, m.formula.scale), validation->data.y, validation->data.w);
    if (test) m.test = measure(test->cases.predict(tree, m.formula.scale), test->data.y, test->data.w);
    m.forms.emplace_back("prefix", m.formula.tree);
    for (const auto& [name, language] : languages)
      m.forms.emplace_back(name, export_model(sr.program().operators(), sr.codecs(), tree, m.formula, language));
    m.bare_infix = export_model(sr.program().operators(), sr.codecs(), tree, m.formula, bare);
    front.push_back(std::move(m));
  }
  return front;
}

void select_models(fit_result& result, const fit_config& config, const dataset& train,
                   const std::optional<dataset>& validation) {
  std::vector<front_point> points;
  for (const auto& m : result.front)
    points.push_back({m.size, validation ? validation_error(squared_error(*m.validation), m.size, validation->y.size())
                                         : squared_error(m.train)});
  const double floor = EXACT * mean_square(validation ? validation->y : train.y);
  result.best = select_best(points, config.select_tolerance, floor);
  result.accuracy = result.front.size() - 1;
  result.selected = config.select == "accuracy" ? result.accuracy : result.best;
}

}  // namespace mox::sr
