// The bytes of island messages. A message is the header of messages.h,
// integers little-endian (serialize.h), then for migrants: the per-case error
// count (u64), the individuals as write_population writes a population, and
// every individual's case errors, individual by individual, as f32 bit
// patterns.

#include "messages.h"

#include <string>

#include <mox/gp/program.h>
#include <mox/std/assert.h>

namespace mox::gp {
namespace {

// "MOXI", in the order written.
constexpr std::uint32_t MAGIC = 0x49584f4d;
// Part of every header. read_header accepts only an equal number and converts nothing, so a change
// to the byte layout needs a new value here.
constexpr std::uint32_t VERSION = 1;

// Takes the raw integer because it may come straight from a message. A value that matches no
// enumerator falls out of the switch and is named by number, such as "kind 7".
std::string kind_name(std::uint32_t kind) {
  switch (static_cast<message_header::kind>(kind)) {
    case message_header::kind::MIGRANTS:
      return "migrants";
    case message_header::kind::FIGURES:
      return "figures";
    case message_header::kind::INDIVIDUALS:
      return "individuals";
  }
  return "kind " + std::to_string(kind);
}

// An id the table lacks still gets a printable name, such as "type 12", so building an error text
// does not depend on the type being registered.
std::string type_name(const operator_table& table, type_id t) {
  return table.has_type(t) ? std::string(table.value_type(t).name()) : "type " + std::to_string(t);
}

}  // namespace

// The order and widths must mirror read_header. The fields take 4 + 4 + 4 + 4 + 8 + 4 = 28 bytes,
// and the payload follows directly.
void detail::write_header(byte_writer& out, const message_header& header) {
  out.u32(MAGIC);
  out.u32(VERSION);
  out.u32(static_cast<std::uint32_t>(header.what));
  out.u32(header.sender);
  out.u64(header.generation);
  out.u32(header.fingerprint);
}

// Each field is consumed as it is checked, so on success `in` stands at the first payload byte,
// while a mismatch leaves it partway through the header.
void detail::read_header(byte_reader& in, const message_header& expected) {
  if (in.u32() != MAGIC) throw island_error("not an island message: wrong magic number");
  if (const std::uint32_t version = in.u32(); version != VERSION)
    throw island_error("format version " + std::to_string(version) + ", this build reads version " +
                       std::to_string(VERSION));
  // Compared as integers, so an unknown kind is reported like any other mismatch.
  if (const std::uint32_t kind = in.u32(); kind != static_cast<std::uint32_t>(expected.what))
    throw island_error("a message of " + kind_name(kind) + " where " +
                       kind_name(static_cast<std::uint32_t>(expected.what)) + " were expected");
  if (const std::uint32_t sender = in.u32(); sender != expected.sender)
    throw island_error("sent by rank " + std::to_string(sender) + ", expected from rank " +
                       std::to_string(expected.sender));
  if (const std::uint64_t generation = in.u64(); generation != expected.generation)
    throw island_error("of generation " + std::to_string(generation) + ", expected of generation " +
                       std::to_string(expected.generation));
  if (const std::uint32_t fingerprint = in.u32(); fingerprint != expected.fingerprint)
    throw island_error("made with another operator set: its fingerprint checksum is " + std::to_string(fingerprint) +
                       ", the receiver's " + std::to_string(expected.fingerprint));
}

// Hashes the serialized form, which lets the header carry four bytes instead of the whole
// fingerprint. As with any CRC, equal sums do not prove equal operator sets.
std::uint32_t fingerprint_checksum(const operator_fingerprint& print) {
  std::vector<std::byte> bytes;
  byte_writer out(bytes);
  write_fingerprint(out, print);
  return crc32_of(bytes);
}

// Individuals and errors both follow the order of `indexes`, and a repeated index is sent twice.
// Each index must name an individual of the current population.
std::vector<std::byte> encode_migrants(gp_program& program, const message_header& header,
                                       std::span<const std::size_t> indexes) {
  MOX_ASSERT(header.what == message_header::kind::MIGRANTS && "A migrants message needs a migrants header!");
  std::vector<std::byte> bytes;
  byte_writer out(bytes);
  detail::write_header(out, header);
  // The errors carry no length of their own, so case_errors must yield exactly this many floats
  // per individual or the decoder would read them shifted.
  out.u64(program.get_config().case_count);
  const auto& individuals = program.get_current_pop().get_individuals();
  out.u64(indexes.size());
  for (const std::size_t index : indexes) write_individual(out, individuals[index]);
  // A second loop, because read_population on the other side needs the individuals in one unbroken
  // run.
  for (const std::size_t index : indexes)
    for (const float error : program.case_errors(index)) out.f32(error);
  return bytes;
}

// Yields all `count` migrants or throws. With 3 migrants and 5 cases, 3 * 5 * 4 = 60 bytes of
// errors must remain after the individuals, no more and no less.
std::vector<migrant> decode_migrants(const operator_table& table, std::size_t cases, std::span<const std::byte> message,
                                     const message_header& expected, std::size_t count, type_id root_type) {
  try {
    byte_reader in(message);
    detail::read_header(in, expected);
    if (const std::uint64_t sent = in.u64(); sent != cases)
      throw island_error(std::to_string(sent) + " case errors per individual, the receiver keeps " +
                         std::to_string(cases));
    population_t population = read_population(in, table);
    auto& individuals = population.get_individuals();
    // Must precede the loop below, which indexes up to `count`.
    if (individuals.size() != count)
      throw island_error(std::to_string(individuals.size()) + " individuals, expected " + std::to_string(count));
    std::vector<migrant> migrants;
    migrants.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      // The first operation in the list is the root, so its return type is that of the whole tree.
      const type_id root = table.info(individuals[i].tree.get_operations().front().id).return_type;
      if (root != root_type)
        throw island_error("individual " + std::to_string(i) + " returns '" + type_name(table, root) +
                           "', the run's root type is '" + type_name(table, root_type) + "'");
      // The errors are only sized here. Their bytes come after the last individual and are read
      // once every root has passed.
      migrants.push_back({std::move(individuals[i]), std::vector<float>(cases)});
    }
    for (auto& m : migrants)
      for (float& error : m.errors) error = in.f32();
    if (in.remaining() != 0) throw island_error(std::to_string(in.remaining()) + " bytes after the end");
    return migrants;
  } catch (const decode_error& e) {
    throw island_error(std::string("the message does not decode: ") + e.what());
  }
}

// The case count comes from the receiving program's own configuration, so a sender with a
// different one is refused.
std::vector<migrant> decode_migrants(gp_program& program, std::span<const std::byte> message,
                                     const message_header& expected, std::size_t count, type_id root_type) {
  return decode_migrants(program.operators(), program.get_config().case_count, message, expected, count, root_type);
}

}  // namespace mox::gp
