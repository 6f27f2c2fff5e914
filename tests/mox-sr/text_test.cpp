#include "text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json_values.h"

namespace mox::sr {
namespace {

TEST(Quotes, ShortPrefixesWithControlAndStrayBytesEscaped) {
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

TEST(JsonValues, IntegersStrictlyAndInfinitiesKept) {
  const auto j = nlohmann::json::parse(
      R"({"one": 1, "big": 4294967297, "huge": 3e22, "fraction": 1.9, "negative": -1, "text": "1",
          "inf": "inf", "value": 2.5})");
  EXPECT_EQ(1, integer_at<int>(j, "one"));
  EXPECT_EQ(4294967297u, integer_at<std::uint64_t>(j, "big"));
  EXPECT_EQ(-1, integer_at<std::int64_t>(j, "negative"));
  for (const char* key : {"big", "huge", "fraction", "text"})
    EXPECT_THROW((void)integer_at<int>(j, key), bad_json_value) << key;
  EXPECT_THROW((void)integer_at<std::size_t>(j, "negative"), bad_json_value);
  EXPECT_THROW((void)integer_at<int>(j, "missing"), nlohmann::json::out_of_range);
  try {
    (void)integer_at<int>(j, "huge");
  } catch (const bad_json_value& e) {
    EXPECT_STREQ("\"huge\" is 3e+22, not an integer from -2147483648 to 2147483647", e.what());
  }
  EXPECT_EQ(2.5, real_at(j, "value"));
  EXPECT_EQ(std::numeric_limits<double>::infinity(), real_at(j, "inf"));
  EXPECT_THROW((void)real_at(j, "text"), bad_json_value);
  for (const double value : {-std::numeric_limits<double>::infinity(), 0.125}) {
    const nlohmann::json written = {{"v", real_json<nlohmann::json>(value)}};
    EXPECT_EQ(value, real_at(nlohmann::json::parse(written.dump()), "v"));
  }
  EXPECT_TRUE(std::isnan(real_at(nlohmann::json{{"v", real_json<nlohmann::json>(NAN)}}, "v")));
}

}  // namespace
}  // namespace mox::sr
