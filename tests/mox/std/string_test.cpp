/*
 * Runs the string helpers over tables of inputs and expected results, and feeds StringBuffer
 * hand-written sequences of appends. SCOPED_TRACE names the current row, so a failed EXPECT shows
 * which input broke while later rows still run. Helpers that edit their argument, such as
 * replaceAll and ltrim, are given a string they may change, which is compared after the call. The
 * buffer tests interleave appends with str(), because reading the text also trims the storage that
 * the next append has to grow.
 */
#include <mox/std/string.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "test_util.h"

namespace mox::string {
namespace {

using strings = std::vector<std::string>;

// n delimiters give n + 1 pieces, and empty pieces are kept. Matching goes from the left without
// overlap, so "aaa" at "aa" gives "" and "a". An empty delimiter leaves the input whole.
TEST(SplitTest, PiecesBetweenDelimiters) {
  struct {
    std::string_view in;
    std::string_view delim;
    strings expect;
  } cases[] = {
      {"a/b/c", "/", {"a", "b", "c"}},    {"a/b/", "/", {"a", "b", ""}}, {"/a", "/", {"", "a"}},
      {"a,,b", ",", {"a", "", "b"}},      {"abc", "/", {"abc"}},         {"", "/", {""}},
      {"a::b::c", "::", {"a", "b", "c"}}, {"aaa", "aa", {"", "a"}},      {"a/b", "", {"a/b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.in << "\" at \"" << c.delim << '"');
    EXPECT_EQ(c.expect, split(c.in, c.delim));
    const auto views = split_sv(c.in, c.delim);
    EXPECT_EQ(c.expect, strings(views.begin(), views.end()));
    if (c.delim.size() == 1) {
      EXPECT_EQ(c.expect, split(c.in, c.delim[0]));
      EXPECT_EQ(views, split_sv(c.in, c.delim[0]));
    }
  }
}

TEST(SplitTest, ViewsPointIntoTheInput) {
  const std::string text = "left|right";
  const auto pieces = split_sv(text, '|');
  ASSERT_EQ(2u, pieces.size());
  EXPECT_EQ(text.data(), pieces[0].data());
  // "left" and the delimiter take 5 bytes. Comparing addresses catches a copy, which equal text
  // would not.
  EXPECT_EQ(text.data() + 5, pieces[1].data());
}

TEST(ContainsTest, Substring) {
  struct {
    std::string_view text;
    std::string_view search;
    bool expect;
  } cases[] = {
      {"hello", "he", true},   {"hello", "lo", true}, {"hello", "ll", true}, {"aab", "ab", true},
      {"hello", "lox", false}, {"hi", "high", false}, {"", "a", false},      {"abc", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.search << "\" in \"" << c.text << '"');
    EXPECT_EQ(c.expect, contains(c.text, c.search));
  }
  EXPECT_TRUE(contains("abc", 'c'));
  EXPECT_FALSE(contains("abc", 'd'));
}

// The set overload of contains returns the index of the first hit, but also 0 when there is none.
// The first two rows both expect 0; only containsAll tells them apart, by nullopt.
TEST(ContainsTest, CharacterSet) {
  struct {
    std::string_view text;
    std::unordered_set<char> search;
    std::size_t first;
    std::optional<std::vector<std::size_t>> all;
  } cases[] = {
      {"xbc", {'x'}, 0, std::vector<std::size_t>{0}},
      {"abc", {'z'}, 0, std::nullopt},
      {"", {'a'}, 0, std::nullopt},
      {"abc", {'c', 'b'}, 1, std::vector<std::size_t>{1, 2}},
      {"a$b#c@", {'$', '#', '@'}, 1, std::vector<std::size_t>{1, 3, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.first, contains(c.text, c.search));
    EXPECT_EQ(c.all, containsAll(c.text, c.search));
  }
}

TEST(CaseConversionTest, BytesWithoutCasePassUnchanged) {
  EXPECT_EQ("mixed 123 \xc3\xa4!", toLowerCase("MiXeD 123 \xc3\xa4!"));
  EXPECT_EQ("MIXED 123 \xc3\xa4!", toUpperCase("MiXeD 123 \xc3\xa4!"));
  EXPECT_EQ("", toUpperCase(""));
}

TEST(ReplaceAllTest, InsertedTextIsNotSearchedAgain) {
  struct {
    std::string text;
    std::string_view from;
    std::string_view to;
    std::string expect;
  } cases[] = {
      {"aaa", "a", "aa", "aaaaaa"}, {"abcabc", "bc", "X", "aXaX"}, {"a-b-c", "-", "", "abc"},
      {"abc", "z", "y", "abc"},     {"abc", "", "x", "abc"},       {"", "a", "b", ""},
  };
  // Not const, because replaceAll edits the row itself. The trace message is built before the call
  // and so still shows the original text.
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.from << "\" -> \"" << c.to << "\" in \"" << c.text << '"');
    replaceAll(c.text, c.from, c.to);
    EXPECT_EQ(c.expect, c.text);
  }
}

TEST(TrimTest, OnlySpacesAndTabsAreBlank) {
  struct {
    std::string in;
    std::string left;
    std::string right;
  } cases[] = {
      {" \t x \t", "x \t", " \t x"}, {"\nx\n", "\nx\n", "\nx\n"}, {" \n ", "\n ", " \n"}, {"   ", "", ""}, {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.in << '"');
    // Both sides start from a fresh copy, so that one trim cannot hide what the other left behind.
    std::string left = c.in;
    ltrim(left);
    EXPECT_EQ(c.left, left);
    std::string right = c.in;
    rtrim(right);
    EXPECT_EQ(c.right, right);
  }
}

TEST(StringBufferTest, GrowsOverManyGranules) {
  StringBuffer buffer(4);
  std::string expect;
  for (int i = 0; i < 100; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    buffer << c;
    expect += c;
  }
  EXPECT_EQ(expect, buffer.str());
  // A second read must give the same text: str() may trim the storage but not consume the content.
  EXPECT_EQ(expect, buffer.str());
}

TEST(StringBufferTest, KeepsGrowingAfterTrimBelowOneGranule) {
  StringBuffer buffer(16);
  EXPECT_EQ("", buffer.str());
  buffer << "ab";
  EXPECT_EQ("ab", buffer.str());
  // The trimmed storage is 3 bytes, less than one granule.
  buffer << "cdefghijklmnopqrstuvwxyz" << '!';
  // One granule on top of the 3 trimmed bytes makes 19, too few for 26 letters, so a single append
  // has to grow further than one step.
  EXPECT_EQ("abcdefghijklmnopqrstuvwxyz!", buffer.str());
  buffer.expand();
  buffer << '?';
  EXPECT_EQ("abcdefghijklmnopqrstuvwxyz!?", buffer.str());
}

TEST(StringBufferTest, ZeroGranuleIsRefused) {
  EXPECT_REPORT_EXIT(StringBuffer buffer(0), "needs a granule of at least one byte");
}

}  // namespace
}  // namespace mox::string
