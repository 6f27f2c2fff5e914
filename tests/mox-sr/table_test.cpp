#include "table.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mox::sr::table_test {
namespace {

TEST(DisplayWidth, CountsColumnsNotBytes) {
  struct {
    const char* text;
    std::size_t columns;
  } cases[] = {
      {"", 0},
      {"x * y", 5},
      {"température", 11},  // é is two bytes, one column
      {"体重", 4},          // wide characters take two columns
      {"e\xcc\x81", 1},     // e and a combining acute accent
      {"a\xff"
       "b",
       3},  // a byte that is not UTF-8 counts as one
      {"\u2026", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.columns, display_width(c.text)) << c.text;
}

TEST(DisplayWidth, FitWidthCutsWithAnEllipsis) {
  EXPECT_EQ("x * y", fit_width("x * y", 5));
  EXPECT_EQ("x *\u2026", fit_width("x * y", 4));
  EXPECT_EQ("\u2026", fit_width("x * y", 1));
  EXPECT_EQ("", fit_width("x * y", 0));
  // A wide character that does not fit whole is left out.
  EXPECT_EQ("a\u2026", fit_width("a体重", 3));
  EXPECT_EQ(4u, display_width(fit_width("températures", 4)));
}

TEST(FramedTable, EveryLineTakesTheSameWidthWithinTheLimit) {
  const std::vector<std::string> headers{"", "size", "formula"};
  const std::vector<std::vector<std::string>> rows{
      {"*", "3", "température * 体重"},
      {"", "12", std::string(300, 'x')},
  };
  for (const std::size_t width : {40u, 80u, 200u}) {
    const auto lines = framed_table("Pareto front", headers, rows, width);
    ASSERT_EQ(6u, lines.size());
    for (const auto& line : lines) {
      EXPECT_EQ(display_width(lines[0]), display_width(line)) << width << ": " << line;
      EXPECT_LE(display_width(line), width) << line;
    }
    EXPECT_EQ(width, display_width(lines[4])) << "the long formula is cut to the width";
    EXPECT_NE(std::string::npos, lines[3].find("température")) << lines[3];
  }
  // Short texts are not padded out to the width.
  EXPECT_LT(display_width(framed_table("t", headers, {{"", "1", "x"}}, 200)[1]), 40u);
}

TEST(OutputWidth, ColumnsComesFirst) {
  ::setenv("COLUMNS", "123", 1);
  EXPECT_EQ(123u, output_width());
  ::setenv("COLUMNS", "wide", 1);
  const std::size_t fallback = output_width();
  EXPECT_GT(fallback, 0u);
  ::unsetenv("COLUMNS");
}

}  // namespace
}  // namespace mox::sr::table_test
