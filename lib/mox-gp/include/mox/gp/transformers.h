#ifndef MOX_GP_TRANSFORMERS_H
#define MOX_GP_TRANSFORMERS_H

// The genetic operators on flat trees: typed subtree crossover and subtree
// mutation. Both splice runs of the prefix list and move the literal bytes of
// those runs between value stacks so that every value keeps list order. Each
// works on an operator table and a random engine; the strategy classes
// (crossover_t, mutation_t), which a configuration refers to, take a
// gp_program and pass on its table and the calling thread's engine.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <absl/functional/function_ref.h>

#include <mox/gp/fwdecl.h>
#include <mox/gp/generators.h>
#include <mox/gp/operator_table.h>
#include <mox/gp/random.h>
#include <mox/gp/tree.h>
#include <mox/std/expected.h>

namespace mox::gp {

// find_subtree_end()
//
// One past the last operation of the subtree that starts at `start`, found
// by counting the child slots each operator opens.
[[nodiscard]] std::size_t find_subtree_end(const operator_table& table, const std::vector<op_container_t>& operations,
                                           std::size_t start);
// find_subtree_end() with the program's operator table.
[[nodiscard]] std::size_t find_subtree_end(gp_program& program, const std::vector<op_container_t>& operations,
                                           std::size_t start);

class crossover_t {
 public:
  struct config_t {
    // Random points of parent 2 with another type tolerated before giving up.
    std::uint16_t max_crossover_tries = 5;
    // After the tries, scan parent 2 forward for a matching point.
    bool should_crossover_try_forward = false;
    // Never choose an operator without children as a crossover point.
    bool avoid_terminals = false;
  };

  struct result_t {
    tree_t child1;
    tree_t child2;
  };

  enum class error_t : std::uint32_t { NO_VALID_TYPE = 0, TREE_TOO_SMALL = 1 };

  constexpr crossover_t() = default;
  constexpr explicit crossover_t(const config_t& config) : config(config) {}
  virtual ~crossover_t() = default;

  // apply()
  //
  // Child 1 is p1 with one of its subtrees (never the root) replaced by a
  // subtree of p2 of the same return type; child 2 is p2 with that subtree
  // replaced by the one from p1. TREE_TOO_SMALL when a parent has fewer than
  // 5 operations; NO_VALID_TYPE when no matching point is found (also when
  // terminals are avoided and a parent has no other point). The parents are
  // not changed. Called concurrently for different individuals under
  // prog_config_t::parallel_creation, which this one is safe for. It is
  // subtree_crossover() with the program's table and engine.
  [[nodiscard]] virtual expected<result_t, error_t> apply(gp_program& program, const tree_t& p1,
                                                          const tree_t& p2) const;

  config_t config;
};

// subtree_crossover()
//
// What crossover_t::apply() makes of `p1` and `p2` with `config`, every
// point drawn from `random`.
[[nodiscard]] expected<crossover_t::result_t, crossover_t::error_t> subtree_crossover(
    const operator_table& table, random_t& random, const crossover_t::config_t& config, const tree_t& p1,
    const tree_t& p2);

class mutation_t {
 public:
  struct config_t {
    std::size_t replacement_min_depth = 3;
    std::size_t replacement_max_depth = 7;
    // Builds the replacement subtree; must outlive the mutation.
    std::reference_wrapper<tree_generator_t> generator;

    constexpr config_t() : generator(grow_generator) {}
    constexpr explicit config_t(tree_generator_t& generator) : generator(generator) {}
  };

  constexpr mutation_t() = default;
  constexpr explicit mutation_t(const config_t& config) : config(config) {}
  virtual ~mutation_t() = default;

  // apply()
  //
  // A copy of `p` (which must not be empty) in which the subtree at a random
  // point, the root included, is replaced by a new subtree of the same return
  // type. Called concurrently for different individuals under
  // prog_config_t::parallel_creation, which this one is safe for. It is
  // subtree_mutation() with the program's table and engine, the new subtree
  // from the configured generator.
  [[nodiscard]] virtual tree_t apply(gp_program& program, const tree_t& p) const;

  config_t config;
};

// subtree_mutation()
//
// A copy of `p` (which must not be empty) in which the subtree at a point
// drawn from `random`, the root included, is replaced by replacement(its
// return type), a tree that `replacement` makes of that type.
[[nodiscard]] tree_t subtree_mutation(const operator_table& table, random_t& random, const tree_t& p,
                                      absl::FunctionRef<tree_t(type_id)> replacement);

}  // namespace mox::gp

#endif
