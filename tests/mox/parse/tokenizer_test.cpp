#include <mox/parse/templating.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mox {
namespace {

using kind = template_token_t;
using tokenizer_failure = template_tokenizer_failure_t;

constexpr const char* KIND_NAMES[] = {"IDENT",    "ADD",       "CURLY_OPEN", "CURLY_CLOSE", "IF",       "ELSE",
                                      "PAR_OPEN", "PAR_CLOSE", "OR",         "AND",         "XOR",      "NOT",
                                      "QUOTE",    "SEMI",      "COMMA",      "PERIOD",      "FUNCTION", "STRING"};

// Kind and text of each token, "KIND text", so that a mismatch reads plainly.
std::vector<std::string> kinds_and_texts(const std::vector<template_token_data_t>& tokens) {
  std::vector<std::string> out;
  for (const auto& token : tokens) {
    out.push_back(std::string(KIND_NAMES[static_cast<std::size_t>(token.type)]) + " " + std::string(token.token));
  }
  return out;
}

std::vector<std::string> tokens_of(std::string_view text) {
  const auto tokens = template_engine_t::process_string(text);
  if (!tokens) {
    ADD_FAILURE() << "tokenizer failure " << static_cast<int>(tokens.error());
    return {};
  }
  return kinds_and_texts(*tokens);
}

TEST(TemplateTokenizer, WorkedExampleKindsTextsAndLevels) {
  const std::string text = "Hi ${IF(flag){name}ELSE{other}}!";
  struct expected_token {
    kind type;
    std::string text;
    std::size_t level;
    std::size_t paren_level;
  };
  const std::vector<expected_token> expected = {
      {kind::STRING, "Hi", 0, 0},     {kind::IDENT, "$", 0, 0},       {kind::CURLY_OPEN, "{", 0, 0},
      {kind::IF, "IF", 1, 0},         {kind::PAR_OPEN, "(", 1, 0},    {kind::STRING, "flag", 1, 0},
      {kind::PAR_CLOSE, ")", 1, 1},   {kind::CURLY_OPEN, "{", 1, 0},  {kind::STRING, "name", 2, 0},
      {kind::CURLY_CLOSE, "}", 2, 0}, {kind::ELSE, "ELSE", 1, 0},     {kind::CURLY_OPEN, "{", 1, 0},
      {kind::STRING, "other", 2, 0},  {kind::CURLY_CLOSE, "}", 2, 0}, {kind::CURLY_CLOSE, "}", 1, 0},
      {kind::NOT, "!", 0, 0},
  };
  const auto tokens = template_engine_t::process_string(text);
  ASSERT_TRUE(tokens.has_value());
  ASSERT_EQ(expected.size(), tokens->size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("token " + std::to_string(i + 1));
    const auto& token = (*tokens)[i];
    EXPECT_EQ(expected[i].type, token.type);
    EXPECT_EQ(expected[i].text, token.token);
    EXPECT_EQ(expected[i].level, token.level);
    EXPECT_EQ(expected[i].paren_level, token.paren_level);
    // Tokens view the text itself, which the engine relies on to copy literal text by position.
    EXPECT_GE(token.token.data(), text.data());
    EXPECT_LE(token.token.data() + token.token.size(), text.data() + text.size());
  }
}

TEST(TemplateTokenizer, SplitsWordsAndTokenCharacters) {
  struct {
    std::string text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"", {}},
      {"$", {"IDENT $"}},
      {"$x", {"IDENT $", "STRING x"}},
      {"a b", {"STRING a", "STRING b"}},
      {" \t\n ", {}},
      {"abc(", {"STRING abc", "PAR_OPEN ("}},
      {"a+b,c.d;e!f^g",
       {"STRING a", "ADD +", "STRING b", "COMMA ,", "STRING c", "PERIOD .", "STRING d", "SEMI ;", "STRING e", "NOT !",
        "STRING f", "XOR ^", "STRING g"}},
      // "~" does not end a word: the word stays pending across the FUNCTION token and spans it.
      {"x~y ", {"FUNCTION ~", "STRING x~y"}},
      // A lone bar begins a word that runs on to the next word end, here the end of the text.
      {"a | b", {"STRING a", "STRING | b"}},
      {"a & b", {"STRING a", "STRING & b"}},
      {"a||b&&c", {"STRING a", "OR ||", "STRING b", "AND &&", "STRING c"}},
      // Inside a region a quoted string is one STRING whatever it holds.
      {"${\"}( x\"}", {"IDENT $", "CURLY_OPEN {", "QUOTE \"", "STRING }( x", "QUOTE \"", "CURLY_CLOSE }"}},
      {"${\"\"}", {"IDENT $", "CURLY_OPEN {", "QUOTE \"", "STRING ", "QUOTE \"", "CURLY_CLOSE }"}},
      // Outside a region a quote is only a token.
      {"\"( x\"", {"QUOTE \"", "PAR_OPEN (", "STRING x", "QUOTE \""}},
      // Keywords are exact upper-case whole words, also as quoted content.
      {"if Else IF ELSE IFx", {"STRING if", "STRING Else", "IF IF", "ELSE ELSE", "STRING IFx"}},
      {"${\"IF\"}", {"IDENT $", "CURLY_OPEN {", "QUOTE \"", "IF IF", "QUOTE \"", "CURLY_CLOSE }"}},
      // High bytes are word characters.
      {"\xc3\xa9t\xc3\xa9 x", {"STRING \xc3\xa9t\xc3\xa9", "STRING x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.tokens, tokens_of(c.text));
  }
}

TEST(TemplateTokenizer, BracesChangeTheLevelOnlyInsideRegions) {
  struct {
    std::string text;
    std::vector<std::size_t> levels;
  } cases[] = {
      // "$" not directly followed by "{" opens no region.
      {"$ {a}", {0, 0, 0, 0}},
      {"{a}", {0, 0, 0}},
      {"${a}{b}", {0, 0, 1, 1, 0, 0, 0}},
      {"${{a}}", {0, 0, 1, 2, 2, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto tokens = template_engine_t::process_string(c.text);
    ASSERT_TRUE(tokens.has_value());
    std::vector<std::size_t> levels;
    for (const auto& token : *tokens) levels.push_back(token.level);
    EXPECT_EQ(c.levels, levels);
  }
}

TEST(TemplateTokenizer, CountsParenthesesPerRegion) {
  // The count restarts at each outer region; a region nested inside parentheses keeps counting them.
  const auto tokens = template_engine_t::process_string("(${(a)(${b})}");
  ASSERT_TRUE(tokens.has_value());
  std::vector<std::size_t> paren_levels;
  for (const auto& token : *tokens) {
    if (token.type == kind::PAR_OPEN || token.type == kind::PAR_CLOSE) paren_levels.push_back(token.paren_level);
  }
  EXPECT_EQ((std::vector<std::size_t>{0, 0, 1, 0, 1}), paren_levels);
}

TEST(TemplateTokenizer, ReportsTheFirstMismatch) {
  struct {
    std::string text;
    tokenizer_failure failure;
  } cases[] = {
      {"${name", tokenizer_failure::MISMATCHED_CURLY},
      {"${a}${", tokenizer_failure::MISMATCHED_CURLY},
      {"${\"abc}", tokenizer_failure::MISMATCHED_QUOTE},
      {"a (b } c", tokenizer_failure::MISMATCHED_PAREN},
      {"${(}", tokenizer_failure::MISMATCHED_PAREN},
      // Below zero the count wraps, which is as unbalanced as any other count.
      {"${)}", tokenizer_failure::MISMATCHED_PAREN},
      // Outside a region quotes are not read, so the parenthesis between them counts.
      {"\"(\" }", tokenizer_failure::MISMATCHED_PAREN},
      // The first failure wins over an unclosed region.
      {"${( } ${", tokenizer_failure::MISMATCHED_PAREN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto tokens = template_engine_t::process_string(c.text);
    ASSERT_FALSE(tokens.has_value());
    EXPECT_EQ(c.failure, tokens.error());
  }
}

TEST(TemplateTokenizer, NonStringCharacters) {
  const std::string ends_word = "!\"$&()+,.;^{|}";
  for (int c = -128; c < 128; ++c) {
    const char ch = static_cast<char>(c);
    EXPECT_EQ(ends_word.find(ch) != std::string::npos, isNonStringNext(ch)) << "character " << c;
  }
}

TEST(TemplateTokenizer, KeywordTableHoldsExactlyIfAndElse) {
  ASSERT_EQ(2u, detail::identifiers.size());
  EXPECT_EQ(kind::IF, detail::identifiers.at("IF"));
  EXPECT_EQ(kind::ELSE, detail::identifiers.at("ELSE"));
}

TEST(TemplateCursor, HasNextCountsFromTheCurrentElement) {
  template_char_consumer_t chars("ab");
  EXPECT_TRUE(chars.hasNext(1));
  EXPECT_TRUE(chars.hasNext(2));
  EXPECT_FALSE(chars.hasNext(3));
  EXPECT_EQ('a', chars.consume());
  EXPECT_EQ('b', chars.next(0));
  EXPECT_FALSE(chars.hasNext(2));
  chars.advance(1);
  EXPECT_FALSE(chars.hasNext(1));
  EXPECT_EQ(2u, chars.getCurrentIndex());
  EXPECT_EQ("b", chars.from(1, 2));
}

}  // namespace
}  // namespace mox
