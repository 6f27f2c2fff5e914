/*
 * Checks that trees, fitness records and populations survive being turned into bytes. One test
 * pins the exact layout. One writes generated populations and reads them back into a separately
 * built program over the same operators. The last two feed damaged input to the readers and expect
 * decode_error. A byte_writer appends to a vector that the test owns, and a byte_reader then walks
 * over those same bytes, so the vector has to outlive the reader.
 */
#include <mox/gp/serialize.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mox/gp/generators.h>
#include <mox/gp/program.h>

#include "example_ops.h"
#include "tree_checks.h"

namespace mox::gp::serialize_test {
namespace {

using namespace examples;  // NOLINT: operator ids and checks read best unqualified

// Turns bytes into integers so that they compare with a list of plain numbers and a mismatch
// prints as numbers.
std::vector<std::uint8_t> as_numbers(const std::vector<std::byte>& bytes) {
  std::vector<std::uint8_t> numbers;
  for (const std::byte b : bytes) numbers.push_back(std::to_integer<std::uint8_t>(b));
  return numbers;
}

// The bytes are spelled out by hand, so a change made to writer and reader alike, which a round
// trip would not notice, still fails here. The sizes add up to 64: 8 for the node count, 5 ids of
// 4, one literal of 4, and 4 fitness fields of 8.
TEST(SerializeTest, AnIndividualIsWrittenLittleEndianNodeByNode) {
  program_fixture f(1);
  individual ind(make_tree(*f.program, {ADD, MUL, LIT, X, X}, 2.5f));
  // The fields in order are raw, standardized, adjusted and hits. The -0.0 shows up only as the
  // sign bit in its last byte, and -2 is written in two's complement, hence 0xfe followed by seven
  // 0xff.
  ind.fitness = {1.5, 0.25, -0.0, -2};
  std::vector<std::byte> bytes;
  byte_writer out(bytes);
  write_individual(out, ind);
  const std::vector<std::uint8_t> expected = {5,    0,    0,    0,    0,    0,    0,    0,                   // nodes
                                              ADD,  0,    0,    0,    MUL,  0,    0,    0,    LIT, 0, 0, 0,  // ids
                                              0x00, 0x00, 0x20, 0x40,  // 2.5f, right after its node
                                              X,    0,    0,    0,    X,    0,    0,    0,      //
                                              0,    0,    0,    0,    0,    0,    0xf8, 0x3f,   // raw 1.5
                                              0,    0,    0,    0,    0,    0,    0xd0, 0x3f,   // standardized 0.25
                                              0,    0,    0,    0,    0,    0,    0,    0x80,   // adjusted -0.0
                                              0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};  // hits -2
  EXPECT_EQ(expected, as_numbers(bytes));
}

// Fitness records whose bit patterns a decimal or a comparison would lose.
fitness_t unusual_fitness(std::size_t i) {
  // The first value is a NaN with payload 0x123, which reads back as just any NaN unless its bits
  // are copied.
  const double values[] = {std::bit_cast<double>(0x7ff8000000000123ULL), -0.0, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::denorm_min(), 1.0 / 3.0};
  // The three doubles are neighbours in the list, so over five individuals each value visits each
  // field. Hits leave the 32-bit range from i = 3 on, where they are -3000000021, so a narrower
  // field would be noticed.
  return {values[i % 5], values[(i + 1) % 5], values[(i + 2) % 5], -static_cast<std::int64_t>(i) * 1'000'000'007};
}

TEST(SerializeTest, PopulationsReadBackBitForBitIntoAProgramOfTheSameOperators) {
  // The two-type set holds literals of 4 bytes and of 1, both padded to a
  // slot on the stack and written without the padding.
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "two types" : "example operators");
    program_fixture writer(3, typed);
    ramped_half_initializer_t initializer;
    population_t population = initializer.generate({*writer.program, 0, 60, 2, 6});
    for (std::size_t i = 0; i < population.get_individuals().size(); ++i)
      population.get_individuals()[i].fitness = unusual_fitness(i);
    std::vector<std::byte> bytes;
    byte_writer out(bytes);
    write_population(out, population);

    // Another program over the same operators, as a process receiving
    // individuals would have.
    program_fixture reader_program(99, typed);
    byte_reader in(bytes);
    const population_t read = read_population(in, *reader_program.program);
    // Bytes left over would mean that the reader takes less than the writer puts out.
    EXPECT_EQ(0u, in.remaining());
    // This has to stop the test on failure, since the loop below indexes both populations with one
    // counter.
    ASSERT_EQ(population.get_individuals().size(), read.get_individuals().size());
    for (std::size_t i = 0; i < read.get_individuals().size(); ++i) {
      SCOPED_TRACE(testing::Message() << "individual " << i);
      const auto& original = population.get_individuals()[i];
      const auto& copy = read.get_individuals()[i];
      ASSERT_TRUE(well_formed(*reader_program.program, copy.tree));
      EXPECT_EQ(operation_ids(original.tree), operation_ids(copy.tree));
      EXPECT_EQ(literal_slots(original.tree), literal_slots(copy.tree));
      // Compares the fields as integers, because as doubles a NaN differs from itself and -0.0
      // equals 0.0.
      const auto bits = [](const fitness_t& f) {
        return std::vector<std::uint64_t>{
            std::bit_cast<std::uint64_t>(f.raw_fitness), std::bit_cast<std::uint64_t>(f.standardized_fitness),
            std::bit_cast<std::uint64_t>(f.adjusted_fitness), static_cast<std::uint64_t>(f.hits)};
      };
      EXPECT_EQ(bits(original.fitness), bits(copy.fitness));
    }
  }
}

TEST(SerializeTest, BytesThatAreNoTreeOfTheProgramAreRefused) {
  // Ids of the example set (float) or of the two-type set (float 0, bool 1).
  using ids = std::vector<std::uint32_t>;
  // Each case is a node count and ids in prefix order, with the full text of the expected error.
  // In the missing children case ADD wants two, X is one and SIN the other, but SIN's own child
  // never comes. In the last case 8 bytes of count and 4 of id put the missing literal at byte 12.
  struct {
    const char* name;
    bool typed;
    std::uint64_t nodes;
    ids operations;
    const char* message;
  } cases[] = {
      {"no nodes", false, 0, {}, "a tree without nodes"},
      {"more nodes than bytes", false, 1000, {X, X}, "a tree of 1000 nodes in 8 bytes"},
      {"an unknown operator", false, 2, {SIN, 10}, "node 1: operator id 10, the program has 10 operators"},
      {"a child of another type",
       true,
       3,
       {AND, TX, BLIT},
       "node 1: operator 5 returns type 0, its parent takes type 1"},
      {"a node after the root's subtree", false, 2, {X, X}, "node 1: lies after the end of the root's subtree"},
      {"missing children", false, 3, {ADD, X, SIN}, "the tree ends with 1 children missing"},
      {"a literal without its bytes", false, 1, {LIT}, "the data ends early: 4 bytes wanted at byte 12, 0 left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    program_fixture f(1, c.typed);
    std::vector<std::byte> bytes;
    byte_writer out(bytes);
    out.u64(c.nodes);
    for (const auto id : c.operations) {
      out.u32(id);
      // A bool literal takes one byte after its id. Writing it leaves the wrong child type as that
      // case's only defect, while LIT goes without its bytes on purpose.
      if (c.typed && id == BLIT) out.u8(1);
    }
    byte_reader in(bytes);
    // Caught by hand because the message is compared too; an exception of another type leaves the
    // test body and fails it.
    try {
      (void)read_tree(in, *f.program);
      ADD_FAILURE() << "no error";
    } catch (const decode_error& e) {
      EXPECT_STREQ(c.message, e.what());
    }
  }
}

TEST(SerializeTest, EveryCutOfAnEncodingIsRefused) {
  program_fixture f(5, true);
  ramped_half_initializer_t initializer;
  const population_t population = initializer.generate({*f.program, 0, 3, 2, 4});
  std::vector<std::byte> bytes;
  byte_writer out(bytes);
  write_population(out, population);
  // Runs from no bytes at all up to one byte short, leaving out the full length, which is valid. A
  // cut may fall inside a count, an id, a literal or a fitness field.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    byte_reader in(std::span<const std::byte>(bytes).first(cut));
    EXPECT_THROW((void)read_population(in, *f.program), decode_error) << "cut at " << cut << " of " << bytes.size();
  }
}

}  // namespace
}  // namespace mox::gp::serialize_test
