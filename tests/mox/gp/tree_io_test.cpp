/*
 * Checks that trees survive the trip to prefix text and back, and that bad text is refused with a
 * position. A tree's list holds the last argument first while the text holds the first argument
 * first, so writing and reading each reverse the order. Trees are compared through their operation
 * ids and literal bytes. The literal codecs are also tested alone, type by type, since the text of
 * each literal depends on them.
 */
#include <mox/gp/tree_io.h>

#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/program.h>

#include "example_ops.h"
#include "test_util.h"
#include "tree_checks.h"

namespace mox::gp::tree_io_test {
namespace {

using namespace examples;  // NOLINT: operator ids and checks read best unqualified

// Each seed runs with both operator sets, which makes ten programs in the round trip test.
constexpr std::uint64_t SEEDS[] = {1, 2, 3, 42, 41912};

std::string prefix(gp_program& program, const tree_t& tree) {
  return write_prefix(program, tree, literal_codecs(program.get_typesystem()));
}

// On a failed read the test is marked as failed but goes on with an empty tree, so callers need no
// check of their own.
tree_t read(gp_program& program, std::string_view text, type_id root = 0) {
  auto tree = read_prefix(program, text, root, literal_codecs(program.get_typesystem()));
  EXPECT_TRUE(tree.has_value()) << text << ": " << (tree ? "" : tree.error().message);
  return tree ? std::move(*tree) : tree_t{};
}

class TreeIoTest : public testing::Test {
 protected:
  // Declared before program, which refers into it.
  program_fixture f{5};
  gp_program& program = *f.program;
};

// Literals are passed in list order, like the ids. In the second case the list is sub, 4, mul, 3,
// x: the 4 directly after sub is its last argument, so the text becomes (sub (mul x 3.0) 4.0).
TEST_F(TreeIoTest, ArgumentsAreWrittenFirstToLast) {
  struct {
    tree_t tree;
    const char* text;
  } cases[] = {
      // print() writes these as (sub 2 x) and (sub 4 (mul 3 x)).
      {make_tree(program, {SUB, LIT, X}, 2.0f), "(sub x 2.0)"},
      {make_tree(program, {SUB, LIT, MUL, LIT, X}, 4.0f, 3.0f), "(sub (mul x 3.0) 4.0)"},
      {make_tree(program, {DIV, SIN, X, ADD, LIT, X}, 0.1f), "(div (add x 0.1) (sin x))"},
      {make_tree(program, {LIT}, -2.5e-7f), "-2.5e-07"},
      {make_tree(program, {X}), "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, prefix(program, c.tree));
    const tree_t back = read(program, c.text);
    EXPECT_EQ(operation_ids(c.tree), operation_ids(back)) << c.text;
    EXPECT_EQ(literal_slots(c.tree), literal_slots(back)) << c.text;
  }
  // Evaluating shows that the arguments reach the operator in the right order: 2 * 3 - 4 is 2,
  // while swapped arguments would give -2. It also shows that "3" without a point reads as a
  // float.
  context at{2.0f, 0};
  EXPECT_EQ(2.0f * 3.0f - 4.0f, read(program, "(sub (mul x 3) 4)").get_evaluation_value<float>(&at));
}

TEST_F(TreeIoTest, ArgumentViewListsArgumentsInOrder) {
  // (sub (mul x 3) 4): the list holds sub, 4, mul, 3, x.
  const auto nodes = argument_view(program, make_tree(program, {SUB, LIT, MUL, LIT, X}, 4.0f, 3.0f));
  // Nodes keep their list positions, and arguments holds such positions, first argument first. For
  // sub at 0 that is mul at 2, then the literal at 1; for mul at 2 it is x at 4, then the literal
  // at 3.
  ASSERT_EQ(5u, nodes.size());
  EXPECT_EQ((std::vector<std::size_t>{2, 1}), nodes[0].arguments);
  EXPECT_EQ((std::vector<std::size_t>{4, 3}), nodes[2].arguments);
  // The literal is held as raw bytes, so it is copied into a float before comparing.
  float four = 0;
  std::memcpy(&four, nodes[1].literal.data(), sizeof(float));
  EXPECT_EQ(4.0f, four);
  EXPECT_TRUE(nodes[4].literal.empty());
}

// A list that is not one whole tree is a programmer's error: the engine
// makes none.
TEST(TreeIoDeathTest, ArgumentViewOfAMalformedListFailsAnAssertion) {
  program_fixture f(1);
  gp_program& program = *f.program;
  // In the first list add wants two children and only one follows. In the second the first x is
  // already a complete tree, so the other x would start a new one.
  EXPECT_REPORT_EXIT((void)argument_view(program, make_tree(program, {ADD, X})), "ends inside an operation");
  EXPECT_REPORT_EXIT((void)argument_view(program, make_tree(program, {X, X})), "holds more than one tree");
  EXPECT_REPORT_EXIT((void)argument_view(program, tree_t{}), "An empty tree has no nodes");
}

// Random trees of both operator sets read back to the same operations and
// literal bytes, and write the same text again.
TEST(TreeIoRoundTrip, RandomTreesOfBothOperatorSets) {
  for (const bool typed : {false, true}) {
    for (const auto seed : SEEDS) {
      program_fixture f(seed, typed);
      gp_program& program = *f.program;
      const literal_codecs codecs(f.types);
      // The root type is looked up through float instead of assuming id 0, because this loop runs
      // over two operator sets.
      const type_id root = f.types.get_type<float>().id();
      const population_t trees = ramped_half_initializer_t().generate({program, root, 60, 1, 7});
      for (const auto& ind : trees) {
        const std::string text = write_prefix(program, ind.tree, codecs);
        auto back = read_prefix(program, text, root, codecs);
        ASSERT_TRUE(back.has_value()) << text << ": " << back.error().message;
        // Equal ids alone would not reveal a wrong value flag, type size or function, nor leftover
        // bytes on the value stack; this check covers those.
        ASSERT_TRUE(well_formed(program, *back)) << text;
        ASSERT_EQ(operation_ids(ind.tree), operation_ids(*back)) << text;
        ASSERT_EQ(literal_slots(ind.tree), literal_slots(*back)) << text;
        ASSERT_EQ(text, write_prefix(program, *back, codecs));
      }
    }
  }
}

// The values are ones a careless text form would lose: the sign of zero, digits beyond the usual
// six, the limits of the range, a denormal and the infinities.
TEST_F(TreeIoTest, FloatLiteralsKeepTheirBits) {
  const float values[] = {0.1f,
                          -0.0f,
                          1.0f / 3.0f,
                          16777216.0f,
                          123456792.0f,
                          std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::min(),
                          std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()};
  for (const float value : values) {
    const std::string text = prefix(program, make_tree(program, {LIT}, value));
    // Bits are compared because -0.0f == 0.0f would hide a lost sign. The slot is a zero-padded
    // 64-bit word, and the cast keeps its low half, where a little-endian machine has the float.
    // at() throws if no literal was read, where [] would run past the end.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(value), static_cast<std::uint32_t>(literal_slots(read(program, text)).at(0)))
        << text;
  }
}

TEST(LiteralCodecs, WriteAndReadEachType) {
  type_provider types;
  const type_id f = types.register_type<float>().id();
  const type_id d = types.register_type<double>().id();
  const type_id b = types.register_type<bool>().id();
  const type_id i = types.register_type<int>().id();
  const type_id u = types.register_type<unsigned char>().id();
  // A type with no text form of its own; its literals are written as hexadecimal bytes between
  // angle brackets.
  struct opaque {
    std::uint16_t a, b;
  };
  const type_id o = types.register_type<opaque>().id();
  const literal_codecs codecs(types);

  // The size passed on is that of the argument's own type, so the value must have exactly the C++
  // type behind t. That is why 200 is cast to unsigned char below: a plain int would hand over
  // four bytes.
  const auto written = [&](type_id t, const auto& value) {
    std::string out;
    codecs.write(t, sizeof(value), reinterpret_cast<const std::byte*>(&value), out);
    return out;
  };
  EXPECT_EQ("2.0", written(f, 2.0f));
  EXPECT_EQ("-3.0", written(f, -3.0f));
  EXPECT_EQ("1e+10", written(f, 1e10f));
  EXPECT_EQ("0.1", written(d, 0.1));
  EXPECT_EQ("true", written(b, true));
  EXPECT_EQ("-42", written(i, -42));
  EXPECT_EQ("200", written(u, static_cast<unsigned char>(200)));
  // The bytes in memory order: 42 and 256 as little-endian 16-bit words.
  EXPECT_EQ("<2a000001>", written(o, opaque{42, 256}));

  // A literal must use up its whole text, so "2.0 " and "7x" fail, and a leading plus is refused.
  // Values out of range fail instead of being clamped: 1e50 for float, 256 for unsigned char. A
  // bool reads from a word, not from 1. Hexadecimal needs exactly the type's size, so <2a00> is
  // too short for four bytes, but capital digits are accepted.
  struct {
    type_id t;
    std::size_t size;
    const char* text;
    bool reads;
  } cases[] = {
      {f, 4, "2", true},       {f, 4, "2.5e3", true},       {f, 4, "1e50", false},      {f, 4, "x", false},
      {f, 4, "2.0 ", false},   {f, 4, "+2", false},         {d, 8, "1e300", true},      {b, 1, "false", true},
      {b, 1, "1", false},      {i, 4, "7x", false},         {i, 4, "-7", true},         {u, 1, "256", false},
      {o, 4, "<2a00>", false}, {o, 4, "<2a00zz00>", false}, {o, 4, "<2A000100>", true},
  };
  for (const auto& c : cases) {
    // Eight bytes hold the largest type in the table, double.
    std::byte value[8] = {};
    EXPECT_EQ(c.reads, codecs.read(c.t, c.size, c.text, value)) << c.text;
  }
  std::byte value[8] = {};
  ASSERT_TRUE(codecs.read(o, 4, "<2a000001>", value));
  opaque back{};
  std::memcpy(&back, value, sizeof(back));
  EXPECT_EQ(42, back.a);
  EXPECT_EQ(256, back.b);
}

TEST(TreeIoNames, NamesThatWouldBeMisreadAreQuoted) {
  const operation_t spaced([](const context& c) { return c.x; }, "body mass");
  const operation_t numeric([](const context& c) { return c.y; }, "2");
  const operation_t quote([](float a) { return -a; }, "neg\"ate");
  // Ids follow the order of the arguments: spaced is 0, numeric 1, quote 2 and the literal
  // operator 3. The id lists below rely on this order.
  custom_program<float> custom(3, spaced, numeric, quote, as_static(lit));
  gp_program& program = *custom.program;
  const tree_t tree = make_tree(program, {2, 0});
  const literal_codecs codecs(custom.types);
  const std::string text = write_prefix(program, tree, codecs);
  EXPECT_EQ("(\"neg\\\"ate\" \"body mass\")", text);
  auto back = read_prefix(program, text, 0, codecs);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(operation_ids(tree), operation_ids(*back));
  // Bare, "2" is a literal; quoted, the terminal of that name.
  auto literal = read_prefix(program, "2", 0, codecs);
  ASSERT_TRUE(literal.has_value());
  EXPECT_EQ((std::vector<unsigned long>{3}), operation_ids(*literal));
  auto named = read_prefix(program, "\"2\"", 0, codecs);
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ((std::vector<unsigned long>{1}), operation_ids(*named));
}

// Position tells the two apart: directly after '(' the name means the function, and standing alone
// it means the variable. So (sin (sin sin)) reads as ids 0, 0, 1, and no quotes are needed to
// write it back.
TEST(TreeIoNames, AVariableNamedLikeAFunction) {
  const operation_t variable([](const context& c) { return c.x; }, "sin");
  custom_program<float> custom(3, op_sin, variable, as_static(lit));
  const literal_codecs codecs(custom.types);
  auto tree = read_prefix(*custom.program, "(sin (sin sin))", 0, codecs);
  ASSERT_TRUE(tree.has_value()) << tree.error().message;
  EXPECT_EQ((std::vector<unsigned long>{0, 0, 1}), operation_ids(*tree));
  EXPECT_EQ("(sin (sin sin))", write_prefix(*custom.program, *tree, codecs));
}

// Offsets count from 0 and the columns in the messages from 1. A wrong number of arguments is
// reported where the operator's expression begins, but text that runs out is reported at its end:
// "(add x (mul x 2)" has 16 characters, so the offset is 16, and the message adds where the open
// add began. A literal that does not fit the expected type, such as 1.5 for a bool, is looked up
// as an operator name.
TEST(TreeIoErrors, NameThePositionAndTheFault) {
  struct {
    bool typed;
    const char* text;
    std::size_t offset;
    const char* message;
  } cases[] = {
      {false, "", 0, "column 1: no tree: the text is empty"},
      {false, "  ", 2, "column 3: no tree: the text is empty"},
      {false, "(add x (foo x))", 8, "column 9: unknown operator 'foo'"},
      {false, "(add x)", 0, "column 1: 'add' takes 2 arguments, got 1"},
      {false, "(sin x x)", 0, "column 1: 'sin' takes 1 argument, got more"},
      {false, "(add x (mul x 2)", 16, "column 17: the text ends inside 'add' opened at column 1"},
      {false, "(add x x))", 9, "column 10: text after the tree: ')'"},
      {false, "x y", 2, "column 3: text after the tree: 'y'"},
      {false, ")", 0, "column 1: ')' closes nothing"},
      {false, "(2 x)", 1, "column 2: unknown operator '2'"},
      {false, "(add x ())", 8, "column 9: an operator name must follow '('"},
      {false, "(sin add)", 5, "column 6: 'add' takes 2 arguments, got 0"},
      {false, "(sin lit)", 5, "column 6: 'lit' is a literal operator: write its value instead"},
      {false, "(sin \"x)", 5, "column 6: the quote is not closed"},
      {true, "(ifte (lt x 1) x y)", 17, "column 18: unknown operator 'y'"},
      {true, "(ifte x x x)", 6, "column 7: 'x' returns 'float' where 'bool' is expected"},
      {true, "(ifte 1.5 x x)", 6, "column 7: unknown operator '1.5'"},
      {true, "(lt x x)", 1, "column 2: 'lt' returns 'bool' where 'float' is expected"},
  };
  for (const auto& c : cases) {
    program_fixture f(1, c.typed);
    const auto tree = read_prefix(*f.program, c.text, f.types.get_type<float>().id(), literal_codecs(f.types));
    // Must stop the test on failure, since error() is read next.
    ASSERT_FALSE(tree.has_value()) << c.text;
    EXPECT_EQ(c.offset, tree.error().offset) << c.text;
    EXPECT_EQ(c.message, tree.error().message) << c.text;
  }
}

// The program has no static operator, so there is nothing that could hold 2.5 in the tree,
// although the number itself is well formed.
TEST(TreeIoErrors, TypeWithoutLiteralOperator) {
  const operation_t negate([](float a) { return -a; }, "neg");
  custom_program<float> custom(1, negate, op_x);
  const auto tree = read_prefix(*custom.program, "(neg 2.5)", 0, literal_codecs(custom.types));
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ("column 6: no literal operator returns 'float'", tree.error().message);
}

}  // namespace
}  // namespace mox::gp::tree_io_test
