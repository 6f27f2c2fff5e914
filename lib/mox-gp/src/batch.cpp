#include <mox/gp/batch.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <mox/gp/tree.h>
#include <mox/std/assert.h>

#include "columns.h"
#include "per_depth.h"

namespace mox::gp::detail {
namespace {

batch_isa detected_isa() noexcept {
#if MOX_GP_AVX2_KERNELS
  if (__builtin_cpu_supports("avx2")) return batch_isa::AVX2;
#endif
  return batch_isa::BASELINE;
}

std::atomic<batch_isa>& chosen_isa() noexcept {
  static std::atomic<batch_isa> isa = detected_isa();
  return isa;
}

std::atomic<std::size_t> chunk_rows = BATCH_CHUNK;

// A value met while a tree is compiled: a column of the chunk's rows (a
// slot, or a column of the table), or a constant that every row shares (a
// literal, or a node whose arguments are all constants).
struct value_ref {
  enum kind_t : std::uint8_t { CONSTANT, SLOT, TABLE } kind;
  // The slot, the table's column, or the constant's offset in the constant
  // pool.
  std::uint32_t index;
  // Bytes of one element.
  std::uint32_t size;

  [[nodiscard]] column_source source() const noexcept { return {kind == TABLE, index}; }
};

// One step of a compiled tree: a kernel call, or (without a kernel) the fill
// of a column with a constant.
struct instruction {
  batch_entry::kernel_t kernel;
  const void* operation;
  // A kernel's first input in `inputs`, or a fill's constant offset.
  std::uint32_t first;
  // A kernel's number of inputs, or a fill's element size.
  std::uint32_t count;
  std::uint32_t out;
};

constexpr std::uint32_t TO_RESULTS = UINT32_MAX;

struct aligned_free {
  void operator()(std::byte* p) const noexcept { std::free(p); }
};

// What one evaluation on one thread works with; reused from evaluation to
// evaluation, so that after the first few nothing is allocated.
struct workspace {
  std::vector<value_ref> values;
  std::vector<instruction> program;
  std::vector<column_source> inputs;
  slot_pool slots;
  constant_pool constants;
  std::vector<std::byte> scratch;
  std::vector<const std::byte*> pointers;
  std::unique_ptr<std::byte, aligned_free> columns;
  std::size_t column_capacity = 0;
  std::size_t element_size = 1;

  void reset() {
    values.clear();
    program.clear();
    inputs.clear();
    slots.reset();
    constants.clear();
    element_size = 1;
  }

  std::uint32_t take_slot(std::size_t size) {
    element_size = std::max(element_size, size);
    return slots.take();
  }

  std::byte* column_memory(std::size_t bytes) {
    if (bytes > column_capacity) {
      const std::size_t capacity = column_bytes(bytes);
      void* memory = std::aligned_alloc(COLUMN_ALIGNMENT, capacity);
      if (memory == nullptr) throw std::bad_alloc();
      columns.reset(static_cast<std::byte*>(memory));
      column_capacity = capacity;
    }
    return columns.get();
  }
};

// Turns the tree into instructions over column slots, folding constants as
// it goes; false when an operator is impure. Like case-by-case evaluation it
// walks the list from its end, so that a node's last argument is on top.
bool compile(workspace& w, const tree_t& tree, const batch_cases& cases, batch_isa isa) {
  stack_allocator::top_reader literals(tree.get_values());
  const auto& operations = tree.get_operations();
  for (auto operation = operations.rbegin(); operation != operations.rend(); ++operation) {
    if (operation->is_value) {
      const std::byte* bytes = literals.next(operation->type_size);
      const auto size = static_cast<std::uint32_t>(operation->type_size);
      w.values.push_back({value_ref::CONSTANT, w.constants.add(bytes, size), size});
      continue;
    }
    const batch_entry& entry = operation->func.get().batch;
    MOX_ASSERT(entry.operation != nullptr && "A tree evaluated in batches holds an operation without kernels!");
    if (!entry.pure) return false;
    MOX_ASSERT((entry.context_type == nullptr || *entry.context_type == cases.context_type) &&
               "evaluate_batch was given contexts of another type than the tree's operators read!");
    MOX_ASSERT(w.values.size() >= entry.argc && "A tree evaluated in batches lacks arguments of an operator!");
    if (const std::uint32_t column = table_column_of(entry, cases); column != batch_entry::NO_COLUMN) {
      w.values.push_back({value_ref::TABLE, column, entry.result_size});
      continue;
    }
    const auto kernel = entry.kernels[static_cast<std::size_t>(isa)];
    const std::size_t first_argument = w.values.size() - entry.argc;
    const bool folds = entry.context_type == nullptr &&
                       std::all_of(w.values.begin() + static_cast<std::ptrdiff_t>(first_argument), w.values.end(),
                                   [](const value_ref& v) { return v.kind == value_ref::CONSTANT; });
    if (folds) {
      // Evaluated once, for a single row, instead of once per row.
      w.pointers.clear();
      for (std::size_t a = first_argument; a < w.values.size(); ++a)
        w.pointers.push_back(w.constants.at(w.values[a].index));
      w.scratch.resize(std::max<std::size_t>(entry.result_size, 1));
      kernel(entry.operation, nullptr, 1, w.pointers.data(), w.scratch.data());
      w.values.resize(first_argument);
      w.values.push_back(
          {value_ref::CONSTANT, w.constants.add(w.scratch.data(), entry.result_size), entry.result_size});
      continue;
    }
    // Constant arguments are spread over a column of their own first.
    for (std::size_t a = first_argument; a < w.values.size(); ++a) {
      value_ref& argument = w.values[a];
      if (argument.kind != value_ref::CONSTANT) continue;
      const std::uint32_t slot = w.take_slot(argument.size);
      w.program.push_back({nullptr, nullptr, argument.index, argument.size, slot});
      argument = {value_ref::SLOT, slot, argument.size};
    }
    // The result goes to a slot of its own, so that no kernel writes a
    // column it reads; the arguments' slots are free again afterwards.
    const std::uint32_t out = w.take_slot(entry.result_size);
    const auto first_input = static_cast<std::uint32_t>(w.inputs.size());
    for (std::size_t a = first_argument; a < w.values.size(); ++a) {
      w.inputs.push_back(w.values[a].source());
      if (w.values[a].kind == value_ref::SLOT) w.slots.free.push_back(w.values[a].index);
    }
    w.program.push_back({kernel, entry.operation, first_input, entry.argc, out});
    w.values.resize(first_argument);
    w.values.push_back({value_ref::SLOT, out, entry.result_size});
  }
  MOX_ASSERT(w.values.size() == 1 && "A tree evaluated in batches does not leave exactly one value!");
  return true;
}

// Runs the compiled tree over the cases: into `results`, or, with a sink,
// into a chunk of its own handed to the sink after every chunk.
void run(workspace& w, const batch_cases& cases, std::byte* results, std::size_t result_size, const chunk_sink* sink) {
  const std::size_t count = cases.count;
  const std::size_t chunk = chunk_rows.load(std::memory_order_relaxed);
  const value_ref root = w.values.front();
  const std::size_t slot_bytes = column_bytes(chunk * w.element_size);
  const std::size_t result_bytes = column_bytes(chunk * result_size);
  // The root's values: the results themselves, or the chunk after the slots.
  std::byte* const columns =
      w.column_memory(slot_bytes * std::max<std::uint32_t>(w.slots.used, 1) + (sink != nullptr ? result_bytes : 0));
  std::byte* const chunk_results = columns + slot_bytes * std::max<std::uint32_t>(w.slots.used, 1);
  const auto results_at = [&](std::size_t start) {
    return sink != nullptr ? chunk_results : results + start * result_size;
  };
  const auto hand_over = [&](std::size_t start, std::size_t n, const std::byte* values) {
    if (sink != nullptr) sink->call(sink->state, start, n, values);
  };
  if (root.kind != value_ref::SLOT) {
    for (std::size_t start = 0; start < count; start += sink != nullptr ? chunk : count) {
      const std::size_t n = std::min(sink != nullptr ? chunk : count, count - start);
      if (root.kind == value_ref::TABLE) {
        const std::byte* column = source_column(root.source(), cases, start, nullptr, 0);
        if (sink == nullptr) std::memcpy(results_at(start), column, n * result_size);
        hand_over(start, n, column);
      } else {
        fill(results_at(start), w.constants.at(root.index), result_size, n);
        hand_over(start, n, results_at(start));
      }
    }
    return;
  }
  // The root's kernel writes straight into the results.
  w.program.back().out = TO_RESULTS;
  std::size_t widest_call = 0;
  for (const instruction& step : w.program)
    if (step.kernel != nullptr) widest_call = std::max<std::size_t>(widest_call, step.count);
  w.pointers.resize(std::max<std::size_t>(widest_call, 1));
  const std::byte** const pointers = w.pointers.data();
  const auto* const contexts = static_cast<const std::byte*>(cases.contexts);

  for (std::size_t start = 0; start < count; start += chunk) {
    const std::size_t n = std::min(chunk, count - start);
    const std::byte* const chunk_contexts = contexts == nullptr ? nullptr : contexts + start * cases.context_size;
    std::byte* const root_out = results_at(start);
    for (const instruction& step : w.program) {
      std::byte* const out = step.out == TO_RESULTS ? root_out : columns + step.out * slot_bytes;
      if (step.kernel == nullptr) {
        fill(out, w.constants.at(step.first), step.count, n);
        continue;
      }
      for (std::uint32_t i = 0; i < step.count; ++i)
        pointers[i] = source_column(w.inputs[step.first + i], cases, start, columns, slot_bytes);
      step.kernel(step.operation, chunk_contexts, n, pointers, out);
    }
    hand_over(start, n, root_out);
  }
}

}  // namespace

bool evaluate_columns(const tree_t& tree, const batch_cases& cases, void* results, std::size_t result_size,
                      const std::type_info& result_type, const chunk_sink* sink) {
  const auto& operations = tree.get_operations();
  MOX_ASSERT(!operations.empty() && "evaluate_batch needs a tree that is not empty!");
  const batch_entry& root = operations.front().func.get().batch;
  MOX_ASSERT((root.result_type == nullptr || *root.result_type == result_type) &&
             "evaluate_batch was asked for results of another type than the tree's root returns!");
  const per_depth_scope<workspace> scope;
  scope.value.reset();
  if (!compile(scope.value, tree, cases, active_batch_isa())) return false;
  if (cases.count == 0) return true;
  run(scope.value, cases, static_cast<std::byte*>(results), result_size, sink);
  return true;
}

batch_isa active_batch_isa() noexcept { return chosen_isa().load(std::memory_order_relaxed); }

std::size_t set_batch_chunk(std::size_t rows) noexcept {
  const std::size_t chunk = std::max<std::size_t>(rows, 1);
  chunk_rows.store(chunk, std::memory_order_relaxed);
  return chunk;
}

batch_isa set_batch_isa(batch_isa isa) noexcept {
  const batch_isa usable = isa == batch_isa::AVX2 ? detected_isa() : batch_isa::BASELINE;
  chosen_isa().store(usable, std::memory_order_relaxed);
  return usable;
}

}  // namespace mox::gp::detail
