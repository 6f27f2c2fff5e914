/*
 * Checks the helpers of text.h that prepare text for messages and validate it: quoting with
 * escapes and a length limit, cutting to a given length, listing items up to a limit, and
 * recognising well-formed UTF-8. Both tests walk tables of inputs with expected results and name
 * the failing row.
 */
#include "text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mox::sr::text_test {
namespace {

TEST(Quotes, ShortPrefixesWithControlAndStrayBytesEscaped) {
  // The last row holds 47 + 2 * 2 = 51 bytes. Cutting at byte 48 would split the first ß, so 49
  // bytes are kept, while the count still reports the full 51.
  struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"x", "'x'"},
      {"body mass", "'body mass'"},
      {"Größe", "'Größe'"},
      {"a\tb\ny\r", "'a\\tb\\ny\\r'"},
      {std::string("y\0z", 3), "'y\\x00z'"},
      {"b\xff", "'b\\xff'"},
      {std::string(48, 'a'), "'" + std::string(48, 'a') + "'"},
      {std::string(1'000'000, 'a'), "'" + std::string(48, 'a') + "...' (1000000 bytes)"},
      // Cut at a character, never inside one.
      {std::string(47, 'a') + "ßß", "'" + std::string(47, 'a') + "ß...' (51 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.quoted, in_quotes(c.text)) << c.quoted;
  EXPECT_EQ("ab... (5 bytes)", bounded("abcde", 2));
  EXPECT_EQ("'a', 'b'", listed({"a", "b"}));
  // Ten items are shown and the rest only counted: twelve leave "and 2 more".
  EXPECT_EQ("'0', '1', '2', '3', '4', '5', '6', '7', '8', '9' and 2 more",
            listed({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
}

TEST(Utf8, WellFormedSequencesOnly) {
  struct {
    std::string text;
    bool utf8;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9", true},           // é
      {"\xE2\x82\xAC", true},       // €
      {"\xF0\x9F\x98\x80", true},   // an emoji
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xFF", false},              // never a lead
      {"\x80", false},              // a stray continuation
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE2\x82", false},          // cut short
      {"ok\xC3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.utf8, is_utf8(c.text)) << testing::PrintToString(c.text);
}

}  // namespace
}  // namespace mox::sr::text_test
