/*
 * Checks how operators are registered and called. An operator_builder turns typed callables into
 * an operator_storage, whose tables are indexed by operator id or type id, and a program selects
 * and looks up operators from those tables. The call tests push arguments on a stack_allocator and
 * run operators directly or through their uniform form, which takes a context pointer, a stack to
 * read and a stack to write. The remaining tests cover what registration and build refuse:
 * unregistered types, and operator sets from which trees could not be closed.
 */
#include <cmath>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mox/gp/operations.h>
#include <mox/gp/program.h>

#include "example_ops.h"
#include "test_util.h"

namespace mox::gp::registry_test {
namespace {

using examples::context;
using examples::custom_program;
using examples::program_fixture;

// Lets the tests write plain numbers where the tables hold operator_id.
std::vector<operator_id> ids(std::initializer_list<unsigned long> values) { return {values.begin(), values.end()}; }

TEST(RegistryTest, ExampleOperatorsFillTheTables) {
  type_provider types;
  // The first type registered gets type id 0, which is the index used into the tables below.
  types.register_type<float>();
  operator_storage storage = examples::example_operators(types);

  EXPECT_EQ(ids({8, 9}), storage.terminals[0]);
  EXPECT_EQ(ids({0, 1, 2, 3, 4, 5, 6, 7}), storage.non_terminals[0]);
  // Pairs of operator and number of arguments. Only the four binary operators are in it; the unary
  // ones, which would close a branch with fewer terminals, are left out.
  const std::vector<std::pair<operator_id, std::size_t>> ordered{{0, 2}, {1, 2}, {2, 2}, {3, 2}};
  EXPECT_EQ(ordered, storage.operators_ordered_terminals[0]);
  EXPECT_EQ(1u, storage.static_types.size());
  EXPECT_TRUE(storage.static_types.contains(operator_id(8)));

  struct {
    unsigned long id;
    const char* name;
    std::uint32_t argc;
    // Counts the context as well: x takes nothing from the stack but reads the context, so it has
    // 0 and 1.
    std::uint32_t argc_context;
  } table[] = {{0, "add", 2, 2}, {1, "sub", 2, 2}, {2, "mul", 2, 2}, {3, "div", 2, 2}, {4, "sin", 1, 1},
               {5, "cos", 1, 1}, {6, "exp", 1, 1}, {7, "log", 1, 1}, {8, "lit", 0, 0}, {9, "x", 0, 1}};
  ASSERT_EQ(10u, storage.operators.size());
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    const auto& info = storage.operators[row.id];
    EXPECT_EQ(row.name, storage.names[row.id].value());
    EXPECT_EQ(row.argc, info.argc.argc);
    EXPECT_EQ(row.argc_context, info.argc.argc_context);
    EXPECT_EQ(std::vector<type_id>(row.argc, type_id(0)), info.argument_types);
    EXPECT_EQ(type_id(0), info.return_type);
  }
}

TEST(RegistryTest, QueriesOnTheProgram) {
  program_fixture f(7);
  auto& program = *f.program;
  EXPECT_TRUE(program.is_static(operator_id(8)));
  EXPECT_FALSE(program.is_static(operator_id(9)));
  EXPECT_EQ(ids({8, 9}), program.get_type_terminals(0));
  EXPECT_EQ(ids({0, 1, 2, 3, 4, 5, 6, 7}), program.get_type_non_terminals(0));
  // Type 1 was never registered, and asking for it gives an empty list.
  EXPECT_TRUE(program.get_type_terminals(1).empty());
  EXPECT_EQ("x", program.get_name(9).value());
  EXPECT_EQ(&f.types, &program.get_typesystem());
  for (int i = 0; i < 50; ++i) {
    EXPECT_LT(program.select_non_terminal(0), 8u);
    const operator_id terminal = program.select_terminal(0);
    EXPECT_TRUE(terminal == operator_id(8) || terminal == operator_id(9));
    // Beyond the depth limit the choice narrows to the ordered table, that is to the binary
    // operators 0 to 3.
    EXPECT_LT(program.select_non_terminal_too_deep(0), 4u);
  }
}

// The last argument lies on top of the stack. With 1, 3 and 5 pushed, a binary operator gets 3 as
// its first argument and 5 as its second, so sub gives -2 and div 0.6.
TEST(RegistryTest, TwoArgumentOperatorsReadInDeclarationOrder) {
  struct {
    const char* name;
    float expect;
    float (*call)(stack_allocator&);
  } cases[] = {
      {"add", 8.0f, [](stack_allocator& s) { return examples::add(s); }},
      {"sub", -2.0f, [](stack_allocator& s) { return examples::sub(s); }},
      {"div", 0.6f, [](stack_allocator& s) { return examples::pro_div(s); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stack_allocator read;
    read.push(1.0f);
    read.push(3.0f);
    read.push(5.0f);
    const auto before = read.bytes_in_head();
    EXPECT_EQ(c.expect, c.call(read));
    // A float takes a slot of 8 bytes, so two arguments free 16, and the 1 below them must still
    // be there.
    EXPECT_EQ(before - 16, read.bytes_in_head());
    EXPECT_EQ(1.0f, read.pop<float>());
  }
}

TEST(RegistryTest, UniformCallablesReadAndWriteStacks) {
  program_fixture f(7);
  auto& program = *f.program;
  stack_allocator read;
  stack_allocator write;
  read.push(3.0f);
  read.push(5.0f);
  // sub uses no context, so a null pointer will do; x below reads its value through the pointer
  // and needs a real one.
  program.get_operator_info(examples::SUB).function(nullptr, read, write);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(-2.0f, write.pop<float>());

  context c{4.5f, 0};
  program.get_operator_info(examples::X).function(&c, read, write);
  EXPECT_EQ(4.5f, write.pop<float>());
}

// On one stack the result normally takes its arguments' place; at a block
// boundary the callable must read, pop and push across blocks instead.
TEST(RegistryTest, UniformCallablesOnOneStackAtABlockBoundary) {
  program_fixture f(7);
  auto& program = *f.program;
  // The number of 8-byte float slots that fill one block; the three cases depend on this being
  // exact.
  constexpr int PER_BLOCK = 508;
  const auto fill = [](stack_allocator& stack, int count) {
    for (int i = 0; i < count; ++i) stack.push(static_cast<float>(i));
  };
  context c{4.5f, 0};

  {
    SCOPED_TRACE("arguments in two blocks");
    stack_allocator stack;
    // One float more than a block holds: 507 ends the first block and 508 is alone in the second,
    // so the subtraction takes an argument from each and gives -1.
    fill(stack, PER_BLOCK + 1);
    program.get_operator_info(examples::SUB).function(nullptr, stack, stack);
    EXPECT_EQ(static_cast<float>(PER_BLOCK - 1 - PER_BLOCK), stack.pop<float>());
    EXPECT_EQ(static_cast<float>(PER_BLOCK - 2), stack.pop<float>());
  }
  {
    SCOPED_TRACE("no room for the result");
    stack_allocator stack;
    fill(stack, PER_BLOCK);
    // x pops nothing, so its result has no argument's place to take and must open a second block.
    program.get_operator_info(examples::X).function(&c, stack, stack);
    EXPECT_EQ(2u, stack.size().blocks);
    EXPECT_EQ(4.5f, stack.pop<float>());
    EXPECT_EQ(static_cast<float>(PER_BLOCK - 1), stack.pop<float>());
  }
  {
    SCOPED_TRACE("an empty head over a full block");
    stack_allocator stack;
    fill(stack, PER_BLOCK + 1);
    // Popping the only value of the second block leaves that block empty on top, so the sine has
    // to find its argument, 507, in the full block underneath.
    EXPECT_EQ(static_cast<float>(PER_BLOCK), stack.pop<float>());
    program.get_operator_info(examples::SIN).function(nullptr, stack, stack);
    EXPECT_EQ(std::sin(static_cast<float>(PER_BLOCK - 1)), stack.pop<float>());
    EXPECT_EQ(static_cast<float>(PER_BLOCK - 2), stack.pop<float>());
  }
}

// An argument's offset is the size of all that was pushed after it. The last float is at 0, the
// 16-byte struct at 8 behind one float slot, and the first float at 8 + 16 = 24.
TEST(RegistryTest, CallWithOffsetsFollowSlotSizes) {
  struct wide {
    double a, b;
  };
  EXPECT_EQ(24u, (call_with<float, float, wide, float>::getByteOffset<0>()));
  EXPECT_EQ(8u, (call_with<float, float, wide, float>::getByteOffset<1>()));
  EXPECT_EQ(0u, (call_with<float, float, wide, float>::getByteOffset<2>()));

  stack_allocator read;
  read.push(1.0f);
  read.push(wide{2.0, 3.0});
  read.push(4.0f);
  // Every argument has its own decimal place, so a misplaced read changes the sum: 1 * 1000 + 2 *
  // 100 + 3 * 10 + 4 = 1234.
  const auto sum = call_with<float, float, wide, float>()(
      [](float a, wide w, float b) { return a * 1000 + static_cast<float>(w.a * 100 + w.b * 10) + b; }, read);
  EXPECT_EQ(1234.0f, sum);
  EXPECT_TRUE(read.empty());
}

TEST(RegistryTest, ContextMayPrecedeStackArguments) {
  struct scale {
    float factor;
  };
  const operation_t scaled([](const scale& s, float a) { return s.factor * a; }, "scaled");
  // Gives float a terminal, so that the argument of scaled can be closed and build() accepts the
  // set.
  const operation_t one([]() { return 1.0f; }, "one");
  type_provider types;
  types.register_type<float>();
  operator_builder<scale> builder(types);
  builder.add_operator(scaled).add_operator(one);
  auto storage = builder.build();
  // Only the float comes from the stack; the leading scale reference is matched to the builder's
  // context type and counted in argc_context alone.
  EXPECT_EQ(1u, storage.operators[0].argc.argc);
  EXPECT_EQ(2u, storage.operators[0].argc.argc_context);

  stack_allocator stack;
  stack.push(2.0f);
  scale s{3.0f};
  storage.operators[0].function(&s, stack, stack);
  EXPECT_EQ(6.0f, stack.pop<float>());
  EXPECT_TRUE(stack.empty());
}

TEST(RegistryTest, PrintFunctionPopsAndWritesTheValue) {
  type_provider types;
  types.register_type<float>();
  auto storage = examples::example_operators(types);
  stack_allocator stack;
  stack.push(2.5f);
  std::ostringstream out;
  // print_funcs is indexed by operator id, and 8 is the literal operator.
  storage.print_funcs[8](out, stack);
  EXPECT_EQ("2.5", out.str());
  EXPECT_TRUE(stack.empty());
}

TEST(RegistryTest, UnnamedOperationHasNoName) {
  const operation_t unnamed([]() { return 1.0f; });
  EXPECT_FALSE(unnamed.get_name().has_value());
}

// Left unregistered on purpose, and declared at namespace scope so that its qualified name is the
// one in the messages.
struct unknown {
  int value;
};

// The unregistered type appears once as a return type, once as a second argument and once in an
// operation without a name, which the message calls 'NULL'. The last case asks the type provider
// itself. The expected texts are compared as substrings.
TEST(RegistryTest, UnregisteredTypesAreNamed) {
  const operation_t make([]() { return unknown{1}; }, "make");
  const operation_t take([](float a, unknown b) { return a + static_cast<float>(b.value); }, "take");
  const operation_t anonymous([](unknown b) { return static_cast<float>(b.value); });
  type_provider types;
  types.register_type<float>();
  operator_builder<context> builder(types);
  struct {
    std::function<void()> add;
    const char* message;
  } cases[] = {
      {[&] { builder.add_operator(make); },
       "Operator 'make' uses the type 'mox::gp::registry_test::(anonymous namespace)::unknown'"},
      {[&] { builder.add_operator(take); },
       "Operator 'take' uses the type 'mox::gp::registry_test::(anonymous namespace)::unknown'"},
      {[&] { builder.add_operator(anonymous); }, "Operator 'NULL' uses the type"},
      {[&] { (void)types.get_type<unknown>(); },
       "The type 'mox::gp::registry_test::(anonymous namespace)::unknown' is not registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.add();
      // Reached only if the call above did not throw; the failure is recorded and the other cases
      // still run.
      ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr(c.message));
    }
  }
  // Nothing was registered by the refused operators.
  builder.add_operator(examples::add).add_operator(examples::op_x);
  // Ids follow the order of registration, so a leftover of a refused operator would raise the
  // count or move add away from index 0.
  const operator_storage storage = builder.build();
  ASSERT_EQ(2u, storage.operators.size());
  EXPECT_EQ("add", storage.names[0]);
}

TEST(RegistryTest, TypeWithoutTerminalsClosesWithOrderedNonTerminals) {
  // int has no terminal: its trees close through the non-terminal that
  // takes the most float arguments.
  const operation_t one([]() { return 1.0f; }, "one");
  const operation_t to_int([](float a) { return static_cast<int>(a); }, "to_int");
  const operation_t sum_int([](float a, float b) { return static_cast<int>(a + b); }, "sum_int");
  const operation_t twice([](int a) { return a * 2; }, "twice");
  // The type arguments make float type 0 and int type 1, and the operators get ids 0 to 3 in
  // order. For int, sum_int with two float arguments comes before to_int with one, while twice
  // needs an int, which has no terminal; hence id 2 every time.
  custom_program<float, int> custom(3, one, to_int, sum_int, twice);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(operator_id(2), custom.program->select_terminal(1));
}

// float does have a terminal, but its one operator with arguments takes an int, which nothing can
// produce, so no function with terminal arguments is found. The message is matched as a regular
// expression, hence the escaped brackets.
TEST(RegistryDeathTest, BuildAbortsWithoutTerminalArguments) {
  const operation_t one([]() { return 1.0f; }, "one");
  const operation_t from_int([](int a) { return static_cast<float>(a); }, "from_int");
  type_provider types;
  types.register_type<float>();
  types.register_type<int>();
  operator_builder<context> builder(types);
  builder.add_operator(one).add_operator(from_int);
  EXPECT_REPORT_EXIT((void)builder.build(),
                     "Failed to find function with terminal arguments for return type 0 \\('float'\\)");
}

TEST(RegistryDeathTest, BuildAbortsWithoutPureTranslation) {
  const operation_t one([]() { return 1.0f; }, "one");
  // The float argument can be closed by a terminal and the int cannot. That one terminal argument
  // gets the set past the check of the test above, and the stricter demand that all arguments be
  // terminals then stops it.
  const operation_t mixed([](float a, int b) { return a + static_cast<float>(b); }, "mixed");
  type_provider types;
  types.register_type<float>();
  types.register_type<int>();
  operator_builder<context> builder(types);
  builder.add_operator(one).add_operator(mixed);
  EXPECT_REPORT_EXIT((void)builder.build(),
                     "Failed to find a function which purely translates types \\(that is all input types are "
                     "terminals\\) for return type 0 \\('float'\\)");
}

}  // namespace
}  // namespace mox::gp::registry_test
