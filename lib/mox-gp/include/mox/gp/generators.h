#ifndef MOX_GP_GENERATORS_H
#define MOX_GP_GENERATORS_H

// Random tree generators (grow and full) that build the flat prefix list
// directly from a work stack, and the population initializers built on them.
// Each works on an operator table and a random engine; the strategy classes
// (tree_generator_t, population_initializer_t), which a configuration refers
// to, take a gp_program and pass on its table and the calling thread's engine.

#include <cstddef>
#include <vector>

#include <mox/gp/fwdecl.h>
#include <mox/gp/operator_table.h>
#include <mox/gp/random.h>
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

// What a generator is asked for: the root's type and the depth bounds, as in
// generator_arguments.
struct tree_shape {
  type_id root_type;
  std::size_t min_depth;
  std::size_t max_depth;
};

// One pending position of the generator's work stack: the operator chosen
// for it and its depth (the root is at depth 1).
struct stack {
  operator_id id;
  std::size_t depth;
};

// generation_random()
//
// The engine that the tree being generated on the calling thread draws
// from. A static operator (a literal) draws its value through it, so that
// every draw of a tree comes from the engine its generator was given, and an
// operator needs no program to reach one: with a gp_program, that is the
// program's get_random(). Called outside generation, an assertion fails.
[[nodiscard]] random_t& generation_random();

namespace detail {

// What generation_random() returns on this thread; null outside generation.
inline constinit thread_local random_t* generating = nullptr;

// Makes generation_random() return `random` while the scope lives.
class generation_scope {
 public:
  explicit generation_scope(random_t& random) noexcept : previous(generating) { generating = &random; }
  ~generation_scope() { generating = previous; }
  generation_scope(const generation_scope&) = delete;
  generation_scope& operator=(const generation_scope&) = delete;

 private:
  random_t* previous;
};

// The program's operator table and its get_random(), for the forms below
// that take a program; defined with gp_program.
[[nodiscard]] const operator_table& table_of(const gp_program& program) noexcept;
[[nodiscard]] random_t& random_of(const gp_program& program);

}  // namespace detail

// A work stack holding the root: a non-terminal of `root_type` drawn from
// `random`.
[[nodiscard]] std::vector<stack> get_initial_stack(const operator_table& table, random_t& random, type_id root_type);
// get_initial_stack() with the program's table and engine.
[[nodiscard]] std::vector<stack> get_initial_stack(gp_program& program, type_id root_type);

// create_tree()
//
// The building loop shared by the generators. Each operation taken from the
// work stack is appended to the list; a static one computes its value onto
// the tree's stack (drawing through generation_random(), which is `random`),
// any other pushes its children, in argument order, through perChild(work
// stack, child type, child depth). Children are taken back in reverse, so a
// node's last argument comes right after it.
template <typename PerChild>
[[nodiscard]] tree_t create_tree(const operator_table& table, random_t& random, type_id root_type,
                                 PerChild&& perChild) {
  const detail::generation_scope scope(random);
  std::vector<stack> work = get_initial_stack(table, random, root_type);
  tree_t tree;
  while (!work.empty()) {
    const stack top = work.back();
    work.pop_back();
    tree.get_operations().push_back(make_node(table, top.id));
    const auto& info = table.info(top.id);
    if (tree.get_operations().back().is_value) {
      info.function(nullptr, tree.get_values(), tree.get_values());
      continue;
    }
    for (const type_id child : info.argument_types) perChild(work, child, top.depth + 1);
  }
  return tree;
}

// create_tree() with the program's table and engine; perChild(program, work
// stack, child type, child depth).
template <typename PerChild>
[[nodiscard]] tree_t create_tree(PerChild&& perChild, const generator_arguments& args) {
  gp_program& program = args.program;
  return create_tree(
      detail::table_of(program), detail::random_of(program), args.root_type,
      [&](std::vector<stack>& work, type_id child, std::size_t depth) { perChild(program, work, child, depth); });
}

// grow_tree()
//
// A tree of shape.root_type: below max_depth a child is a non-terminal when
// a coin says so or the depth is below min_depth, otherwise a terminal;
// from max_depth on, a terminal (or, for a type without any, a closing
// non-terminal). Every draw comes from `random`.
[[nodiscard]] tree_t grow_tree(const operator_table& table, random_t& random, const tree_shape& shape);

// full_tree()
//
// As grow_tree(), but every child below max_depth is a non-terminal.
[[nodiscard]] tree_t full_tree(const operator_table& table, random_t& random, const tree_shape& shape);

// The populations of the initializers below: `size` trees of `shape`, each
// with zero fitness, every draw from `random`. grow_population and
// full_population make every tree with one rule, half_half_population
// chooses the rule by a coin per tree, and ramped_half_population does so
// over maximum depths from min_depth up (see ramped_half_initializer_t).
[[nodiscard]] population_t grow_population(const operator_table& table, random_t& random, const tree_shape& shape,
                                           std::size_t size);
[[nodiscard]] population_t full_population(const operator_table& table, random_t& random, const tree_shape& shape,
                                           std::size_t size);
[[nodiscard]] population_t half_half_population(const operator_table& table, random_t& random, const tree_shape& shape,
                                                std::size_t size);
[[nodiscard]] population_t ramped_half_population(const operator_table& table, random_t& random,
                                                  const tree_shape& shape, std::size_t size);

class tree_generator_t {
 public:
  constexpr tree_generator_t() = default;
  // A random tree of args.root_type within the depth bounds. A mutation's
  // generator is called concurrently under prog_config_t::parallel_creation;
  // the library's generators are safe for it.
  [[nodiscard]] virtual tree_t generate(const generator_arguments& args) = 0;
  virtual ~tree_generator_t() = default;
};

// grow_tree() with the program's table and engine.
class grow_generator_t : public tree_generator_t {
 public:
  constexpr grow_generator_t() = default;
  [[nodiscard]] tree_t generate(const generator_arguments& args) override;
};

// full_tree() with the program's table and engine.
class full_generator_t : public tree_generator_t {
 public:
  constexpr full_generator_t() = default;
  [[nodiscard]] tree_t generate(const generator_arguments& args) override;
};

// The library's grow generator, which the default mutation builds subtrees
// with; it holds no state, and is usable during static initialisation.
extern grow_generator_t grow_generator;

class population_initializer_t {
 public:
  constexpr population_initializer_t() = default;
  // Exactly `args.size` individuals with zero fitness.
  [[nodiscard]] virtual population_t generate(const initializer_arguments& args) = 0;
  virtual ~population_initializer_t() = default;
};

// grow_population() with the program's table and engine.
class grow_initializer_t : public population_initializer_t {
 public:
  constexpr grow_initializer_t() = default;
  [[nodiscard]] population_t generate(const initializer_arguments& args) override;
};

// full_population() with the program's table and engine.
class full_initializer_t : public population_initializer_t {
 public:
  constexpr full_initializer_t() = default;
  [[nodiscard]] population_t generate(const initializer_arguments& args) override;
};

// Each tree from full or grow by a coin: half_half_population().
class half_half_initializer_t : public population_initializer_t {
 public:
  constexpr half_half_initializer_t() = default;
  [[nodiscard]] population_t generate(const initializer_arguments& args) override;
};

// Half and half over maximum depths from min_depth up to max_depth - 1, the
// remainder of the division at max_depth: ramped_half_population(). Equal
// depths make one step at that depth; a maximum below the minimum is
// reported and raised to the minimum.
class ramped_half_initializer_t : public population_initializer_t {
 public:
  constexpr ramped_half_initializer_t() = default;
  [[nodiscard]] population_t generate(const initializer_arguments& args) override;
};

}  // namespace mox::gp

#endif
