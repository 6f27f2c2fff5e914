#ifndef MOX_GP_SERIALIZE_H
#define MOX_GP_SERIALIZE_H

// A binary encoding of individuals (trees with their fitness records) in a
// fixed byte order, so that checkpoints and messages between processes read
// the same on every machine: byte_writer and byte_reader put and take
// little-endian integers, the functions below encode trees, fitness records,
// individuals and populations with them.
//
// A tree is written as its node count (u64) and then, node by node in list
// order, the operator id (u32) followed, for a static operator, by the bytes
// of its value (its return type's size, unpadded). Values are copied as
// bytes: a value type must be trivially copyable and hold no pointer for an
// encoded tree to mean the same thing in another process. A tree is read
// against an operator table (a program's, say) and checked to be a complete,
// well-typed tree of it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <mox/gp/fwdecl.h>
#include <mox/gp/operator_table.h>
#include <mox/gp/tree.h>

namespace mox::gp {

// Bytes that do not decode: too few of them, or not a tree of the program's
// operators. The message says what was wrong and where.
class decode_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Appends to a byte buffer, integers and floating-point bit patterns in
// little-endian order.
class byte_writer {
 public:
  // Appends to `out`, which must outlive the writer.
  explicit byte_writer(std::vector<std::byte>& out) noexcept : out(out) {}

  // Appends an unsigned integer of 1, 4 or 8 bytes.
  void u8(std::uint8_t value) { out.push_back(std::byte{value}); }
  void u32(std::uint32_t value);
  void u64(std::uint64_t value);
  // The value's bit pattern, NaN payloads included.
  void f32(float value);
  void f64(double value);
  // Appends `data` as it is.
  void bytes(std::span<const std::byte> data);
  // The length (u64), then the characters.
  void string(std::string_view text);

  // Makes room for `count` bytes at the end and returns where they start,
  // for a caller that fills them in another order than front to back; valid
  // until the next write.
  [[nodiscard]] std::byte* extend(std::size_t count);

 private:
  std::vector<std::byte>& out;
};

// Takes what a byte_writer wrote, front to back. A read past the end throws
// decode_error.
class byte_reader {
 public:
  // Reads `in` from its start; it must outlive the reader.
  explicit byte_reader(std::span<const std::byte> in) noexcept : in(in) {}

  // What the writer's function of the same name appended.
  [[nodiscard]] std::uint8_t u8();
  [[nodiscard]] std::uint32_t u32();
  [[nodiscard]] std::uint64_t u64();
  [[nodiscard]] float f32();
  [[nodiscard]] double f64();
  // The next `count` bytes, which stay valid as long as the buffer read.
  [[nodiscard]] std::span<const std::byte> bytes(std::size_t count);
  // What byte_writer::string() appended.
  [[nodiscard]] std::string string();
  // A boolean written as u8; anything but 0 or 1 throws decode_error.
  [[nodiscard]] bool flag();
  // A count (u64) of elements of at least a byte each; decode_error, naming
  // `what`, when the bytes left could not hold them.
  [[nodiscard]] std::uint64_t count(std::string_view what);

  // Bytes not read yet.
  [[nodiscard]] std::size_t remaining() const noexcept { return in.size() - position; }

 private:
  std::span<const std::byte> in;
  std::size_t position = 0;
};

// Appends `tree`, which must not be empty.
void write_tree(byte_writer& out, const tree_t& tree);

// read_tree()
//
// The next tree, its operations calling the operators of `table`. Throws
// decode_error, naming the node, for an empty tree, an operator id the
// table does not have, a child of another type than its parent takes, a
// node after the root's subtree is complete, missing children or too few
// bytes.
[[nodiscard]] tree_t read_tree(byte_reader& in, const operator_table& table);
// read_tree() with the program's operator table.
[[nodiscard]] tree_t read_tree(byte_reader& in, gp_program& program);

// Raw, standardized and adjusted fitness as f64 bit patterns, then hits as
// a u64 (two's complement).
void write_fitness(byte_writer& out, const fitness_t& fitness);
[[nodiscard]] fitness_t read_fitness(byte_reader& in);

// The tree, then its fitness record.
void write_individual(byte_writer& out, const individual& ind);
[[nodiscard]] individual read_individual(byte_reader& in, const operator_table& table);
[[nodiscard]] individual read_individual(byte_reader& in, gp_program& program);

// The individual count (u64), then every individual in order.
void write_population(byte_writer& out, std::span<const individual> individuals);
void write_population(byte_writer& out, const population_t& population);
// The individuals of a population written by write_population; decode_error
// as read_tree, naming the individual.
[[nodiscard]] population_t read_population(byte_reader& in, const operator_table& table);
[[nodiscard]] population_t read_population(byte_reader& in, gp_program& program);

// zlib's CRC-32 of `bytes`: what checkpoint files and island messages
// carry to show that their contents are whole.
[[nodiscard]] std::uint32_t crc32_of(std::span<const std::byte> bytes);

}  // namespace mox::gp

#endif
