#include <mox/gp/literal_optimiser.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include <Eigen/Dense>
#include <unsupported/Eigen/LevenbergMarquardt>

#include <mox/gp/literals.h>
#include <mox/gp/program.h>
#include <mox/std/assert.h>

#include "per_depth.h"

namespace mox::gp {
namespace detail {
namespace {

// The buffers of one optimisation, kept per thread and nesting depth so that
// optimising tree after tree allocates little.
struct scratch {
  std::vector<float> original;
  std::vector<float> literals;
  std::vector<float> predicted_at;
  std::vector<float> predictions;
  std::vector<float> trial;
  std::vector<float> tangents;
  std::vector<double> scaled;
  std::vector<double> residuals;
  std::vector<double> slopes;
};

// The residuals of the literals, followed by a and b with linear scaling,
// for Eigen's solver. The tree is evaluated at the float values of the
// parameters, which is what writing them back gives.
class residual_functor : public Eigen::DenseFunctor<double> {
 public:
  residual_functor(tree_t& tree, const literal_problem& problem, const literal_config& config, std::size_t literals,
                   bool dual, scratch& work)
      : DenseFunctor(static_cast<int>(literals + (config.linear_scaling ? 2 : 0)), static_cast<int>(problem.cases())),
        tree(tree),
        problem(problem),
        literals(literals),
        scaling(config.linear_scaling),
        dual(dual),
        work(work) {
    const std::size_t m = problem.cases();
    work.literals.resize(literals);
    work.predicted_at.resize(literals);
    work.predictions.resize(m);
    work.trial.resize(m);
    work.tangents.resize(dual ? m * literals : 0);
    work.scaled.resize(m);
    work.residuals.resize(m);
    work.slopes.resize(m);
    read_float_literals(tree, work.literals);
    work.original = work.literals;
  }

  int operator()(const Eigen::VectorXd& x, Eigen::VectorXd& values) {
    predict_at(x);
    scale(x);
    problem.residuals(work.scaled, {values.data(), work.scaled.size()}, {});
    return 0;
  }

  // The Jacobian at `x`: the chain rule from the predictions' derivatives
  // with respect to the literals and the residual's slope. -1, which stops
  // the solver, when it is not finite.
  int df(const Eigen::VectorXd& x, Eigen::MatrixXd& jacobian) {
    const std::size_t m = work.predictions.size();
    if (dual) {
      set_literals(x);
      // The tree was differentiable() when the mode was chosen, and its
      // operations do not change.
      const bool differentiated = problem.tangents(tree, work.predictions, work.tangents);
      MOX_ASSERT(differentiated && "A tree that was differentiable is no longer!");
      work.predicted_at = work.literals;
      have_predictions = true;
      ++evaluations;
      for (std::size_t k = 0; k < literals; ++k)
        for (std::size_t i = 0; i < m; ++i) jacobian(i, k) = work.tangents[k * m + i];
    } else {
      predict_at(x);
      differences(jacobian);
    }
    scale(x);
    problem.residuals(work.scaled, work.residuals, work.slopes);
    const double b = scaling ? x[literals + 1] : 1.0;
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t k = 0; k < literals; ++k) jacobian(i, k) *= work.slopes[i] * b;
      if (scaling) {
        jacobian(i, literals) = work.slopes[i];
        jacobian(i, literals + 1) = work.slopes[i] * work.predictions[i];
      }
    }
    return jacobian.allFinite() ? 0 : -1;
  }

  // The least-squares a and b of the residuals of a + b * prediction at the
  // tree's own literals, by linearising the residual at the prediction
  // (exact for a residual that is affine in it); 0 and 1 when that fails.
  [[nodiscard]] Eigen::Vector2d fit_scaling() {
    Eigen::VectorXd x = Eigen::VectorXd::Zero(literals + 2);
    for (std::size_t k = 0; k < literals; ++k) x[k] = work.literals[k];
    x[literals + 1] = 1.0;
    predict_at(x);
    scale(x);
    problem.residuals(work.scaled, work.residuals, work.slopes);
    const auto m = static_cast<Eigen::Index>(work.predictions.size());
    Eigen::MatrixXd design(m, 2);
    Eigen::VectorXd target(m);
    for (Eigen::Index i = 0; i < m; ++i) {
      const auto row = static_cast<std::size_t>(i);
      design(i, 0) = work.slopes[row];
      design(i, 1) = work.slopes[row] * work.predictions[row];
      target[i] = -work.residuals[row];
    }
    const Eigen::Vector2d step = design.colPivHouseholderQr().solve(target);
    if (!step.allFinite()) return {0.0, 1.0};
    return {step[0], 1.0 + step[1]};
  }

  // The tree's float literals as they were, and the start of the search.
  [[nodiscard]] Eigen::VectorXd start() {
    Eigen::VectorXd x(inputs());
    for (std::size_t k = 0; k < literals; ++k) x[k] = work.literals[k];
    if (scaling) x.tail(2) = fit_scaling();
    return x;
  }

  std::uint64_t evaluations = 0;

 private:
  // Writes the float values of x's literals into the tree.
  void set_literals(const Eigen::VectorXd& x) {
    for (std::size_t k = 0; k < literals; ++k) work.literals[k] = static_cast<float>(x[k]);
    write_float_literals(tree, work.literals);
  }

  // The predictions at x's literals, evaluated unless they are at hand
  // already (the solver asks for the Jacobian where it evaluated last, and
  // moves a and b without the literals).
  void predict_at(const Eigen::VectorXd& x) {
    bool same = have_predictions;
    for (std::size_t k = 0; k < literals && same; ++k) same = static_cast<float>(x[k]) == work.predicted_at[k];
    if (same) return;
    set_literals(x);
    problem.predict(tree, work.predictions);
    work.predicted_at = work.literals;
    have_predictions = true;
    ++evaluations;
  }

  // The scaled predictions a + b * p, or the predictions.
  void scale(const Eigen::VectorXd& x) {
    const double a = scaling ? x[literals] : 0.0;
    const double b = scaling ? x[literals + 1] : 1.0;
    for (std::size_t i = 0; i < work.predictions.size(); ++i)
      work.scaled[i] = scaling ? a + b * work.predictions[i] : work.predictions[i];
  }

  // Forward differences of the predictions, one evaluation per literal,
  // with a step the literal's float can represent.
  void differences(Eigen::MatrixXd& jacobian) {
    const std::size_t m = work.predictions.size();
    for (std::size_t k = 0; k < literals; ++k) {
      const float base = work.literals[k];
      const float step = std::sqrt(FLT_EPSILON) * std::max(1.0f, std::abs(base));
      const float moved = base + step;
      const double h = static_cast<double>(moved) - static_cast<double>(base);
      work.literals[k] = moved;
      write_float_literals(tree, work.literals);
      problem.predict(tree, work.trial);
      ++evaluations;
      work.literals[k] = base;
      for (std::size_t i = 0; i < m; ++i)
        jacobian(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(k)) =
            (static_cast<double>(work.trial[i]) - static_cast<double>(work.predictions[i])) / h;
    }
    write_float_literals(tree, work.literals);
  }

  tree_t& tree;
  const literal_problem& problem;
  std::size_t literals;
  bool scaling;
  bool dual;
  scratch& work;
  bool have_predictions = false;
};

// The sum of the squared residuals in case order, as a client sums them.
double squared_sum(const Eigen::VectorXd& residuals) {
  double sum = 0;
  for (const double r : residuals) sum += r * r;
  return sum;
}

}  // namespace

literal_result optimise_literals(tree_t& tree, const literal_problem& problem, const literal_config& config) {
  literal_result result;
  result.literals = float_literal_count(tree);
  const std::size_t parameters = result.literals + (config.linear_scaling ? 2 : 0);
  if (!config.enabled || config.iterations == 0 || result.literals == 0 || problem.cases() < parameters) return result;
  result.by_dual_numbers = config.jacobian == jacobian_method::AUTOMATIC && differentiable(tree);

  const per_depth_scope<scratch> scope;
  scratch& work = scope.value;
  residual_functor functor(tree, problem, config, result.literals, result.by_dual_numbers, work);
  Eigen::LevenbergMarquardt<residual_functor> solver(functor);
  Eigen::VectorXd x = functor.start();
  auto status = solver.minimizeInit(x);
  const double initial = squared_sum(solver.fvec());
  if (status == Eigen::LevenbergMarquardtSpace::NotStarted && std::isfinite(initial)) {
    for (std::size_t step = 0; step < config.iterations; ++step) {
      status = solver.minimizeOneStep(x);
      if (status != Eigen::LevenbergMarquardtSpace::Running) break;
    }
    // The solver's residuals are those at its best point so far.
    const double reached = squared_sum(solver.fvec());
    result.improved = reached < initial;
    result.initial_error = initial;
    result.final_error = result.improved ? reached : initial;
  }
  std::vector<float>& best = work.literals;
  if (result.improved)
    for (std::size_t k = 0; k < result.literals; ++k) best[k] = static_cast<float>(x[static_cast<Eigen::Index>(k)]);
  else
    best = work.original;
  write_float_literals(tree, best);
  result.evaluations = functor.evaluations;
  return result;
}

}  // namespace detail

void literal_optimiser::choose(gp_program& program) {
  const std::size_t size = program.get_config().population_size;
  picked.assign(size, 0);
  if (!settings.enabled || settings.share <= 0) return;
  const std::size_t first =
      settings.skip_elites && program.get_current_generation() > 0 ? std::min(program.get_config().elites, size) : 0;
  for (std::size_t i = first; i < size; ++i)
    picked[i] = settings.share >= 1 || program.get_random().choice(settings.share) ? 1 : 0;
}

}  // namespace mox::gp
