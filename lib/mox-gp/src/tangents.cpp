#include <mox/gp/tangents.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <mox/gp/batch.h>
#include <mox/gp/derivatives.h>

#include "columns.h"
#include "per_depth.h"

namespace mox::gp {
namespace {

constexpr std::uint32_t NONE = UINT32_MAX;

// What a value's tangents are: none (it depends on no float literal), the
// unit tangent of one float literal (the literal itself), or a block of one
// column per float literal.
struct tangent_ref {
  std::uint32_t unit = NONE;
  std::uint32_t block = NONE;

  [[nodiscard]] bool none() const noexcept { return unit == NONE && block == NONE; }
};

// A value met while a tree is compiled: its column (a slot, or a column of
// the table) and its tangents.
struct value_ref {
  detail::column_source column;
  tangent_ref tangent;
};

// One step: the fill of a column with a literal (without a kernel), or a
// kernel call, followed by the tangents' update when the node has a rule.
struct instruction {
  detail::batch_entry::kernel_t kernel;
  const void* operation;
  partials_t partials;
  // A kernel's first input in `inputs` and `input_tangents`, or a fill's
  // offset in `constants`.
  std::uint32_t first;
  // A kernel's number of inputs, or a fill's element size.
  std::uint32_t count;
  std::uint32_t out;
  std::uint32_t out_block;
};

// What one evaluation on one thread works with, reused from one to the next.
struct workspace {
  std::vector<value_ref> values;
  std::vector<instruction> program;
  std::vector<detail::column_source> inputs;
  std::vector<tangent_ref> input_tangents;
  detail::constant_pool constants;
  detail::slot_pool slots;
  detail::slot_pool blocks;
  std::size_t element_size = sizeof(float);
  std::uint32_t literals = 0;
  std::uint32_t widest_call = 1;
  std::vector<std::byte> columns;
  std::vector<float> tangent_columns;
  std::vector<float> partial_columns;
  std::vector<const std::byte*> pointers;
  std::vector<float*> partial_pointers;

  void reset() {
    values.clear();
    program.clear();
    inputs.clear();
    input_tangents.clear();
    constants.clear();
    slots.reset();
    blocks.reset();
    element_size = sizeof(float);
    literals = 0;
    widest_call = 1;
  }
};

bool returns_float(const detail::batch_entry& entry) {
  return entry.result_type != nullptr && *entry.result_type == typeid(float);
}

// Turns the tree into instructions over column slots, walking the list from
// its end as evaluation does; false when the tree cannot be differentiated.
// The cases' context type and columns are checked against the operators'
// when they are given.
bool compile(workspace& w, const tree_t& tree, const detail::batch_cases* cases) {
  w.reset();
  const auto& operations = tree.get_operations();
  if (operations.empty() || !returns_float(operations.front().func.get().batch)) return false;
  stack_allocator::top_reader literals(tree.get_values());
  const auto literal_count = static_cast<std::uint32_t>(float_literal_count(tree));
  std::uint32_t next_literal = literal_count;
  for (auto operation = operations.rbegin(); operation != operations.rend(); ++operation) {
    w.element_size = std::max(w.element_size, operation->type_size);
    if (operation->is_value) {
      const auto size = static_cast<std::uint32_t>(operation->type_size);
      const std::uint32_t constant = w.constants.add(literals.next(size), size);
      const std::uint32_t slot = w.slots.take();
      w.program.push_back({nullptr, nullptr, nullptr, constant, size, slot, NONE});
      tangent_ref tangent;
      if (is_float_literal(*operation)) tangent.unit = --next_literal;
      w.values.push_back({{false, slot}, tangent});
      continue;
    }
    const detail::batch_entry& entry = operation->func.get().batch;
    if (entry.operation == nullptr || !entry.pure || w.values.size() < entry.argc) return false;
    MOX_ASSERT((cases == nullptr || entry.context_type == nullptr || *entry.context_type == cases->context_type) &&
               "evaluate_tangents was given contexts of another type than the tree's operators read!");
    if (cases != nullptr) {
      // A column's values depend on no literal.
      if (const std::uint32_t column = detail::table_column_of(entry, *cases);
          column != detail::batch_entry::NO_COLUMN) {
        w.values.push_back({{true, column}, {}});
        continue;
      }
    }
    const std::size_t first_argument = w.values.size() - entry.argc;
    const bool depends = std::any_of(w.values.begin() + static_cast<std::ptrdiff_t>(first_argument), w.values.end(),
                                     [](const value_ref& v) { return !v.tangent.none(); });
    const derivative_rule* rule = depends ? find_derivative(entry.operation) : nullptr;
    if (depends && (rule == nullptr || !returns_float(entry))) return false;

    const auto first_input = static_cast<std::uint32_t>(w.inputs.size());
    for (std::size_t a = first_argument; a < w.values.size(); ++a) {
      w.inputs.push_back(w.values[a].column);
      w.input_tangents.push_back(w.values[a].tangent);
    }
    // The result's slot and block are taken before the arguments' are
    // freed, so that no step writes a column it reads.
    const std::uint32_t out = w.slots.take();
    tangent_ref tangent;
    if (depends) tangent.block = w.blocks.take();
    for (std::size_t a = first_argument; a < w.values.size(); ++a) {
      if (!w.values[a].column.in_table) w.slots.free.push_back(w.values[a].column.index);
      if (w.values[a].tangent.block != NONE) w.blocks.free.push_back(w.values[a].tangent.block);
    }
    w.program.push_back({entry.kernels[static_cast<std::size_t>(detail::active_batch_isa())], entry.operation,
                         rule == nullptr ? nullptr : rule->partials, first_input, entry.argc, out, tangent.block});
    w.widest_call = std::max(w.widest_call, entry.argc);
    w.values.resize(first_argument);
    w.values.push_back({{false, out}, tangent});
  }
  MOX_ASSERT(w.values.size() == 1 && "A tree evaluated with tangents does not leave exactly one value!");
  w.literals = literal_count;
  return true;
}

// Runs the compiled tree over chunks of BATCH_CHUNK cases.
class runner {
 public:
  runner(workspace& w, const detail::batch_cases& cases) : w(w), cases(cases) {
    slot_bytes = detail::column_bytes(BATCH_CHUNK * w.element_size);
    w.columns.resize(slot_bytes * std::max<std::uint32_t>(w.slots.used, 1));
    w.tangent_columns.resize(static_cast<std::size_t>(w.blocks.used) * w.literals * BATCH_CHUNK);
    w.partial_columns.resize(static_cast<std::size_t>(w.widest_call) * BATCH_CHUNK);
    w.pointers.resize(w.widest_call);
    w.partial_pointers.resize(w.widest_call);
    for (std::uint32_t j = 0; j < w.widest_call; ++j)
      w.partial_pointers[j] = w.partial_columns.data() + j * BATCH_CHUNK;
  }

  void run(float* results, float* tangents) {
    const std::size_t count = cases.count;
    for (std::size_t start = 0; start < count; start += BATCH_CHUNK) {
      const std::size_t n = std::min(BATCH_CHUNK, count - start);
      for (const instruction& step : w.program) execute(step, start, n);
      const value_ref root = w.values.front();
      std::memcpy(results + start, source(root.column, start), n * sizeof(float));
      for (std::uint32_t k = 0; k < w.literals; ++k) {
        float* out = tangents + k * count + start;
        if (root.tangent.block != NONE)
          std::copy_n(tangent_column(root.tangent.block, k), n, out);
        else
          std::fill_n(out, n, root.tangent.unit == k ? 1.0f : 0.0f);
      }
    }
  }

 private:
  std::byte* column(std::uint32_t slot) const { return w.columns.data() + slot * slot_bytes; }
  const std::byte* source(detail::column_source at, std::size_t start) const {
    return detail::source_column(at, cases, start, w.columns.data(), slot_bytes);
  }
  float* tangent_column(std::uint32_t block, std::uint32_t literal) const {
    return w.tangent_columns.data() + (static_cast<std::size_t>(block) * w.literals + literal) * BATCH_CHUNK;
  }

  void execute(const instruction& step, std::size_t start, std::size_t n) {
    if (step.kernel == nullptr) {
      detail::fill(column(step.out), w.constants.at(step.first), step.count, n);
      return;
    }
    for (std::uint32_t j = 0; j < step.count; ++j) w.pointers[j] = source(w.inputs[step.first + j], start);
    const auto* contexts = static_cast<const std::byte*>(cases.contexts);
    step.kernel(step.operation, contexts == nullptr ? nullptr : contexts + start * cases.context_size, n,
                w.pointers.data(), column(step.out));
    if (step.partials == nullptr) return;
    // Float arguments and result: the rule reads them as float columns.
    step.partials(n, reinterpret_cast<const float* const*>(w.pointers.data()),
                  reinterpret_cast<const float*>(column(step.out)), w.partial_pointers.data());
    for (std::uint32_t k = 0; k < w.literals; ++k) {
      float* out = tangent_column(step.out_block, k);
      std::fill_n(out, n, 0.0f);
      for (std::uint32_t j = 0; j < step.count; ++j) {
        const tangent_ref in = w.input_tangents[step.first + j];
        const float* partial = w.partial_pointers[j];
        if (in.block != NONE) {
          const float* tangent = tangent_column(in.block, k);
          for (std::size_t i = 0; i < n; ++i) out[i] += partial[i] * tangent[i];
        } else if (in.unit == k) {
          for (std::size_t i = 0; i < n; ++i) out[i] += partial[i];
        }
      }
    }
  }

  workspace& w;
  const detail::batch_cases& cases;
  std::size_t slot_bytes = 0;
};

}  // namespace

bool differentiable(const tree_t& tree) {
  const detail::per_depth_scope<workspace> scope;
  return compile(scope.value, tree, nullptr);
}

namespace detail {

bool evaluate_tangent_columns(const tree_t& tree, const batch_cases& cases, float* results, float* tangents) {
  const per_depth_scope<workspace> scope;
  if (!compile(scope.value, tree, &cases)) return false;
  runner(scope.value, cases).run(results, tangents);
  return true;
}

}  // namespace detail
}  // namespace mox::gp
