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

#include <mox/gp/stack.h>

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
