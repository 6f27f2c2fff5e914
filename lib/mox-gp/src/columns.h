#ifndef MOX_GP_SRC_COLUMNS_H
#define MOX_GP_SRC_COLUMNS_H

// The pieces that the column evaluators (batch.cpp, tangents.cpp) compile
// trees with: column slots taken and given back, literal constants stored as
// on a value stack, column sizes rounded to whole cache lines, and a value
// spread over a column.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <mox/gp/batch.h>
#include <mox/gp/stack.h>
#include <mox/std/assert.h>

namespace mox::gp::detail {

inline constexpr std::size_t COLUMN_ALIGNMENT = 64;

// `bytes` rounded up to a multiple of COLUMN_ALIGNMENT.
[[nodiscard]] constexpr std::size_t column_bytes(std::size_t bytes) noexcept {
  return (bytes + COLUMN_ALIGNMENT - 1) / COLUMN_ALIGNMENT * COLUMN_ALIGNMENT;
}

// Column slots of one compiled tree: a freed slot is taken again before a
// new one, so that a tree needs as many as its widest point holds.
struct slot_pool {
  std::vector<std::uint32_t> free;
  std::uint32_t used = 0;

  [[nodiscard]] std::uint32_t take() {
    if (free.empty()) return used++;
    const std::uint32_t slot = free.back();
    free.pop_back();
    return slot;
  }
  void reset() {
    free.clear();
    used = 0;
  }
};

// Literal values of one compiled tree, each 8-byte aligned as on a value
// stack.
struct constant_pool {
  std::vector<std::byte> bytes;

  // Stores `size` bytes; their offset in `bytes`.
  [[nodiscard]] std::uint32_t add(const std::byte* value, std::size_t size) {
    const std::size_t offset = stack_allocator::aligned_size(bytes.size());
    bytes.resize(offset + stack_allocator::aligned_size(size));
    std::memcpy(bytes.data() + offset, value, size);
    return static_cast<std::uint32_t>(offset);
  }
  [[nodiscard]] const std::byte* at(std::size_t offset) const noexcept { return bytes.data() + offset; }
  void clear() noexcept { bytes.clear(); }
};

// Where a kernel's argument lies: a column slot of the compiled tree, or a
// column of the table evaluated on.
struct column_source {
  bool in_table;
  std::uint32_t index;
};

// The column of `cases` that holds the values of the operator of `entry`,
// or batch_entry::NO_COLUMN when its kernel computes them; fails an
// assertion for a column the table lacks or of another type, and for an
// operator that reads contexts that are not given (for cases to evaluate).
[[nodiscard]] inline std::uint32_t table_column_of(const batch_entry& entry, const batch_cases& cases) {
  if (entry.column != batch_entry::NO_COLUMN && !cases.columns.empty()) {
    MOX_ASSERT(entry.column < cases.columns.size() && "A tree reads a column that the column table lacks!");
    const table_column& column = cases.columns[entry.column];
    MOX_ASSERT(*column.type == *entry.result_type && column.size == entry.result_size &&
               "A column of the column table holds another type than its operator returns!");
    return entry.column;
  }
  MOX_ASSERT((entry.context_type == nullptr || cases.contexts != nullptr || cases.count == 0) &&
             "A tree evaluated on a column table reads contexts that the table does not hold!");
  return batch_entry::NO_COLUMN;
}

// The first of the `rows` values from row `start` of the cases at `source`:
// the slot's column in `slots` (`slot_bytes` apart), or the table's own.
[[nodiscard]] inline const std::byte* source_column(column_source source, const batch_cases& cases, std::size_t start,
                                                    std::byte* slots, std::size_t slot_bytes) noexcept {
  if (!source.in_table) return slots + source.index * slot_bytes;
  const table_column& column = cases.columns[source.index];
  return static_cast<const std::byte*>(column.data) + (cases.first + start) * column.size;
}

// Spreads one value over a column in units of Word.
template <typename Word>
void fill_words(std::byte* out, const std::byte* value, std::size_t n) {
  Word v;
  std::memcpy(&v, value, sizeof(Word));
  auto* column = reinterpret_cast<Word*>(out);
  for (std::size_t i = 0; i < n; ++i) column[i] = v;
}

// Writes the `size` bytes of `value` `n` times from `out`.
inline void fill(std::byte* out, const std::byte* value, std::size_t size, std::size_t n) {
  switch (size) {
    case 1:
      std::memset(out, static_cast<int>(*value), n);
      return;
    case 4:
      return fill_words<std::uint32_t>(out, value, n);
    case 8:
      return fill_words<std::uint64_t>(out, value, n);
    default:
      for (std::size_t i = 0; i < n; ++i) std::memcpy(out + i * size, value, size);
  }
}

}  // namespace mox::gp::detail

#endif
