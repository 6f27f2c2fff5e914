#include <mox/gp/literal_optimiser.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <Eigen/Dense>

#include <mox/gp/literals.h>
#include <mox/gp/program.h>
#include <mox/std/assert.h>

#include "per_depth.h"

namespace mox::gp {
namespace detail {
namespace {

// Sums over the cases are taken in this many interleaved chains, case i in
// chain i % LANES, and the chains added in order at the end: an order fixed
// by the cases alone, in loops that vectorise.
constexpr std::size_t LANES = 8;

// The buffers of one optimisation, kept per thread and nesting depth so that
// optimising tree after tree allocates little. All but the literals hold one
// chunk of cases.
struct scratch {
  std::vector<float> original;
  std::vector<float> literals;
  std::vector<float> predictions;
  std::vector<float> moved;
  std::vector<float> tangents;
  std::vector<double> scaled;
  std::vector<double> residuals;
  std::vector<double> slopes;
  // The chunk's Jacobian, parameter after parameter.
  std::vector<double> jacobian;
};

// The normal equations of the residuals at one point: J'J, J'r and r'r
// (this one summed in case order, as a client sums it).
struct normal_equations {
  Eigen::MatrixXd jtj;
  Eigen::VectorXd jtr;
  double error = 0;
};

// chain[t] += a[i] * b[i] for the n cases, case i in chain i % LANES: the
// same double operations in each chain whatever the instruction set, so that
// the baseline and AVX2 forms give the same bits.
[[gnu::always_inline]] inline void add_products(double* chain, std::size_t n, const double* a, const double* b) {
  double sums[LANES];
  for (std::size_t t = 0; t < LANES; ++t) sums[t] = chain[t];
  std::size_t i = 0;
  for (; i + LANES <= n; i += LANES)
    for (std::size_t t = 0; t < LANES; ++t) sums[t] += a[i + t] * b[i + t];
  for (std::size_t t = 0; i + t < n; ++t) sums[t] += a[i + t] * b[i + t];
  for (std::size_t t = 0; t < LANES; ++t) chain[t] = sums[t];
}

void add_products_baseline(double* chain, std::size_t n, const double* a, const double* b) {
  add_products(chain, n, a, b);
}
#if MOX_GP_AVX2_KERNELS
MOX_GP_TARGET_AVX2 void add_products_avx2(double* chain, std::size_t n, const double* a, const double* b) {
  add_products(chain, n, a, b);
}
#endif

// Sums of products over the cases, chunk after chunk, in LANES chains each.
class lane_sums {
 public:
  explicit lane_sums(std::size_t sums) : chains(sums * LANES, 0.0) {}

  // Adds a[i] * b[i] for the n cases of a chunk that starts at a multiple of
  // LANES to sum `index`.
  void add(std::size_t index, std::size_t n, const double* a, const double* b) {
#if MOX_GP_AVX2_KERNELS
    if (active_batch_isa() == batch_isa::AVX2) return add_products_avx2(chains.data() + index * LANES, n, a, b);
#endif
    add_products_baseline(chains.data() + index * LANES, n, a, b);
  }

  [[nodiscard]] double total(std::size_t index) const {
    double sum = 0;
    for (std::size_t t = 0; t < LANES; ++t) sum += chains[index * LANES + t];
    return sum;
  }

 private:
  std::vector<double> chains;
};

// The residuals of the literals, followed by a and b with linear scaling,
// over the problem's cases chunk by chunk. The tree is evaluated at the
// float values of the parameters, which is what writing them back gives.
class chunked_residuals {
 public:
  chunked_residuals(tree_t& tree, const literal_problem& problem, const literal_config& config, std::size_t literals,
                    bool dual, scratch& work)
      : tree(tree),
        problem(problem),
        literals(literals),
        parameters(literals + (config.linear_scaling ? 2 : 0)),
        scaling(config.linear_scaling),
        dual(dual),
        chunk((std::max<std::size_t>(config.chunk, 1) + LANES - 1) / LANES * LANES),
        work(work) {
    const std::size_t rows = std::min(chunk, problem.cases());
    work.literals.resize(literals);
    work.predictions.resize(rows);
    work.moved.resize(rows);
    work.tangents.resize(dual ? rows * literals : 0);
    work.scaled.resize(rows);
    work.residuals.resize(rows);
    work.slopes.resize(rows);
    work.jacobian.resize(rows * parameters);
    read_float_literals(tree, work.literals);
    work.original = work.literals;
  }

  [[nodiscard]] std::size_t size() const noexcept { return parameters; }

  // The tree's float literals as they were, and a and b at 0 and 1.
  [[nodiscard]] Eigen::VectorXd start() const {
    Eigen::VectorXd x(static_cast<Eigen::Index>(parameters));
    for (std::size_t k = 0; k < literals; ++k) x[static_cast<Eigen::Index>(k)] = work.original[k];
    if (scaling) x.tail(2) << 0.0, 1.0;
    return x;
  }

  // The least-squares a and b of the residuals of a + b * prediction at the
  // literals of `x`, by linearising the residual at the prediction (exact for
  // a residual that is affine in it); 0 and 1 when that fails. One
  // evaluation.
  [[nodiscard]] Eigen::Vector2d fitted_scaling(const Eigen::VectorXd& x) {
    set_literals(x);
    lane_sums sums(5);
    std::vector<double>& design = work.jacobian;
    for_each_chunk([&](std::size_t first, std::size_t n) {
      problem.predict(tree, first, {work.predictions.data(), n});
      for (std::size_t i = 0; i < n; ++i) work.scaled[i] = work.predictions[i];
      problem.residuals(first, {work.scaled.data(), n}, {work.residuals.data(), n}, {work.slopes.data(), n});
      // The design's columns s and s * p, and the target -r.
      double* const column_a = design.data();
      double* const column_b = design.data() + n;
      for (std::size_t i = 0; i < n; ++i) {
        column_a[i] = work.slopes[i];
        column_b[i] = work.slopes[i] * work.scaled[i];
        work.residuals[i] = -work.residuals[i];
      }
      sums.add(0, n, column_a, column_a);
      sums.add(1, n, column_a, column_b);
      sums.add(2, n, column_b, column_b);
      sums.add(3, n, column_a, work.residuals.data());
      sums.add(4, n, column_b, work.residuals.data());
    });
    ++evaluations;
    Eigen::Matrix2d normal;
    normal << sums.total(0), sums.total(1), sums.total(1), sums.total(2);
    const Eigen::Vector2d right(sums.total(3), sums.total(4));
    const Eigen::Vector2d step = normal.ldlt().solve(right);
    if (!step.allFinite()) return {0.0, 1.0};
    return {step[0], 1.0 + step[1]};
  }

  // The error at `x` alone: r'r in case order. One evaluation.
  [[nodiscard]] double error_at(const Eigen::VectorXd& x) {
    set_literals(x);
    double error = 0;
    for_each_chunk([&](std::size_t first, std::size_t n) {
      problem.predict(tree, first, {work.predictions.data(), n});
      scale(x, n);
      problem.residuals(first, {work.scaled.data(), n}, {work.residuals.data(), n}, {});
      for (std::size_t i = 0; i < n; ++i) error += work.residuals[i] * work.residuals[i];
    });
    ++evaluations;
    return error;
  }

  // The normal equations at `x`: one evaluation with dual numbers, one and
  // one per literal with differences.
  [[nodiscard]] normal_equations equations_at(const Eigen::VectorXd& x) {
    set_literals(x);
    const std::size_t products = parameters * (parameters + 1) / 2;
    lane_sums sums(products + parameters);
    double error = 0;
    for_each_chunk([&](std::size_t first, std::size_t n) {
      if (dual) {
        // The tree was differentiable() when the mode was chosen, and its
        // operations do not change.
        const bool differentiated =
            problem.tangents(tree, first, {work.predictions.data(), n}, {work.tangents.data(), n * literals});
        MOX_ASSERT(differentiated && "A tree that was differentiable is no longer!");
      } else {
        problem.predict(tree, first, {work.predictions.data(), n});
      }
      jacobian_of_chunk(x, first, n);
      for (std::size_t i = 0; i < n; ++i) error += work.residuals[i] * work.residuals[i];
      std::size_t index = 0;
      for (std::size_t j = 0; j < parameters; ++j)
        for (std::size_t l = j; l < parameters; ++l) sums.add(index++, n, column(j), column(l));
      for (std::size_t j = 0; j < parameters; ++j) sums.add(products + j, n, column(j), work.residuals.data());
    });
    evaluations += dual ? 1 : 1 + literals;
    normal_equations equations{Eigen::MatrixXd(parameters, parameters), Eigen::VectorXd(parameters), error};
    std::size_t index = 0;
    for (std::size_t j = 0; j < parameters; ++j) {
      for (std::size_t l = j; l < parameters; ++l) {
        const double sum = sums.total(index++);
        equations.jtj(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(l)) = sum;
        equations.jtj(static_cast<Eigen::Index>(l), static_cast<Eigen::Index>(j)) = sum;
      }
      equations.jtr[static_cast<Eigen::Index>(j)] = sums.total(products + j);
    }
    return equations;
  }

  // The error at `x`, and with dual numbers its normal equations, which they
  // give in the same pass.
  struct trial_point {
    double error;
    std::optional<normal_equations> equations;
  };
  [[nodiscard]] trial_point trial(const Eigen::VectorXd& x) {
    if (!dual) return {error_at(x), std::nullopt};
    normal_equations equations = equations_at(x);
    const double error = equations.jtj.allFinite() && equations.jtr.allFinite()
                             ? equations.error
                             : std::numeric_limits<double>::quiet_NaN();
    return {error, std::move(equations)};
  }

  // Writes the float values of x's literals into the tree.
  void set_literals(const Eigen::VectorXd& x) {
    for (std::size_t k = 0; k < literals; ++k) work.literals[k] = static_cast<float>(x[static_cast<Eigen::Index>(k)]);
    write_float_literals(tree, work.literals);
  }

  // Whether the literals of `x` and `y` are the same floats.
  [[nodiscard]] bool same_literals(const Eigen::VectorXd& x, const Eigen::VectorXd& y) const {
    for (std::size_t k = 0; k < literals; ++k) {
      const auto at = static_cast<Eigen::Index>(k);
      if (static_cast<float>(x[at]) != static_cast<float>(y[at])) return false;
    }
    return true;
  }

  std::uint64_t evaluations = 0;

 private:
  double* column(std::size_t j) const { return work.jacobian.data() + j * work.scaled.size(); }

  template <typename Body>
  void for_each_chunk(Body&& body) {
    const std::size_t cases = problem.cases();
    for (std::size_t first = 0; first < cases; first += chunk) body(first, std::min(chunk, cases - first));
  }

  // The scaled predictions a + b * p of the chunk, or the predictions.
  void scale(const Eigen::VectorXd& x, std::size_t n) {
    const double a = scaling ? x[static_cast<Eigen::Index>(literals)] : 0.0;
    const double b = scaling ? x[static_cast<Eigen::Index>(literals + 1)] : 1.0;
    for (std::size_t i = 0; i < n; ++i) work.scaled[i] = scaling ? a + b * work.predictions[i] : work.predictions[i];
  }

  // The chunk's residuals and Jacobian, from its predictions and, with dual
  // numbers, its tangents: the chain rule from the predictions' derivatives
  // with respect to the literals and the residual's slope.
  void jacobian_of_chunk(const Eigen::VectorXd& x, std::size_t first, std::size_t n) {
    if (!dual) differences(first, n);
    scale(x, n);
    problem.residuals(first, {work.scaled.data(), n}, {work.residuals.data(), n}, {work.slopes.data(), n});
    const double b = scaling ? x[static_cast<Eigen::Index>(literals + 1)] : 1.0;
    for (std::size_t k = 0; k < literals; ++k) {
      double* const out = column(k);
      if (dual) {
        const float* const tangent = work.tangents.data() + k * n;
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(tangent[i]) * work.slopes[i] * b;
      } else {
        for (std::size_t i = 0; i < n; ++i) out[i] *= work.slopes[i] * b;
      }
    }
    if (scaling) {
      double* const by_a = column(literals);
      double* const by_b = column(literals + 1);
      for (std::size_t i = 0; i < n; ++i) {
        by_a[i] = work.slopes[i];
        by_b[i] = work.slopes[i] * work.predictions[i];
      }
    }
  }

  // Forward differences of the chunk's predictions into the literals'
  // columns, with a step the literal's float can represent.
  void differences(std::size_t first, std::size_t n) {
    for (std::size_t k = 0; k < literals; ++k) {
      const float base = work.literals[k];
      const float step = std::sqrt(FLT_EPSILON) * std::max(1.0f, std::abs(base));
      const float moved = base + step;
      const double h = static_cast<double>(moved) - static_cast<double>(base);
      work.literals[k] = moved;
      write_float_literals(tree, work.literals);
      problem.predict(tree, first, {work.moved.data(), n});
      work.literals[k] = base;
      double* const out = column(k);
      for (std::size_t i = 0; i < n; ++i)
        out[i] = (static_cast<double>(work.moved[i]) - static_cast<double>(work.predictions[i])) / h;
    }
    write_float_literals(tree, work.literals);
  }

  tree_t& tree;
  const literal_problem& problem;
  std::size_t literals;
  std::size_t parameters;
  bool scaling;
  bool dual;
  // A multiple of LANES, so that a case's chain is that of its index.
  std::size_t chunk;
  scratch& work;
};

// Trials of one step before the search gives up.
constexpr int TRIES_PER_STEP = 10;

// Levenberg-Marquardt from `x` on the normal equations: at most `steps`
// steps, each of which solves the damped equations, scaled by the largest
// diagonal seen, until a trial lowers the error. The equations at a point are
// taken when a step starts from it (with differences; dual numbers give them
// with the trial's error). Returns the error at `x`, which it leaves at the
// best point found.
double minimise(chunked_residuals& residuals, Eigen::VectorXd& x, normal_equations start, std::size_t steps) {
  const auto n = static_cast<Eigen::Index>(residuals.size());
  double error = start.error;
  std::optional<normal_equations> at_x = std::move(start);
  Eigen::VectorXd scale = at_x->jtj.diagonal().cwiseMax(0.0);
  double damping = 1e-2;
  double growth = 2;
  for (std::size_t step = 0; step < steps; ++step) {
    if (!at_x) {
      at_x = residuals.equations_at(x);
      if (!at_x->jtj.allFinite() || !at_x->jtr.allFinite()) break;
    }
    scale = scale.cwiseMax(at_x->jtj.diagonal());
    const Eigen::VectorXd floor_scale = scale.cwiseMax(1e-12 * std::max(scale.maxCoeff(), DBL_MIN));
    bool moved = false;
    for (int attempt = 0; attempt < TRIES_PER_STEP && !moved; ++attempt) {
      Eigen::MatrixXd damped = at_x->jtj;
      for (Eigen::Index j = 0; j < n; ++j) damped(j, j) += damping * floor_scale[j];
      const Eigen::VectorXd delta = damped.ldlt().solve(-at_x->jtr);
      if (!delta.allFinite()) {
        damping *= growth;
        growth *= 2;
        continue;
      }
      const Eigen::VectorXd next = x + delta;
      // A step too small to change the literals' floats or a and b ends the
      // search: the point cannot get better.
      if (residuals.same_literals(next, x) && (next - x).cwiseAbs().maxCoeff() <= 1e-15 * (1 + x.cwiseAbs().maxCoeff()))
        return error;
      chunked_residuals::trial_point tried = residuals.trial(next);
      if (std::isfinite(tried.error) && tried.error < error) {
        const double predicted = delta.dot(damping * floor_scale.cwiseProduct(delta) - at_x->jtr);
        const double ratio = predicted > 0 ? (error - tried.error) / predicted : 1.0;
        damping *= std::max(1.0 / 3.0, 1.0 - std::pow(2.0 * std::min(ratio, 1.0) - 1.0, 3));
        growth = 2;
        x = next;
        error = tried.error;
        at_x = std::move(tried.equations);
        moved = true;
      } else {
        damping *= growth;
        growth *= 2;
      }
    }
    if (!moved) break;
  }
  return error;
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
  chunked_residuals residuals(tree, problem, config, result.literals, result.by_dual_numbers, work);
  Eigen::VectorXd x = residuals.start();
  if (config.linear_scaling) x.tail(2) = residuals.fitted_scaling(x);
  normal_equations at_start = residuals.equations_at(x);
  const double initial = at_start.error;
  if (std::isfinite(initial) && at_start.jtj.allFinite() && at_start.jtr.allFinite()) {
    const double reached = minimise(residuals, x, std::move(at_start), config.iterations);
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
  result.evaluations = residuals.evaluations;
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
