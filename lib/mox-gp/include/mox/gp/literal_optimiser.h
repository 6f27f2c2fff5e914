#ifndef MOX_GP_LITERAL_OPTIMISER_H
#define MOX_GP_LITERAL_OPTIMISER_H

// Levenberg–Marquardt on the float literals of a tree (target
// mox::gp_literals, built when Eigen is found). optimise_literals() looks for
// the literals that minimise the sum of squared residuals of a client's
// residual function over its cases, and writes them back into the tree, so
// that offspring inherit them; literal_optimiser applies it to the
// individuals of a population from within the fitness function.
//
// The Jacobian is taken by dual numbers where the tree allows
// (differentiable() of tangents.h: the ready-made float operators and any
// other operator with a derivative rule), by finite differences otherwise.
// Every tree evaluation that this costs is counted: one evaluation is the
// tree evaluated over all the cases, a Jacobian by finite differences costs
// one per literal and one by dual numbers counts as one.
//
// The solver accumulates the normal equations of the residuals chunk by
// chunk of cases (literal_config::chunk), so that what it holds does not
// grow with the cases, and solves them in double precision on the machine's
// baseline instruction set; the tree is evaluated as the batch path does and
// every sum is taken in an order fixed by the cases alone, so that the
// result is a function of the tree and the cases, bit for bit.

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include <mox/gp/column_table.h>
#include <mox/gp/dual.h>
#include <mox/gp/fwdecl.h>
#include <mox/gp/tangents.h>
#include <mox/gp/tree.h>

namespace mox::gp {

// How the Jacobian of the residuals with respect to the literals is taken.
enum class jacobian_method {
  // By dual numbers when the tree is differentiable(), by finite differences
  // otherwise.
  AUTOMATIC,
  // By forward differences always, one evaluation per literal.
  FINITE_DIFFERENCES,
};

// How literal optimisation runs.
struct literal_config {
  // Off: nothing is optimised, nothing evaluated.
  bool enabled = true;
  // Levenberg–Marquardt steps per optimised tree; each takes one Jacobian
  // and one evaluation or more. 0 optimises nothing.
  std::size_t iterations = 10;
  // The chance that literal_optimiser::choose() picks an individual: all of
  // them from 1 up, none from 0 down.
  double share = 1.0;
  // literal_optimiser::choose() never picks the elites of a later
  // generation: they are unchanged copies, optimised before if chosen then.
  bool skip_elites = true;
  // Fits a + b * prediction in place of the prediction, with a and b found
  // alongside the literals and written nowhere: the error that a fitness
  // with linear scaling measures. They start at the least-squares fit of
  // the tree's predictions.
  bool linear_scaling = false;
  jacobian_method jacobian = jacobian_method::AUTOMATIC;
  // Cases evaluated at a time (at least 1): what an optimisation holds grows
  // with it and with the literals, never with the cases. Results do not
  // depend on it.
  std::size_t chunk = 1024;
};

// What one optimisation did and cost.
struct literal_result {
  // The tree's float literals.
  std::size_t literals = 0;
  // Tree evaluations spent, as counted above.
  std::uint64_t evaluations = 0;
  // The sum of squared residuals before and after; equal when the literals
  // were kept. 0 when the tree was not optimised at all.
  double initial_error = 0;
  double final_error = 0;
  // True when the error went down and the new literals were written.
  bool improved = false;
  // True when the Jacobian was taken by dual numbers.
  bool by_dual_numbers = false;
};

// A residual function over cases of type Context: residual(prediction,
// case), or residual(prediction, index) with the case's index among the
// cases (a std::size_t parameter), for targets kept apart from the
// contexts; for a double
// prediction, and the same arithmetic for a dual one, so that its
// derivative with respect to the prediction is exact. Written once as a
// generic lambda: [](auto p, const row& r) { return p - r.y; }. A function
// that takes either form is called with the case.
template <typename Residual, typename Context>
concept residual_of_case = requires(const Residual& residual, const Context& c) {
  { residual(double{}, c) } -> std::convertible_to<double>;
  { residual(dual{}, c) } -> std::convertible_to<dual>;
};
template <typename Residual>
concept residual_of_index = requires(const Residual& residual, std::size_t i) {
  { residual(double{}, i) } -> std::convertible_to<double>;
  { residual(dual{}, i) } -> std::convertible_to<dual>;
};
template <typename Residual, typename Context>
concept residual_function = residual_of_case<Residual, Context> || residual_of_index<Residual>;

namespace detail {

// What the solver needs of a client's cases and residual function, for the
// cases from `first` on, as many as the spans hold.
class literal_problem {
 public:
  // The tree's prediction for each case, through the batch path.
  virtual void predict(const tree_t& tree, std::size_t first, std::span<float> predictions) const = 0;
  // evaluate_tangents() over the cases.
  virtual bool tangents(const tree_t& tree, std::size_t first, std::span<float> predictions,
                        std::span<float> tangents) const = 0;
  // The residual of every case for the given (scaled) predictions and, when
  // `slopes` is not empty, its derivative with respect to the prediction.
  virtual void residuals(std::size_t first, std::span<const double> predictions, std::span<double> residuals,
                         std::span<double> slopes) const = 0;
  [[nodiscard]] virtual std::size_t cases() const = 0;

 protected:
  ~literal_problem() = default;
};

// optimise_literals() for an erased problem.
literal_result optimise_literals(tree_t& tree, const literal_problem& problem, const literal_config& config);

// The cases as contexts (Cases = std::span<const Context>) or as a column
// table (Cases = column_table<Context>).
template <typename Context, typename Cases, typename Residual>
class case_problem final : public literal_problem {
 public:
  case_problem(const Cases& cases, const Residual& residual) : rows(cases), residual(residual) {}

  void predict(const tree_t& tree, std::size_t first, std::span<float> predictions) const override {
    tree.evaluate_batch<float>(part(first, predictions.size()), predictions);
  }
  bool tangents(const tree_t& tree, std::size_t first, std::span<float> predictions,
                std::span<float> tangents) const override {
    return evaluate_tangents<Context>(tree, part(first, predictions.size()), predictions, tangents);
  }
  void residuals(std::size_t first, std::span<const double> predictions, std::span<double> values,
                 std::span<double> slopes) const override {
    if (slopes.empty()) {
      for (std::size_t i = 0; i < predictions.size(); ++i)
        values[i] = static_cast<double>(of_case(predictions[i], first + i));
      return;
    }
    for (std::size_t i = 0; i < predictions.size(); ++i) {
      const dual d = of_case(dual(predictions[i], 1.0), first + i);
      values[i] = d.value;
      slopes[i] = d.derivative;
    }
  }
  [[nodiscard]] std::size_t cases() const override {
    if constexpr (is_table) {
      return rows.rows();
    } else {
      return rows.size();
    }
  }

 private:
  static constexpr bool is_table = std::is_same_v<Cases, column_table<Context>>;

  Cases part(std::size_t first, std::size_t count) const {
    if constexpr (is_table) {
      return rows.slice(first, count);
    } else {
      return rows.subspan(first, count);
    }
  }

  template <typename T>
  auto of_case(T prediction, std::size_t i) const {
    if constexpr (residual_of_case<Residual, Context>) {
      if constexpr (is_table) {
        MOX_ASSERT(!rows.contexts().empty() && "A residual of the case needs the column table's contexts!");
        return residual(prediction, rows.contexts()[i]);
      } else {
        return residual(prediction, rows[i]);
      }
    } else {
      return residual(prediction, i);
    }
  }

  Cases rows;
  const Residual& residual;
};

}  // namespace detail

// optimise_literals()
//
// At most config.iterations Levenberg–Marquardt steps on the float literals
// of `tree` towards the least sum over `cases` of the squared residuals of
// `residual`, the prediction being the tree's float result for the case
// (scaled when config.linear_scaling). Writes the new literals into the tree when the
// sum went down and leaves the tree as it was otherwise; the operations and
// other literals never change. A tree without float literals, a disabled
// configuration, fewer cases than parameters or a sum that is not finite at
// the start leave the tree alone. The tree's root must return float.
// Thread-safe for different trees: its scratch space is per thread.
template <typename Context, residual_function<Context> Residual>
literal_result optimise_literals(tree_t& tree, std::span<const Context> cases, const Residual& residual,
                                 const literal_config& config = {}) {
  return detail::optimise_literals(
      tree, detail::case_problem<Context, std::span<const Context>, Residual>(cases, residual), config);
}

// optimise_literals() on columns
//
// The same over the cases of a column table, read as evaluate_batch reads
// them (column_table.h); a residual of the case needs the table's contexts,
// one of the index does not.
template <typename Context, residual_function<Context> Residual>
literal_result optimise_literals(tree_t& tree, const column_table<Context>& cases, const Residual& residual,
                                 const literal_config& config = {}) {
  return detail::optimise_literals(
      tree, detail::case_problem<Context, column_table<Context>, Residual>(cases, residual), config);
}

// Literal optimisation for the individuals of a program's population: the
// client draws, before each evaluation, which individuals are optimised,
// and calls optimise() from its fitness function, on any thread. It counts
// the evaluations that all optimisations cost.
class literal_optimiser {
 public:
  // Optimises with `config`; nothing is chosen before the first choose().
  explicit literal_optimiser(const literal_config& config = {}) : settings(config) {}

  // choose()
  //
  // Decides, for the population that the program evaluates next (its first
  // one when called before generate_population), which individuals
  // optimise() optimises: each with chance config.share, drawn from the
  // calling thread's engine, program.get_random(), in index order, so that a
  // run stays a pure function of its seed (no draw for a share of 0 or 1 or
  // when disabled). Not concurrently with optimise().
  void choose(gp_program& program);

  // Whether the last choose() picked individual `index`.
  [[nodiscard]] bool chosen(std::size_t index) const noexcept { return index < picked.size() && picked[index] != 0; }

  // optimise()
  //
  // optimise_literals() on `tree`, the tree of individual `index`, when that
  // one was chosen (an empty result otherwise); its evaluations are added to
  // evaluations(). `cases` are contexts or a column table. Safe to call
  // concurrently for different individuals.
  template <typename Context, residual_function<Context> Residual, typename Cases>
  literal_result optimise(tree_t& tree, std::size_t index, const Cases& cases, const Residual& residual) {
    if (!chosen(index)) return {};
    const literal_result result = optimise_literals<Context>(tree, cases, residual, settings);
    spent.fetch_add(result.evaluations, std::memory_order_relaxed);
    return result;
  }

  // Tree evaluations that every optimise() so far has cost.
  [[nodiscard]] std::uint64_t evaluations() const noexcept { return spent.load(std::memory_order_relaxed); }

  // The configuration every optimise() uses.
  [[nodiscard]] const literal_config& config() const noexcept { return settings; }

 private:
  literal_config settings;
  std::vector<char> picked;
  std::atomic<std::uint64_t> spent = 0;
};

}  // namespace mox::gp

#endif
