#ifndef MOX_GP_GENERATORS_H
#define MOX_GP_GENERATORS_H

// Random tree generators (grow and full) that build the flat prefix list
// directly from a work stack, and the population initializers built on them.

#include <cstddef>
#include <vector>

#include <mox/gp/fwdecl.h>
#include <mox/gp/program.h>
#include <mox/gp/tree.h>
#include <mox/gp/typesystem.h>

namespace mox::gp {

struct generator_arguments {
  gp_program& program;
  type_id root_type;
  // Grow places no terminal at a depth below this.
  std::size_t min_depth;
  // Both generators place terminals from this depth on.
  std::size_t max_depth;
};

struct initializer_arguments {
  gp_program& program;
  type_id root_type;
  std::size_t size;
  std::size_t min_depth;
  std::size_t max_depth;

  [[nodiscard]] generator_arguments to_gen_args() const { return {program, root_type, min_depth, max_depth}; }
};

// One pending position of the generator's work stack: the operator chosen
// for it and its depth (the root is at depth 1).
struct stack {
  operator_id id;
  std::size_t depth;
};

// A work stack holding the root: a random non-terminal of `root_type`.
[[nodiscard]] std::vector<stack> get_initial_stack(gp_program& program, type_id root_type);

// create_tree()
//
// The building loop shared by the generators. Each operation taken from the
// work stack is appended to the list; a static one computes its value onto
// the tree's stack, any other pushes its children, in argument order, through
// perChild(program, work stack, child type, child depth). Children are taken
// back in reverse, so a node's last argument comes right after it.
template <typename PerChild>
[[nodiscard]] tree_t create_tree(PerChild&& perChild, const generator_arguments& args) {
  gp_program& program = args.program;
  std::vector<stack> work = get_initial_stack(program, args.root_type);
  tree_t tree;
  while (!work.empty()) {
    const stack top = work.back();
    work.pop_back();
    auto& info = program.get_operator_info(top.id);
    const bool is_static = program.is_static(top.id);
    tree.get_operations().emplace_back(info.function, program.get_typesystem().get_type(info.return_type).size(),
                                       top.id, is_static);
    if (is_static) {
      info.function(nullptr, tree.get_values(), tree.get_values());
      continue;
    }
    for (const type_id child : info.argument_types) perChild(program, work, child, top.depth + 1);
  }
  return tree;
}

class tree_generator_t {
 public:
  constexpr tree_generator_t() = default;
  // A random tree of args.root_type within the depth bounds. A mutation's
  // generator is called concurrently under prog_config_t::parallel_creation;
  // the library's generators are safe for it.
  [[nodiscard]] virtual tree_t generate(const generator_arguments& args) = 0;
  virtual ~tree_generator_t() = default;
};

// Below max_depth a child is a non-terminal when a coin says so or the depth
// is below min_depth, otherwise a terminal.
class grow_generator_t : public tree_generator_t {
 public:
  constexpr grow_generator_t() = default;
  [[nodiscard]] tree_t generate(const generator_arguments& args) override;
};

// Every child below max_depth is a non-terminal.
class full_generator_t : public tree_generator_t {
 public:
  constexpr full_generator_t() = default;
  [[nodiscard]] tree_t generate(const generator_arguments& args) override;
};

// The library's grow generator, which the default mutation builds subtrees
// with; usable during static initialisation.
extern grow_generator_t grow_generator;

class population_initializer_t {
 public:
  constexpr population_initializer_t() = default;
  // Exactly `args.size` individuals with zero fitness.
  [[nodiscard]] virtual population_t generate(const initializer_arguments& args) = 0;
  virtual ~population_initializer_t() = default;
};

class grow_initializer_t : public population_initializer_t {
 public:
  constexpr grow_initializer_t() = default;
  [[nodiscard]] population_t generate(const initializer_arguments& args) override;

 private:
  grow_generator_t grow;
};

class full_initializer_t : public population_initializer_t {
 public:
  constexpr full_initializer_t() = default;
  [[nodiscard]] population_t generate(const initializer_arguments& args) override;

 private:
  full_generator_t full;
};

// Each tree from full or grow by a coin.
class half_half_initializer_t : public population_initializer_t {
 public:
  constexpr half_half_initializer_t() = default;
  [[nodiscard]] population_t generate(const initializer_arguments& args) override;

 private:
  grow_generator_t grow;
  full_generator_t full;
};

// Half and half over maximum depths from min_depth up to max_depth - 1, the
// remainder of the division at max_depth. Equal depths make one step at that
// depth; a maximum below the minimum is reported and raised to the minimum.
class ramped_half_initializer_t : public population_initializer_t {
 public:
  constexpr ramped_half_initializer_t() = default;
  [[nodiscard]] population_t generate(const initializer_arguments& args) override;

 private:
  grow_generator_t grow;
  full_generator_t full;
};

}  // namespace mox::gp

#endif
