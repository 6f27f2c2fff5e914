/*
 * Checks how trees become text in a target language that a small directive text describes. Most
 * tests go through one fixture helper, which parses the language, reads a tree from prefix text,
 * exports it and returns either the output or the error as a string. Expected results and expected
 * failures can therefore sit in the same kind of table. The remaining tests parse a language
 * directly, to check its properties and the errors that name a line.
 */
#include <mox/gp/tree_export.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/program.h>
#include <mox/gp/tree_io.h>

#include "example_ops.h"

namespace mox::gp::tree_export_test {
namespace {

using namespace examples;  // NOLINT: operator ids read best unqualified

// Left, none and right associative forms, a call and negative literals that
// bind like a unary minus.
constexpr std::string_view TEST_FORMS = R"(%% a language for the tests
%language test
%extension txt
%op add 1 left ${a} + ${b}
%op sub 1 left ${a} - ${b}
%op mul 2 left ${a} * ${b}
%op div 3 none ${a} / ${b}
%op exp 4 right e^${a}
%op sin atom sin(${a})
%negative 3
%variable ${name}_${index}
%group [${inner}]
)";

// The same with a document: a helper for trees that divide, the caller's
// values and the formula grouped.
const std::string TEST_LANGUAGE = std::string(TEST_FORMS) + R"(%set helper
// div is protected
%end
%document
${IF(uses_div){helper}}${target} = ${scale} * ${formula_grouped};
)";

class TreeExportTest : public testing::Test {
 protected:
  // Failures of the export itself come back with "error: " in front, while a language or tree that
  // does not parse fails the test here. The values for target and scale go to every export, so
  // languages that use neither must accept them too.
  std::string exported(std::string_view tree_text, std::string_view language_text = TEST_FORMS) {
    const auto language = export_language::parse(language_text);
    EXPECT_TRUE(language.has_value()) << (language ? "" : language.error());
    const auto tree = read_prefix(program, tree_text, 0, codecs);
    EXPECT_TRUE(tree.has_value()) << tree_text;
    const auto out = export_tree(program, *tree, *language, codecs, {{"target", "y"}, {"scale", "${scale}"}});
    return out ? *out : "error: " + out.error();
  }

  // Must stay the first member: program and codecs are initialised from it, and members are
  // initialised in declaration order.
  program_fixture f{5};
  gp_program& program = *f.program;
  literal_codecs codecs{f.types};
};

// Groups are written as [ ] so that they stand out from the parentheses belonging to a form. At
// equal precedence a left operator groups only its right argument, and div, being none, groups
// both. A negative literal binds at 3: bare under mul (2), grouped under div (3) and exp (4). The
// argument of sin stays bare because its form already encloses it.
TEST_F(TreeExportTest, ParenthesesOnlyWherePrecedenceNeedsThem) {
  struct {
    const char* tree;
    const char* out;
  } cases[] = {
      {"(sub x (sub x x))", "x_0 - [x_0 - x_0]"},
      {"(sub (sub x x) x)", "x_0 - x_0 - x_0"},
      {"(add x (mul x x))", "x_0 + x_0 * x_0"},
      {"(mul (add x 1) x)", "[x_0 + 1.0] * x_0"},
      {"(div x (div x x))", "x_0 / [x_0 / x_0]"},
      {"(div (div x x) x)", "[x_0 / x_0] / x_0"},
      {"(exp (exp x))", "e^e^x_0"},
      {"(exp (add x 1))", "e^[x_0 + 1.0]"},
      {"(mul x -2)", "x_0 * -2.0"},
      {"(exp -2)", "e^[-2.0]"},
      {"(div -2 x)", "[-2.0] / x_0"},
      {"(sin (add x (sin x)))", "sin(x_0 + sin(x_0))"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, exported(c.tree)) << c.tree;
}

TEST_F(TreeExportTest, DocumentWithHelpersAndValues) {
  // The caller's values are inserted as they stand: "${scale}" is not expanded.
  EXPECT_EQ("// div is protected\ny = ${scale} * [x_0 / 2.0];\n", exported("(div x 2)", TEST_LANGUAGE));
  // No division occurs, so uses_div drops the helper together with its line break. A call is an
  // atom, so formula_grouped adds no brackets; the negative literal below does get them.
  EXPECT_EQ("y = ${scale} * sin(x_0);\n", exported("(sin x)", TEST_LANGUAGE));
  EXPECT_EQ("y = ${scale} * [-2.0];\n", exported("-2", TEST_LANGUAGE));
}

TEST_F(TreeExportTest, LiteralsVariablesAndDefaults) {
  // Without %variable, %literal or %document the output is the bare formula, with plain names and
  // no line break at the end. Without %language the name is empty, hence the '' in the error
  // below.
  constexpr std::string_view minimal = "%op add 1 left ${a} + ${b}\n";
  EXPECT_EQ("x + 0.1", exported("(add x 0.1)", minimal));
  EXPECT_EQ("-3.0", exported("-3", minimal));
  EXPECT_EQ("error: the language '' has no form for the operator 'mul'", exported("(mul x x)", minimal));

  // The replacement for x contains braces itself and must arrive in the output unexpanded, inside
  // the braces of the variable form.
  constexpr std::string_view escaped =
      "%escape x \\chi_{}\n%variable \\mathrm{${name}}\n%literal ${value}f\n"
      "%op add 1 left ${a} + ${b}\n%document\nf = ${formula}";
  EXPECT_EQ("f = \\mathrm{\\chi_{}} + 2.5f", exported("(add x 2.5)", escaped));
}

TEST_F(TreeExportTest, ATreeTwentyThousandLevelsDeep) {
  // Written through a text for every node that its parent copied, this took
  // minutes and gigabytes; now it takes the output's size.
  constexpr int LEVELS = 20000;
  std::string tree;
  std::string expected;
  int brackets = 0;
  // Builds the input and the expected output side by side. With 4 levels the tree would be (add x
  // (mul x (add x (mul x x)))) and the output x_0 + x_0 * [x_0 + x_0 * x_0]. The last level is a
  // product whose right argument is the bare x, so it opens no bracket.
  for (int level = 0; level < LEVELS; ++level) {
    const bool add = level % 2 == 0;
    tree += add ? "(add x " : "(mul x ";
    expected += add ? "x_0 + " : "x_0 * ";
    // A sum is grouped as the right argument of a product.
    if (!add && level + 1 < LEVELS) {
      expected += '[';
      ++brackets;
    }
  }
  // Each nested operator is a right argument that runs to the end of the text, so all closing
  // brackets collect there.
  tree += "x" + std::string(LEVELS, ')');
  expected += "x_0" + std::string(static_cast<std::size_t>(brackets), ']');
  EXPECT_EQ(expected, exported(tree));
}

TEST_F(TreeExportTest, LanguageNameAndExtension) {
  const auto language = export_language::parse(TEST_FORMS);
  ASSERT_TRUE(language.has_value());
  EXPECT_EQ("test", language->name());
  EXPECT_EQ("txt", language->extension());
  EXPECT_TRUE(language->has_form("exp"));
  EXPECT_FALSE(language->has_form("cos"));
}

// Lines count from 1, and blank lines and %% comments count too. A %set without its %end is
// reported at the line that opened it, not at the end of the text.
TEST(TreeExportLanguage, MalformedTextsNameTheLine) {
  struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"%op add\n", "line 1: %op needs a name, a precedence (or atom) and a form"},
      {"\n%op add high left ${a}\n", "line 2: the precedence of 'add' is not an integer"},
      {"%op add 1 up ${a}\n", "line 1: the associativity of 'add' is not left, right or none"},
      {"%negative minus\n", "line 1: %negative needs an integer precedence"},
      {"%escape ab c\n", "line 1: %escape needs one character and its replacement"},
      {"%%\n%set helper\nint x;\n", "line 2: %set helper has no %end"},
      {"%set\n", "line 1: %set needs a name"},
      {"%colour red\n", "line 1: unknown directive '%colour'"},
      {"add = a + b\n", "line 1: text outside a directive (the output's text follows %document)"},
      {"%language a\n%language b\x1f\n", "line 2: the character 0x1f is not allowed"},
  };
  for (const auto& c : cases) {
    const auto language = export_language::parse(c.text);
    ASSERT_FALSE(language.has_value()) << c.text;
    EXPECT_EQ(c.error, language.error()) << c.text;
  }
}

// These languages all parse; the faults only show at export. The tree (sin 2) needs both an
// operator form and the literal form, so either one can be at fault.
TEST_F(TreeExportTest, FormsThatCannotWork) {
  struct {
    const char* language;
    const char* error;
  } cases[] = {
      {"%op sin atom sin()\n", "error: the form of 'sin' does not use ${a}"},
      {"%op sin atom sin(${a\n", "error: the form of 'sin' does not expand: unbalanced braces, parentheses or quotes"},
      {"%op sin atom ${~FOO}\n", "error: the form of 'sin' does not expand: an unknown function"},
      {"%op sin atom sin(${a})\n%literal 1\n", "error: the literal form does not use ${value}"},
      {"%op sin atom sin(${a})\n%document\nnothing\n",
       "error: the document uses neither ${formula} nor ${formula_grouped}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, exported("(sin 2)", c.language)) << c.language;
}

}  // namespace
}  // namespace mox::gp::tree_export_test
