// The bytes of a migration, without MPI: what encode_migrants writes decodes
// into another program bit for bit, and decode_migrants refuses every
// message that is not the one expected.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mox/gp/islands.h>

#include "checkpoint_runs.h"
#include "example_ops.h"
#include "tree_checks.h"

namespace mox::gp {
namespace {

using namespace checkpoint_runs;  // NOLINT: the runs' options read best unqualified
using testing::HasSubstr;

// Lexicase, so that the individuals carry case errors.
const run_options LEXICASE{selection_kind::LEXICASE, 1, false, 20};
// Positions in the sender's population, out of order and with 4 twice: the message must keep the
// order given and may carry one individual more than once.
const std::vector<std::size_t> SENT = {4, 0, 4};

std::uint32_t checksum_of(gp_program& program) { return fingerprint_checksum(program.fingerprint()); }

// The sender is given as rank 1, while generation and checksum come from the program, so a header
// built here from the sending program matches its message in every field. The refusal cases start
// from such a header.
message_header header_of(gp_program& program) {
  return {message_header::kind::MIGRANTS, 1, program.get_current_generation(), checksum_of(program)};
}

struct sender {
  sender() : run(LEXICASE) {
    run.start();
    // Two steps bring the run to generation 2, the number quoted when another generation is
    // expected.
    run.advance(2);
  }
  [[nodiscard]] std::vector<std::byte> message() {
    return encode_migrants(*run.program, header_of(*run.program), SENT);
  }
  [[nodiscard]] type_id float_type() { return run.types.get_type<float>().id(); }

  example_run run;
};

TEST(IslandMessagesTest, MigrantsDecodeBitForBitIntoAnotherProgramOfTheSameOperators) {
  sender from;
  // Another seed and another generation, so that nothing is shared but the
  // operators.
  example_run to(LEXICASE, config_for(LEXICASE), &symreg::example_operators, false, 99);
  to.start();
  // The expected header is built from the sending program, because the receiver has only been
  // started and stands at another generation.
  message_header expected = header_of(*from.run.program);
  // The float id comes from the sender's types but is checked against trees rebuilt for the
  // receiver, so both runs must number their types alike.
  const std::vector<migrant> arrived = decode_migrants(*to.program, from.message(), expected, 3, from.float_type());
  ASSERT_EQ(3U, arrived.size());
  const auto& sent = from.run.program->get_current_pop().get_individuals();
  // Here i is a place in the message and SENT[i] a place in the population: arrived[2] is compared
  // with individual 4 a second time.
  for (std::size_t i = 0; i < SENT.size(); ++i) {
    SCOPED_TRACE("migrant " + std::to_string(i));
    EXPECT_EQ(individual_text(sent[SENT[i]], from.run.program->case_errors(SENT[i])),
              individual_text(arrived[i].ind, arrived[i].errors));
    EXPECT_TRUE(examples::well_formed(*to.program, arrived[i].ind.tree));
  }
}

// Each case spoils one thing, be it the bytes, the expected header, the receiver or the count, and
// leaves the rest matching, so that the error text shows which check refused the message.
TEST(IslandMessagesTest, AMessageThatIsNotTheOneExpectedIsRefused) {
  sender from;
  const std::vector<std::byte> good = from.message();
  example_run foreign(LEXICASE, config_for(LEXICASE), &mul_for_div);
  run_options tournament = LEXICASE;
  tournament.selection = selection_kind::TOURNAMENT;
  // A tournament run keeps no case errors, so as receiver it meets 30 per individual where it
  // holds 0. It is never started, since only its program is needed.
  example_run without_errors(tournament);
  // A node's operator id lies after the header (28 bytes), the error count,
  // the individual count and the first tree's node count (8 bytes each).
  constexpr std::size_t FIRST_ID = 52;
  // A null receiver stands for the sender's own program. The count is the number of individuals
  // asked for, and the message need only be part of the error's text.
  struct {
    const char* name;
    std::function<void(std::vector<std::byte>&, message_header&)> change;
    gp_program* receiver;
    std::size_t count;
    const char* message;
  } cases[] = {
      {"a wrong magic number", [](auto& bytes, auto&) { bytes[0] ^= std::byte{1}; }, nullptr, 3,
       "not an island message: wrong magic number"},
      {"another format version", [](auto& bytes, auto&) { bytes[4] = std::byte{2}; }, nullptr, 3,
       "format version 2, this build reads version 1"},
      {"another kind", [](auto&, auto& expected) { expected.what = message_header::kind::FIGURES; }, nullptr, 3,
       "a message of migrants where figures were expected"},
      {"another sender", [](auto&, auto& expected) { expected.sender = 2; }, nullptr, 3,
       "sent by rank 1, expected from rank 2"},
      {"another generation", [](auto&, auto& expected) { expected.generation = 5; }, nullptr, 3,
       "of generation 2, expected of generation 5"},
      {"another operator set", [&](auto&, auto& expected) { expected.fingerprint = checksum_of(*foreign.program); },
       nullptr, 3, "made with another operator set"},
      {"another count", [](auto&, auto&) {}, nullptr, 4, "3 individuals, expected 4"},
      {"no case errors kept", [](auto&, auto&) {}, without_errors.program.get(), 3,
       "30 case errors per individual, the receiver keeps 0"},
      {"a byte after the end", [](auto& bytes, auto&) { bytes.push_back(std::byte{0}); }, nullptr, 3,
       "1 bytes after the end"},
      {"an unknown operator", [](auto& bytes, auto&) { bytes[FIRST_ID] = std::byte{99}; }, nullptr, 3,
       "the message does not decode: individual 0: node 0: operator id 99, the program has 10 operators"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes and header are made afresh for each case, or the changes of earlier cases would pile
    // up and an earlier check would refuse the message.
    std::vector<std::byte> bytes = good;
    message_header expected = header_of(*from.run.program);
    c.change(bytes, expected);
    gp_program& receiver = c.receiver != nullptr ? *c.receiver : *from.run.program;
    // Only an island_error counts as a refusal: any other exception leaves this handler and fails
    // the test.
    try {
      (void)decode_migrants(receiver, bytes, expected, c.count, from.float_type());
      ADD_FAILURE() << "the message was taken";
    } catch (const island_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST(IslandMessagesTest, EveryCutOfAMessageIsRefused) {
  sender from;
  const std::vector<std::byte> good = from.message();
  // Lengths run from 0 to one byte short of the whole, so cuts fall within fields as well as
  // between them. The full length is left out because it decodes.
  for (std::size_t length = 0; length < good.size(); ++length) {
    const std::vector<std::byte> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_THROW((void)decode_migrants(*from.run.program, cut, header_of(*from.run.program), 3, from.float_type()),
                 island_error)
        << length << " of " << good.size() << " bytes";
  }
}

TEST(IslandMessagesTest, TreesOfAnotherRootTypeAreRefused) {
  examples::program_fixture typed(3, true);
  gp_program& program = *typed.program;
  const auto zero = [](tree_t&, fitness_t&, std::size_t) {};
  program.generate_population(typed.types.get_type<bool>().id(), zero);
  // One header serves for writing and for expecting, so that nothing but the root type can cause
  // the refusal.
  const message_header header{message_header::kind::MIGRANTS, 0, 0, checksum_of(program)};
  const std::vector<std::size_t> first = {0};
  try {
    (void)decode_migrants(program, encode_migrants(program, header, first), header, 1,
                          typed.types.get_type<float>().id());
    ADD_FAILURE() << "a tree of bool was taken for a run of float";
  } catch (const island_error& e) {
    EXPECT_STREQ("individual 0 returns 'bool', the run's root type is 'float'", e.what());
  }
}

// The runs are never started, as the checksum depends on how a program is set up. The second run
// differs from the first in its seed, which must not count; the others differ in an operator or in
// the types, which must.
TEST(IslandMessagesTest, TheChecksumTellsOperatorSetsApart) {
  const run_options options;
  example_run same(options);
  example_run again(options, config_for(options), &symreg::example_operators, false, 5);
  example_run other_operator(options, config_for(options), &mul_for_div);
  example_run other_types(options, config_for(options), &symreg::example_operators, true);
  EXPECT_EQ(checksum_of(*same.program), checksum_of(*again.program));
  EXPECT_NE(checksum_of(*same.program), checksum_of(*other_operator.program));
  EXPECT_NE(checksum_of(*same.program), checksum_of(*other_types.program));
}

}  // namespace
}  // namespace mox::gp
