#ifndef MOX_GP_BATCH_H
#define MOX_GP_BATCH_H

// The batch path of tree evaluation: a tree is evaluated one node at a time
// over whole columns of fitness cases instead of once per case, each node
// through the column kernel of its operator (operation_t::make_callable).
//
// Contract. The batch path assumes that operators are pure functions of
// their arguments and the context: it calls an operator once per row of a
// chunk, node after node, in another order than case-by-case evaluation,
// and calls an operator whose arguments are all literals (and that reads no
// context) once per evaluation instead of once per case. An operator with
// side effects (one that counts its calls, draws random numbers or evaluates
// another tree) must be registered with purity::IMPURE: trees that hold it
// are then evaluated case by case. For pure operators the results are those
// of case-by-case evaluation, bit for bit.

#include <cstddef>
#include <span>
#include <typeinfo>

#include <mox/gp/column_table.h>
#include <mox/gp/fwdecl.h>
#include <mox/gp/operations.h>

namespace mox::gp {

// Rows that every kernel call covers: chunks of this many cases are
// evaluated through per-thread column buffers that are reused. Chosen by
// batch_bench's BM_batch_chunk (64 to 1024 rows).
inline constexpr std::size_t BATCH_CHUNK = 256;

// Whether an operator may be evaluated on the batch path (see above).
enum class purity : bool { PURE, IMPURE };

namespace detail {

// The instruction set that kernels run with: AVX2 where the processor has
// it, otherwise baseline x86-64. Both give the same bits for the IEEE
// operations, since the build does not contract floating-point operations.
[[nodiscard]] batch_isa active_batch_isa() noexcept;

// Selects the kernels' instruction set, for tests that compare them; an
// instruction set the processor lacks selects the baseline. Returns the
// instruction set now active. Not for use while trees are evaluated.
batch_isa set_batch_isa(batch_isa isa) noexcept;

// Sets the rows of a chunk (BATCH_CHUNK unless changed; at least 1), for the
// benchmark that chooses it; returns the rows now used. Results do not
// depend on it. Not for use while trees are evaluated.
std::size_t set_batch_chunk(std::size_t rows) noexcept;

// The cases of one batch evaluation: `count` cases from case `first` of
// `columns` (none for evaluation from contexts alone), whose contexts lie
// every `context_size` bytes from `contexts` (null when there are none).
struct batch_cases {
  const void* contexts;
  std::size_t context_size;
  const std::type_info& context_type;
  std::size_t count;
  std::span<const table_column> columns = {};
  std::size_t first = 0;

  // The cases of `table`.
  template <typename Context>
  [[nodiscard]] static batch_cases of(const column_table<Context>& table) noexcept {
    return {table.contexts().empty() ? nullptr : table.contexts().data(),
            sizeof(Context),
            typeid(Context),
            table.rows(),
            table.columns(),
            table.first()};
  }
};

// Receives the results of a batch evaluation a chunk at a time: call(state,
// first, n, values) with the n results of the cases from `first` on.
struct chunk_sink {
  void (*call)(void* state, std::size_t first, std::size_t n, const std::byte* values);
  void* state;
};

// evaluate_columns()
//
// The batch evaluation of `tree` for `cases`, writing `cases.count` results
// of `result_size` bytes to `results`, or, with a `sink`, handing them to it
// chunk by chunk in case order (`results` is then not used). Fails an assertion for an empty tree,
// a result or context type the tree's operators do not have, a column the
// table lacks or of another type, or an operator that reads contexts that
// are not given. Returns false, with nothing written, when the tree holds an
// impure operator.
bool evaluate_columns(const tree_t& tree, const batch_cases& cases, void* results, std::size_t result_size,
                      const std::type_info& result_type, const chunk_sink* sink = nullptr);

}  // namespace detail
}  // namespace mox::gp

#endif
