/*
 * Converts trees, fitness records, individuals and populations to a flat little-endian byte stream
 * and back. Writers append to one growing buffer, and readers move a position forward through
 * byte_reader::bytes(), which checks the bounds. The stream carries no field tags, so each read
 * function must take its fields in the order its write function puts them. Tree nodes are checked
 * against the operator table while they are read, and input that does not fit ends in a
 * decode_error.
 */
#include <mox/gp/serialize.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include <zlib.h>

#include <mox/std/assert.h>

namespace mox::gp {
namespace {

// Byte by byte, so that the order is the same whatever the host's; the
// compiler makes one move of it on a little-endian machine.
template <typename T>
void store(std::byte* at, T value) noexcept {
  for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = std::byte(static_cast<std::uint8_t>(value >> (8 * i)));
}

template <typename T>
T load(const std::byte* at) noexcept {
  T value = 0;
  // The cast to T comes before the shift: a bare byte would be promoted to int, too narrow for the
  // shifts of up to 56 bits that a 64-bit value needs.
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(std::to_integer<std::uint8_t>(at[i])) << (8 * i);
  return value;
}

constexpr std::size_t ID_BYTES = sizeof(std::uint32_t);

}  // namespace

// Later growth can move the buffer, so the returned pointer holds only until the next write.
std::byte* byte_writer::extend(std::size_t count) {
  out.resize(out.size() + count);
  return out.data() + out.size() - count;
}

void byte_writer::u32(std::uint32_t value) { store(extend(sizeof(value)), value); }
void byte_writer::u64(std::uint64_t value) { store(extend(sizeof(value)), value); }
void byte_writer::f32(float value) { u32(std::bit_cast<std::uint32_t>(value)); }
void byte_writer::f64(double value) { u64(std::bit_cast<std::uint64_t>(value)); }

void byte_writer::bytes(std::span<const std::byte> data) {
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!data.empty()) std::memcpy(extend(data.size()), data.data(), data.size());
}

void byte_writer::string(std::string_view text) {
  u64(text.size());
  bytes(std::as_bytes(std::span(text.data(), text.size())));
}

std::span<const std::byte> byte_reader::bytes(std::size_t count) {
  // Comparing with what is left, instead of adding count to position, cannot overflow on a huge
  // count. When this throws, the position has not moved.
  if (count > remaining())
    throw decode_error("the data ends early: " + std::to_string(count) + " bytes wanted at byte " +
                       std::to_string(position) + ", " + std::to_string(remaining()) + " left");
  const auto taken = in.subspan(position, count);
  position += count;
  return taken;
}

std::uint8_t byte_reader::u8() { return std::to_integer<std::uint8_t>(bytes(1)[0]); }
std::uint32_t byte_reader::u32() { return load<std::uint32_t>(bytes(sizeof(std::uint32_t)).data()); }
std::uint64_t byte_reader::u64() { return load<std::uint64_t>(bytes(sizeof(std::uint64_t)).data()); }
float byte_reader::f32() { return std::bit_cast<float>(u32()); }
double byte_reader::f64() { return std::bit_cast<double>(u64()); }

std::string byte_reader::string() {
  const auto text = bytes(u64());
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

bool byte_reader::flag() {
  const std::uint8_t value = u8();
  if (value > 1) throw decode_error("a flag of " + std::to_string(value) + " at byte " + std::to_string(position - 1));
  return value == 1;
}

// The limit assumes that an element takes at least one byte, and it stops a corrupt count before a
// caller allocates for it.
std::uint64_t byte_reader::count(std::string_view what) {
  const std::uint64_t value = u64();
  if (value > remaining())
    throw decode_error(std::to_string(value) + " " + std::string(what) + " in " + std::to_string(remaining()) +
                       " bytes");
  return value;
}

// Writes the node count, then for each node its 4-byte id, followed by the raw value if it is a
// literal. An operator with two 4-byte literals as arguments takes 8 + 3 * 4 + 2 * 4 = 28 bytes.
void write_tree(byte_writer& out, const tree_t& tree) {
  const auto& operations = tree.get_operations();
  MOX_ASSERT(!operations.empty() && "Only a tree with nodes can be written!");
  std::size_t size = sizeof(std::uint64_t) + operations.size() * ID_BYTES;
  for (const auto& operation : operations) size += operation.is_value ? operation.type_size : 0;
  // The whole size is claimed at once because the loop fills it backwards. Nothing may be appended
  // to out while start and cursor are in use.
  std::byte* const start = out.extend(size);
  store<std::uint64_t>(start, operations.size());
  // The value stack holds the last literal of the list on top: filled from
  // the end, every literal lands right after its node.
  std::byte* cursor = start + size;
  stack_allocator::top_reader literals(tree.get_values());
  for (auto operation = operations.rbegin(); operation != operations.rend(); ++operation) {
    if (operation->is_value) {
      // Going backwards, the value is placed before the id, which then ends up in front of it.
      cursor -= operation->type_size;
      std::memcpy(cursor, literals.next(operation->type_size), operation->type_size);
    }
    MOX_ASSERT(operation->id <= std::numeric_limits<std::uint32_t>::max() && "An operator id needs more than 32 bits!");
    cursor -= ID_BYTES;
    store<std::uint32_t>(cursor, static_cast<std::uint32_t>(operation->id));
  }
}

namespace {

// Reads trees against one table's operators, with what a node needs of its
// operator looked up once for all the trees.
class tree_decoder {
 public:
  explicit tree_decoder(const operator_table& table) {
    for (std::size_t id = 0; id < table.size(); ++id) {
      // An operator's position in the vector is its id. The entries point at the table's argument
      // lists, so the table must outlive the decoder.
      const auto& info = table.info(id);
      operators.push_back({make_node(table, id), &info.argument_types, info.return_type});
    }
  }

  // Each node after the root takes the type on top of `expected` and puts its own argument types
  // there instead. The tree is complete when the stack is empty after the last node.
  tree_t read(byte_reader& in) {
    const std::uint64_t count = in.u64();
    if (count == 0) throw decode_error("a tree without nodes");
    // Checked before reserve(), so that a corrupt count cannot ask for huge memory: 40 bytes left
    // allow at most 10 nodes.
    if (count > in.remaining() / ID_BYTES)
      throw decode_error("a tree of " + std::to_string(count) + " nodes in " + std::to_string(in.remaining()) +
                         " bytes");
    tree_t tree;
    auto& operations = tree.get_operations();
    operations.reserve(count);
    // The vector is shared by all the trees of a decoder, and a read that threw can leave types in
    // it.
    expected.clear();
    for (std::uint64_t node = 0; node < count; ++node) {
      const std::uint32_t id = in.u32();
      if (id >= operators.size())
        refuse(node, "operator id " + std::to_string(id) + ", the program has " + std::to_string(operators.size()) +
                         " operators");
      const entry& op = operators[id];
      if (node > 0) {
        if (expected.empty()) refuse(node, "lies after the end of the root's subtree");
        if (op.result != expected.back())
          refuse(node, "operator " + std::to_string(id) + " returns type " + std::to_string(op.result) +
                           ", its parent takes type " + std::to_string(expected.back()));
        expected.pop_back();
      }
      // Pushed first to last, so the last argument's type is on top and that argument's subtree
      // comes first in the list.
      expected.insert(expected.end(), op.arguments->begin(), op.arguments->end());
      operations.push_back(op.node);
      // Pushing in list order leaves the last literal on top, as write_tree() expects.
      if (op.node.is_value) push_literal(tree, in.bytes(op.node.type_size));
    }
    if (!expected.empty())
      throw decode_error("the tree ends with " + std::to_string(expected.size()) + " children missing");
    return tree;
  }

 private:
  struct entry {
    op_container_t node;
    const std::vector<type_id>* arguments;
    type_id result;
  };

  [[noreturn]] static void refuse(std::uint64_t node, const std::string& what) {
    throw decode_error("node " + std::to_string(node) + ": " + what);
  }

  // A stack copies whole slots: the value goes in zero-padded.
  void push_literal(tree_t& tree, std::span<const std::byte> value) {
    // The buffer is reused, so assign() also wipes what the previous literal left in it.
    slot.assign(stack_allocator::aligned_size(value.size()), std::byte{0});
    std::copy(value.begin(), value.end(), slot.begin());
    tree.get_values().push_bytes(slot.data(), value.size());
  }

  std::vector<entry> operators;
  // The types of the children still to come, the next one last.
  std::vector<type_id> expected;
  std::vector<std::byte> slot;
};

individual read_individual(byte_reader& in, tree_decoder& trees) {
  individual ind(trees.read(in));
  ind.fitness = read_fitness(in);
  return ind;
}

}  // namespace

tree_t read_tree(byte_reader& in, const operator_table& table) { return tree_decoder(table).read(in); }

void write_fitness(byte_writer& out, const fitness_t& fitness) {
  out.f64(fitness.raw_fitness);
  out.f64(fitness.standardized_fitness);
  out.f64(fitness.adjusted_fitness);
  // The cast wraps a negative number modulo 2^64 and read_fitness() casts it back, so -1 survives
  // the trip.
  out.u64(static_cast<std::uint64_t>(fitness.hits));
}

fitness_t read_fitness(byte_reader& in) {
  fitness_t fitness;
  fitness.raw_fitness = in.f64();
  fitness.standardized_fitness = in.f64();
  fitness.adjusted_fitness = in.f64();
  fitness.hits = static_cast<std::int64_t>(in.u64());
  return fitness;
}

void write_individual(byte_writer& out, const individual& ind) {
  write_tree(out, ind.tree);
  write_fitness(out, ind.fitness);
}

individual read_individual(byte_reader& in, const operator_table& table) {
  tree_decoder trees(table);
  return read_individual(in, trees);
}

void write_population(byte_writer& out, std::span<const individual> individuals) {
  out.u64(individuals.size());
  for (const auto& ind : individuals) write_individual(out, ind);
}

void write_population(byte_writer& out, const population_t& population) {
  write_population(out, population.get_individuals());
}

population_t read_population(byte_reader& in, const operator_table& table) {
  const std::uint64_t count = in.u64();
  // Every individual takes at least a node count, one node and a record.
  constexpr std::size_t SMALLEST = sizeof(std::uint64_t) + ID_BYTES + 4 * sizeof(std::uint64_t);
  // SMALLEST is 8 + 4 + 32 = 44, so 100 bytes can hold at most 2 individuals.
  if (count > in.remaining() / SMALLEST)
    throw decode_error("a population of " + std::to_string(count) + " individuals in " +
                       std::to_string(in.remaining()) + " bytes");
  tree_decoder trees(table);
  population_t population;
  auto& individuals = population.get_individuals();
  individuals.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    try {
      individuals.push_back(read_individual(in, trees));
    } catch (const decode_error& e) {
      // The prefix adds to the one from the tree decoder, giving messages such as "individual 3:
      // node 5: ...".
      throw decode_error("individual " + std::to_string(i) + ": " + e.what());
    }
  }
  return population;
}

std::uint32_t crc32_of(std::span<const std::byte> bytes) {
  // crc32_z() takes the length as a size_t, where crc32() takes a narrower uInt. An empty span
  // gives 0.
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

}  // namespace mox::gp
