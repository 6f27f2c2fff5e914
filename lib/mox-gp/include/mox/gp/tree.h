#ifndef MOX_GP_TREE_H
#define MOX_GP_TREE_H

// Program trees as flat prefix-order operation lists with a value stack of
// their literals; the records the driver keeps per tree (fitness, individual)
// and per population (statistics).

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <mox/gp/batch.h>
#include <mox/gp/fwdecl.h>
#include <mox/gp/operations.h>
#include <mox/gp/operator_table.h>
#include <mox/gp/stack.h>
#include <mox/gp/typesystem.h>
#include <mox/std/assert.h>

namespace mox::gp {

// One element of a tree's operation list.
struct op_container_t {
  op_container_t(detail::callable_t& func, std::size_t type_size, operator_id id, bool is_value)
      : func(func), type_size(type_size), id(id), is_value(is_value) {}

  std::reference_wrapper<detail::callable_t> func;
  // Byte size of the operator's return type, unaligned (4 for float).
  std::size_t type_size;
  operator_id id;
  // The value is already computed and lies on a value stack (literals).
  bool is_value;
};

// The list element of operator `id` of `table`: its callable, its return
// type's size, and whether it is a static operator whose value lies on the
// tree's value stack.
[[nodiscard]] inline op_container_t make_node(const operator_table& table, operator_id id) {
  const operator_info& info = table.info(id);
  return {table.callable(id), table.value_type(info.return_type).size(), id, table.is_static(id)};
}

// Holds the result of an evaluation on top of its stack.
struct evaluation_context {
  stack_allocator values;
};

// Stands in for the callable of values that are never called; aborts.
extern detail::callable_t empty_callable;

class tree_t {
 public:
  tree_t() = default;

  // evaluate()
  //
  // Runs the tree for `context` (passed untouched to every operator) and
  // returns the stack holding the result on top. The tree is not changed.
  [[nodiscard]] evaluation_context evaluate(void* context) const;

  // get_evaluation_value()
  //
  // The tree's result as a T. Reuses a per-thread evaluation stack, so that
  // repeated evaluations allocate nothing.
  template <typename T>
  [[nodiscard]] T get_evaluation_value(void* context) const {
    return *std::launder(reinterpret_cast<const T*>(evaluate_result(context, sizeof(T))));
  }

  // evaluate_batch()
  //
  // The tree's result for every context of `contexts`, written to the result
  // of the same index: one node at a time over chunks of BATCH_CHUNK cases,
  // with the same bits as get_evaluation_value for each context (see
  // batch.h for what that assumes of operators; a tree that holds an impure
  // operator is evaluated case by case). The sizes must be equal, the tree
  // must not be empty and T must be its root's type, or an assertion fails.
  // Zero contexts write nothing. After the first few calls on a thread it
  // allocates nothing.
  template <typename T, typename Context>
  void evaluate_batch(std::span<const Context> contexts, std::span<T> results) const {
    MOX_ASSERT(contexts.size() == results.size() && "evaluate_batch needs one result for every context!");
    if (detail::evaluate_columns(*this, {contexts.data(), sizeof(Context), typeid(Context), contexts.size()},
                                 results.data(), sizeof(T), typeid(T)))
      return;
    by_cases(contexts, results);
  }

  // evaluate_batch() on columns
  //
  // The same for the cases of `table` (column_table.h): a node of an
  // operator bound to a column takes that column's values; other operators
  // that read the context read the table's contexts, which must then be
  // given, as they must for a tree that holds an impure operator, which is
  // evaluated case by case. `results` must hold one element per row of the
  // table.
  template <typename T, typename Context>
  void evaluate_batch(const column_table<Context>& table, std::span<T> results) const {
    MOX_ASSERT(table.rows() == results.size() && "evaluate_batch needs one result for every row of the table!");
    if (detail::evaluate_columns(*this, detail::batch_cases::of(table), results.data(), sizeof(T), typeid(T))) return;
    MOX_ASSERT(!table.contexts().empty() &&
               "A tree with an impure operator is evaluated case by case, from the column table's contexts!");
    by_cases(table.contexts(), results);
  }

  // evaluate_chunks()
  //
  // The tree's results for the cases of `table`, as evaluate_batch computes
  // them, handed to sink(first, values) a chunk of cases at a time, in case
  // order, as soon as the chunk is done: `values`, a std::span<const T>,
  // holds the results of the cases from `first` on and is valid during the
  // call alone. Nothing holds all the results, so that a sink that sums or
  // checks them needs no memory for them. A tree that holds an impure
  // operator is evaluated case by case from the table's contexts, in chunks
  // of BATCH_CHUNK cases.
  template <typename T, typename Context, typename Sink>
  void evaluate_chunks(const column_table<Context>& table, Sink&& sink) const {
    using sink_t = std::remove_reference_t<Sink>;
    const detail::chunk_sink erased{[](void* state, std::size_t first, std::size_t n, const std::byte* values) {
                                      (*static_cast<sink_t*>(state))(
                                          first, std::span<const T>(reinterpret_cast<const T*>(values), n));
                                    },
                                    const_cast<void*>(static_cast<const void*>(&sink))};
    if (detail::evaluate_columns(*this, detail::batch_cases::of(table), nullptr, sizeof(T), typeid(T), &erased)) return;
    MOX_ASSERT(!table.contexts().empty() &&
               "A tree with an impure operator is evaluated case by case, from the column table's contexts!");
    std::vector<T> chunk(std::min(BATCH_CHUNK, table.rows()));
    for (std::size_t first = 0; first < table.rows(); first += BATCH_CHUNK) {
      const std::size_t n = std::min(BATCH_CHUNK, table.rows() - first);
      by_cases(table.contexts().subspan(first, n), std::span<T>(chunk.data(), n));
      sink(first, std::span<const T>(chunk.data(), n));
    }
  }

  // print()
  //
  // Writes the tree as a parenthesised expression followed by a newline:
  // literals as values or as their operator's name, one node a line when
  // `pretty_print`, each name followed by "(type)" when `include_types`.
  void print(const operator_table& table, std::ostream& out, bool print_literals = true, bool pretty_print = false,
             bool include_types = false) const;
  // print() with the program's operator table.
  void print(gp_program& program, std::ostream& out, bool print_literals = true, bool pretty_print = false,
             bool include_types = false) const;

  // The number of levels: a lone terminal has depth 1.
  [[nodiscard]] std::size_t get_depth(const operator_table& table) const;
  // get_depth() with the program's operator table.
  [[nodiscard]] std::size_t get_depth(gp_program& program) const;

  [[nodiscard]] std::vector<op_container_t>& get_operations() noexcept { return operations; }
  [[nodiscard]] const std::vector<op_container_t>& get_operations() const noexcept { return operations; }
  [[nodiscard]] stack_allocator& get_values() noexcept { return values; }
  [[nodiscard]] const stack_allocator& get_values() const noexcept { return values; }

 private:
  // Evaluates on the calling thread's evaluation stack for the current
  // nesting depth (so that an operator may itself evaluate a tree) and pops
  // the result: the address of its `type_size` bytes, valid until the next
  // evaluation at that depth.
  [[nodiscard]] const std::byte* evaluate_result(void* context, std::size_t type_size) const;

  void evaluate_onto(void* context, stack_allocator& stack) const;

  template <typename T, typename Context>
  void by_cases(std::span<const Context> contexts, std::span<T> results) const {
    for (std::size_t i = 0; i < contexts.size(); ++i)
      results[i] = get_evaluation_value<T>(const_cast<Context*>(&contexts[i]));
  }

  std::vector<op_container_t> operations;
  stack_allocator values;
};

struct fitness_t {
  double raw_fitness = 0;
  double standardized_fitness = 0;
  // What selection, statistics and reports use; larger is better.
  double adjusted_fitness = 0;
  std::int64_t hits = 0;

  // adjusted_fitness when it is finite, otherwise 0, the worst: the value
  // that selection and statistics compare.
  [[nodiscard]] double selection_fitness() const noexcept {
    return std::isfinite(adjusted_fitness) ? adjusted_fitness : 0.0;
  }
};

struct individual {
  tree_t tree;
  fitness_t fitness;

  explicit individual(tree_t tree) : tree(std::move(tree)) {}
};

class population_t {
 public:
  population_t() = default;
  population_t(population_t&&) noexcept = default;
  population_t& operator=(population_t&&) noexcept = default;

  [[nodiscard]] std::vector<individual>& get_individuals() noexcept { return individuals; }
  [[nodiscard]] const std::vector<individual>& get_individuals() const noexcept { return individuals; }
  [[nodiscard]] auto begin() noexcept { return individuals.begin(); }
  [[nodiscard]] auto end() noexcept { return individuals.end(); }
  [[nodiscard]] auto begin() const noexcept { return individuals.begin(); }
  [[nodiscard]] auto end() const noexcept { return individuals.end(); }
  void clear() noexcept { individuals.clear(); }

 private:
  std::vector<individual> individuals;
};

// Statistics of a population; atomics, so that evaluating threads can fold
// their results in concurrently.
struct population_stats {
  std::atomic<double> overall_fitness = 0;
  std::atomic<double> average_fitness = 0;
  std::atomic<double> best_fitness = 0;
  std::atomic<double> worst_fitness = 1;
  // Cumulative selection probabilities, written by one thread.
  std::vector<double> normalized_fitness;

  // Sets the four values to 0 and empties normalized_fitness.
  void clear() {
    overall_fitness = 0;
    average_fitness = 0;
    best_fitness = 0;
    worst_fitness = 0;
    normalized_fitness.clear();
  }
};

// Writes `amount` tabs when `pretty_print` is set.
std::ostream& create_indent(std::ostream& out, std::size_t amount, bool pretty_print);

// "\n" when `pretty_print` is set, otherwise empty.
[[nodiscard]] std::string_view end_indent(bool pretty_print);

// "(" + the type's name + ")" when `use_returns` is set, otherwise empty.
[[nodiscard]] std::string get_return_type(const operator_table& table, type_id id, bool use_returns);
// get_return_type() with the types of the program's registry.
[[nodiscard]] std::string get_return_type(gp_program& program, type_id id, bool use_returns);

}  // namespace mox::gp

#endif
