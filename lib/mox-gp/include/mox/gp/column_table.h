#ifndef MOX_GP_COLUMN_TABLE_H
#define MOX_GP_COLUMN_TABLE_H

// Fitness cases given as columns, the batch path's input for data held
// column by column: column k holds, for every case, the value that an
// operator bound to column k (operation_t::with_column) gives for that case.
// The batch path reads such a node's values straight from its column, a
// chunk at a time, instead of calling the operator once per case. The
// contexts of the same cases stay the input of the per-case path: the
// operators read them case by case, and the batch path gives them to the
// kernels of operators that read the context without a column.

#include <cstddef>
#include <cstdint>
#include <span>
#include <typeinfo>

#include <mox/std/assert.h>

namespace mox::gp {

// One column of a column_table: `rows` values of one type, contiguous.
struct table_column {
  const void* data = nullptr;
  const std::type_info* type = nullptr;
  std::uint32_t size = 0;

  // The column of `values`, which must outlive every use of the column.
  template <typename T>
  [[nodiscard]] static table_column of(std::span<const T> values) noexcept {
    return {values.data(), &typeid(T), static_cast<std::uint32_t>(sizeof(T))};
  }
};

// The cases first() to first() + rows() of `columns` (and of `contexts`, when
// they are given), for evaluate_batch and evaluate_tangents. Only views:
// the columns, their values and the contexts must outlive the table.
template <typename Context>
class column_table {
 public:
  // column_table()
  //
  // `rows` cases in `columns`, each of which holds at least that many
  // values, and in `contexts`, which is empty or holds one per case.
  column_table(std::span<const table_column> columns, std::size_t rows, std::span<const Context> contexts = {})
      : table(columns), cases(contexts), count(rows) {
    MOX_ASSERT((contexts.empty() || contexts.size() == rows) && "A column table needs one context for every row!");
  }

  // slice()
  //
  // The `count` cases from case `start` of this table; start + count must
  // not exceed rows().
  [[nodiscard]] column_table slice(std::size_t start, std::size_t rows) const {
    MOX_ASSERT(start + rows <= count && "A slice of a column table must lie within the table!");
    column_table part = *this;
    part.offset = offset + start;
    part.count = rows;
    if (!cases.empty()) part.cases = cases.subspan(start, rows);
    return part;
  }

  [[nodiscard]] std::span<const table_column> columns() const noexcept { return table; }
  // The contexts of the cases, the first case's first; empty when none were given.
  [[nodiscard]] std::span<const Context> contexts() const noexcept { return cases; }
  [[nodiscard]] std::size_t rows() const noexcept { return count; }
  // The index of the first case in every column.
  [[nodiscard]] std::size_t first() const noexcept { return offset; }

 private:
  std::span<const table_column> table;
  std::span<const Context> cases;
  std::size_t offset = 0;
  std::size_t count = 0;
};

}  // namespace mox::gp

#endif
