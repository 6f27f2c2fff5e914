#include <mox/parse/templating.h>
#include <mox/std/logging.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "templating_check.h"
#include "test_util.h"

namespace mox {
namespace {

using failure = template_parser_failure_t;
using estring = template_engine_t::estring;

constexpr const char* FAILURE_NAMES[] = {
    "SUBSTITUTION_NOT_FOUND",   "TOKENIZER_FAILURE",  "NO_MATCHING_CURLY",   "MISSING_IDENT_BRACES",
    "FUNCTION_EXPECTED_STRING", "FUNCTION_NOT_FOUND", "FUNCTION_DISCARD",    "STRING_EXPECTED_CONCAT",
    "IF_EXPECTED_PAREN",        "IF_EXPECTED_CURLY",  "BOOL_EXPECTED_PAREN", "BOOL_TYPE_NOT_FOUND",
    "UNKNOWN_STATEMENT_ERROR",  "UNKNOWN_ERROR",      "NESTING_TOO_DEEP"};

// "text 'x'" or the failure's name, so that a mismatch reads plainly.
std::string describe(const estring& result) {
  if (result) return "text '" + *result + "'";
  return FAILURE_NAMES[static_cast<std::size_t>(result.error())];
}

unexpected<failure> fails(failure code) { return unexpected(code); }

struct expansion_case {
  std::string text;
  estring expected;
  // What the expansion logs, in the fixture's plain layout.
  std::string log = "";
};

// An engine with a plain name, one that expands further, a true and an empty condition and a discarding value;
// log records in a plain layout, so that they compare byte for byte.
class TemplateEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    saved = logging::loggingFormat;
    logging::loggingFormat.logOutputFormat = "[${{LOG_LEVEL}}] ${{STR}}\n";
    fuzz::add_substitutions(engine, fuzz::BASIC_SUBSTITUTIONS)
        // Branches name T or F to show which one was taken.
        .set("T", "T")
        .set("F", "F");
  }
  void TearDown() override { logging::loggingFormat = saved; }

  void expect_expansions(const std::vector<expansion_case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      std::optional<estring> result;
      const std::string log = test::capture_stdout([&] { result.emplace(engine.evaluate(c.text)); });
      EXPECT_EQ(describe(c.expected), describe(*result));
      EXPECT_EQ(c.log, log);
    }
  }

  logging::log_format saved;
  template_engine_t engine;
};

TEST_F(TemplateEngineTest, OneTemplateOfEachKind) {
  expect_expansions({
      {"Hi ${name}!", "Hi World!"},
      {"${greet}, again", "Hello World, again"},
      {"A${name}B${name}C", "AWorldBWorldC"},
      {"${name;}", "World"},
      {"${greet + name}", "Hello WorldWorld"},
      {"${${name}}", "World"},
      {"${IF(flag){name}ELSE{other}}", "World"},
      {"${IF(!flag){name}ELSE{other}}", "Moon"},
      {"${IF(empty){name}ELSE{other}}", "Moon"},
      {"${IF(nope){name}}x", "x"},
      {"${IF(flag; && empty;){name}ELSE{other}}", "Moon"},
      {"${IF(flag; ^ empty;){name}}", "World"},
      {"x${~DISCARD}y", "xy"},
      {"x${drop}y", "xy"},
      {"${IF(flag){~DISCARD}ELSE{name}}", ""},
      {"${name}}", "World}"},
      {"${name", fails(failure::TOKENIZER_FAILURE), "[ERROR] Mismatched curly braces\n"},
      {"${name other}", fails(failure::NO_MATCHING_CURLY)},
      {"${~NOPE}", fails(failure::FUNCTION_NOT_FOUND)},
      {"${IF flag}", fails(failure::IF_EXPECTED_PAREN)},
  });
}

TEST_F(TemplateEngineTest, LiteralTextIsCopiedExactly) {
  expect_expansions({
      {"", ""},
      {"no regions (here); a | b && c ~x \"q\" {braces} $5 $", "no regions (here); a | b && c ~x \"q\" {braces} $5 $"},
      {"${name}${name}", "WorldWorld"},
      {" \t${name} ,\n${name}  ", " \tWorld ,\nWorld  "},
      // "$" opens a region only with "{" directly after it.
      {"cost $ {5} and ${name}", "cost $ {5} and World"},
      {"${{name}}", fails(failure::NO_MATCHING_CURLY)},
  });
}

TEST_F(TemplateEngineTest, TokenizerFailuresAreLogged) {
  engine.set("broken", "${x");
  expect_expansions({
      {"${\"x}", fails(failure::TOKENIZER_FAILURE), "[ERROR] Mismatched quotes\n"},
      {"a (b } c", fails(failure::TOKENIZER_FAILURE), "[ERROR] Mismatched parentheses\n"},
      {"a${broken}b", fails(failure::TOKENIZER_FAILURE), "[ERROR] Mismatched curly braces\n"},
  });
}

TEST_F(TemplateEngineTest, NamesAndConcatenation) {
  expect_expansions({
      {"${nope}", ""},
      {"${nope + name}", "World"},
      // A token that is not a name stands for its own text.
      {"${name + !;}", "World!"},
      {"${!name}", fails(failure::NO_MATCHING_CURLY)},
      {"${name + greet + name;}", "WorldHello WorldWorld"},
      {"${name +}", fails(failure::NO_MATCHING_CURLY)},
  });
  // A name is inserted only by an expansion of its own, as the left side of "+" does.
  EXPECT_TRUE(engine.contains("nope"));
  EXPECT_EQ("", engine["nope"]);
}

TEST_F(TemplateEngineTest, AnAbsentNameStaysAbsent) {
  ASSERT_EQ("x", *engine.evaluate("${ghost}x"));
  EXPECT_FALSE(engine.contains("ghost"));
}

TEST_F(TemplateEngineTest, ConditionsOnValues) {
  engine.set("no", "false").set("zero", "0");
  expect_expansions({
      // Any non-empty text is true.
      {"${IF(no){T}ELSE{F}}", "T"},
      {"${IF(zero){T}ELSE{F}}", "T"},
      {"${IF(empty){T}}", ""},
      {"${IF(!empty){T}}", "T"},
      // The branch not chosen is parsed, but its failure has no effect.
      {"${IF(flag){name}ELSE{~NOPE}}", "World"},
      {"${IF(empty){~NOPE}ELSE{name}}", "World"},
      {"${IF(flag){~NOPE}ELSE{name}}", fails(failure::FUNCTION_NOT_FOUND)},
      {"${IF(flag){name}ELSE other}", fails(failure::IF_EXPECTED_CURLY)},
      {"${IF(flag){name}x}", fails(failure::NO_MATCHING_CURLY)},
  });
}

TEST_F(TemplateEngineTest, ConditionsCombineLeftToRight) {
  engine.set("a", "x").set("b", "").set("c", "x");
  expect_expansions({
      // (a || b) ^ c, not a || (b ^ c).
      {"${IF(a; || b; ^ c;){T}ELSE{F}}", "F"},
      // (b && a) || c, not b && (a || c).
      {"${IF(b; && a; || c;){T}ELSE{F}}", "T"},
      {"${IF(a; , b;){T}}", fails(failure::NO_MATCHING_CURLY), "[WARN] Unexpected token ','\n"},
  });
}

TEST_F(TemplateEngineTest, OperatorsEndNames) {
  expect_expansions({
      {"${IF(flag || empty){T}}", "T"},
      {"${IF(empty && flag){T}ELSE{F}}", "F"},
      {"${IF(empty ^ flag){T}}", "T"},
  });
}

TEST_F(TemplateEngineTest, ParenthesisedGroupsEndAtTheirOwnParenthesis) {
  expect_expansions({
      {"${IF((flag)){T}}", "T"},
      {"${IF((empty || flag) && flag){T}ELSE{F}}", "T"},
      {"${IF(flag && (empty || empty)){T}ELSE{F}}", "F"},
      {"${IF(!(empty) && !(!flag)){T}ELSE{F}}", "T"},
      {"${IF(flag;{})}", fails(failure::BOOL_EXPECTED_PAREN)},
  });
}

TEST_F(TemplateEngineTest, AnEmptyConditionIsFalse) {
  expect_expansions({
      {"${IF(){T}ELSE{F}}", "F", "[WARN] This is not possible!\n"},
  });
}

TEST_F(TemplateEngineTest, QuotedLiteralsGiveTheirContent) {
  expect_expansions({
      {"${\"Dear \" + name}", "Dear World"},
      {"${name + \", \" + greet}", "World, Hello World"},
      {"${\"a;b}(\"}", "a;b}("},
      {"${\"${name}\"}", "${name}"},
      {"${\"IF\"}", "IF"},
      {"${\"\"}x", "x"},
      {"${IF(\"\"){T}ELSE{\"none\"}}", "none"},
      {"${IF(\"x\" && flag){T}}", "T"},
      {"${\"a\" \"b\"}", fails(failure::NO_MATCHING_CURLY)},
  });
}

TEST_F(TemplateEngineTest, StatementsThatRunOutOfTokensFail) {
  expect_expansions({
      {"${a + }", fails(failure::NO_MATCHING_CURLY)},
      {"${a + } tail text", fails(failure::NO_MATCHING_CURLY)},
      {"${~}", fails(failure::NO_MATCHING_CURLY)},
      {"${name + !}", fails(failure::NO_MATCHING_CURLY)},
      {"${IF}", fails(failure::NO_MATCHING_CURLY)},
      {"${IF(flag)}", fails(failure::NO_MATCHING_CURLY)},
      {"${}", fails(failure::NO_MATCHING_CURLY)},
      {"${}}", fails(failure::UNKNOWN_STATEMENT_ERROR)},
      {"${~}}", fails(failure::FUNCTION_EXPECTED_STRING)},
  });
}

TEST_F(TemplateEngineTest, DiscardDropsOnlyTheRegionsThatAskForIt) {
  engine.set("wrap", "<${drop}>").set("uses_drop", "${name + drop}");
  expect_expansions({
      {"a${drop}b${name}c${drop}d", "abWorldcd"},
      {"x${wrap}y${name}", "xyWorld"},
      {"[${uses_drop}]", "[]"},
      // Wherever in a region the request arises, the region is dropped as a whole.
      {"<${IF(drop){T}ELSE{F}}>", "<>"},
      {"<${IF(flag){T}ELSE{IF(drop){x}}}>", "<T>"},
  });
  EXPECT_EQ(describe(fails(failure::FUNCTION_DISCARD)), describe(engine.get("drop")));
  EXPECT_EQ(describe(fails(failure::FUNCTION_DISCARD)), describe(engine.get("wrap")));
}

TEST_F(TemplateEngineTest, FailuresOfASubstitutionFailTheRegionsThatUseIt) {
  engine.set("bad", "${~NOPE}").set("uses_bad", "<${bad}>");
  expect_expansions({
      {"a${bad}b", fails(failure::FUNCTION_NOT_FOUND)},
      {"a${uses_bad}b", fails(failure::FUNCTION_NOT_FOUND)},
      // With the same code also when the substitution is used mid-statement.
      {"${IF(bad){T}}", fails(failure::FUNCTION_NOT_FOUND)},
      {"${IF(flag){T}ELSE{IF(bad){x}}}", "T"},
  });
}

TEST_F(TemplateEngineTest, NestedRegionsInConditions) {
  expect_expansions({
      {"${IF(${flag}){T}}", "T"},
      {"${IF(${empty} || ${flag}){T}}", "T"},
  });
}

TEST_F(TemplateEngineTest, SelfReferenceFailsInsteadOfRecursing) {
  engine.set("self", "${self}").set("ping", "${pong}").set("pong", "${IF(flag){ping}ELSE{ping + ping}}");
  expect_expansions({
      {"a${self}b", fails(failure::NESTING_TOO_DEEP)},
      {"${ping}", fails(failure::NESTING_TOO_DEEP)},
      // Also in a branch that is not chosen: the expansion cannot be trusted once the limit is reached.
      {"${IF(flag){name}ELSE{self}}", fails(failure::NESTING_TOO_DEEP)},
      // The next expansion starts afresh.
      {"${name}", "World"},
  });
}

TEST_F(TemplateEngineTest, NestingIsBoundedByMaxNesting) {
  const auto nested = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "${";
    return text + "name" + std::string(depth, '}');
  };
  for (int i = 0; i < 60; ++i) engine.set("c" + std::to_string(i), "${c" + std::to_string(i + 1) + "}");
  engine.set("c60", "end");
  expect_expansions({
      {nested(template_engine_t::MAX_NESTING), "World"},
      {nested(template_engine_t::MAX_NESTING + 1), fails(failure::NESTING_TOO_DEEP)},
      {"${c0}", "end"},
  });
}

TEST(TemplateEngine, GetExpandsACopyOfTheValue) {
  template_engine_t engine;
  // A short value lives inside its map slot; the five names inserted on the left of "+" while it is expanded make the
  // map grow and move its slots.
  engine.set("v", "${a+b+c+d+e+f}x");
  const auto result = engine.get("v");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ("x", *result);
  for (const char* name : {"a", "b", "c", "d", "e"}) EXPECT_TRUE(engine.contains(name)) << name;
  // The last name, with nothing joined to it, is only looked up.
  EXPECT_FALSE(engine.contains("f"));
}

TEST(TemplateEngine, AccessToSubstitutions) {
  template_engine_t engine;
  EXPECT_EQ(&engine, &engine.set("a", "1").set("b", "2"));
  EXPECT_EQ("1", engine[std::string("a")]);
  engine[std::string_view("b")] = "${a}";
  EXPECT_EQ("1", *engine.get("b"));
  EXPECT_FALSE(engine.contains("c"));
  EXPECT_EQ("", *engine.get("c"));
  EXPECT_TRUE(engine.contains("c"));
  engine.set("a", "3");
  EXPECT_EQ("3", *engine.evaluate("${b}"));
}

TEST(TemplateEngine, ReadingAFailedResultThrows) {
  template_engine_t engine;
  const auto result = engine.evaluate("${~NOPE}");
  try {
    (void)result.value();
    FAIL() << "no exception";
  } catch (const bad_expected_access<failure>& e) {
    EXPECT_EQ(failure::FUNCTION_NOT_FOUND, e.error());
    EXPECT_STREQ("mox::expected does not contain a value!", e.what());
  }
}

}  // namespace
}  // namespace mox
