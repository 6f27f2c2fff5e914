#ifndef MOX_SR_TREE_LIMITS_H
#define MOX_SR_TREE_LIMITS_H

// The size and depth limits of a fit (--max-size, --max-depth) bind every
// tree the run keeps: the engine holds crossover and mutation to them, and
// these hold the first population and the seed formulas.

#include <cstddef>
#include <string>

#include <mox/gp/program.h>

namespace mox::sr {

// The limits; 0 is none.
struct tree_limits {
  std::size_t max_depth = 0;
  std::size_t max_size = 0;

  // Whether `tree` is within both.
  [[nodiscard]] bool admit(gp::gp_program& program, const gp::tree_t& tree) const;

  // check_seed()
  //
  // Throws input_error "<what>: N nodes (M levels) ..." when `tree` is over
  // a limit.
  void check_seed(gp::gp_program& program, const gp::tree_t& tree, const std::string& what) const;
};

// The engine's ramped half-and-half population with its depths held to the
// depth limit, and every tree over the size limit grown again (ever smaller
// as tries fail) until it fits. The limits must admit a tree of an operator
// and its arguments (depth 2, size 3).
class bounded_initializer final : public gp::population_initializer_t {
 public:
  explicit bounded_initializer(tree_limits limits) : limits(limits) {}

  [[nodiscard]] gp::population_t generate(const gp::initializer_arguments& args) override;

 private:
  tree_limits limits;
  gp::ramped_half_initializer_t ramped;
  gp::grow_generator_t grow;
};

}  // namespace mox::sr

#endif
