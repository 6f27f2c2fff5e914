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

double sum_of_squares(const std::vector<double>& y) {
  double sum = 0;
  for (const double v : y) sum += v * v;
  return sum;
}

double mean_square(const std::vector<double>& y) { return sum_of_squares(y) / static_cast<double>(y.size()); }

// The weight of a dataset's rows in an error over several datasets.
double total_weight(const dataset& data) {
  double sum = 0;
  for (const double w : data.w) sum += w;
  return data.w.empty() ? static_cast<double>(data.y.size()) : sum;
}

// The mean squared error of an entry over the training and the validation
// rows together, as the weights and the row counts share it out.
double pooled_error(const front_model& m, const dataset& train, const std::optional<dataset>& validation) {
  if (!validation) return squared_error(m.train);
  const double t = total_weight(train);
  const double v = total_weight(*validation);
  return (t * squared_error(m.train) + v * squared_error(*m.validation)) / (t + v);
}

// The infix language with a document of the tree alone.
gp::export_language bare_infix() {
  const std::string& infix = builtin_languages().front().second;
  return parse_language(infix.substr(0, infix.find("%document")) + "%document\n${formula}", "infix", {});
}

}  // namespace

std::size_t simplified_sizes::operator()(const gp::tree_t& tree, sr_program& sr) {
  const auto& operations = tree.get_operations();
  if (sr.is_simplified(tree)) return operations.size();
  // The operators in list order, then the literals' bytes as argument_view()
  // meets them: equal keys, equal trees, equal rewrites.
  key.clear();
  for (const auto& operation : operations)
    key.append(reinterpret_cast<const char*>(&operation.id), sizeof operation.id);
  gp::stack_allocator::top_reader literals(tree.get_values());
  for (auto operation = operations.rbegin(); operation != operations.rend(); ++operation)
    if (operation->is_value)
      key.append(reinterpret_cast<const char*>(literals.next(operation->type_size)), operation->type_size);
  if (const auto found = sizes.find(key); found != sizes.end()) return found->second;
  // Far more than the distinct trees of a few generations of a population:
  // emptied then, so that the memory stays bounded.
  if (sizes.size() >= 1u << 16) sizes.clear();
  const std::size_t size = sr.simplify(tree).get_operations().size();
  sizes.emplace(key, size);
  return size;
}

void archive_population(gp::pareto_archive_t& archive, const gp::population_t& population, std::uint64_t generation,
                        sr_program& sr, simplified_sizes& sizes) {
  gp::population_t candidates;
  const auto& entries = archive.entries();
  // Whether an entry of at most `size` nodes has at most `error`. The
  // archive only improves as candidates enter, so that one it dominates now
  // it would dominate then.
  const auto dominated = [&entries](std::size_t size, double error) {
    const auto after = std::upper_bound(entries.begin(), entries.end(), size,
                                        [](std::size_t s, const auto& entry) { return s < entry.size; });
    return after != entries.begin() && std::prev(after)->error <= error;
  };
  for (const auto& ind : population) {
    const double error = ind.fitness.raw_fitness;
    if (!std::isfinite(error)) continue;
    std::size_t variables = 0;
    for (const auto& operation : ind.tree.get_operations()) variables += sr.is_variable(operation.id) ? 1 : 0;
    // The simplified tree cannot be smaller than its variables.
    if (dominated(std::max<std::size_t>(variables, 1), error) || dominated(sizes(ind.tree, sr), error)) continue;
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
    for (const auto& operation : tree.get_operations()) m.literals += sr.is_literal(operation.id) ? 1 : 0;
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

  const std::size_t rows = train.y.size() + (validation ? validation->y.size() : 0);
  const double rows_square = sum_of_squares(train.y) + (validation ? sum_of_squares(validation->y) : 0);
  const double rows_floor = EXACT * rows_square / static_cast<double>(rows);
  points.clear();
  for (const auto& m : result.front)
    points.push_back({m.size, information_error(pooled_error(m, train, validation), m.size, rows)});
  result.bic = select_least(points, rows_floor);

  // Each node names an operator, a feature or the literal.
  const std::size_t choices = config.ops.size() + train.features.size() + 1;
  points.clear();
  for (const auto& m : result.front)
    points.push_back(
        {m.size, description_error(pooled_error(m, train, validation), m.size, m.literals, choices, rows)});
  result.mdl = select_least(points, rows_floor);

  result.accuracy = result.front.size() - 1;
  result.selected = config.select == "accuracy" ? result.accuracy
                    : config.select == "best"   ? result.best
                    : config.select == "bic"    ? result.bic
                                                : result.mdl;
}

}  // namespace mox::sr
