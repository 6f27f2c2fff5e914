/*
 * Checks the text of the gnuplot script that plot_script returns, without running gnuplot. The
 * counts and positions of commands in it show which picture a setting applies to, since a setting
 * holds from its line until it is undone.
 */
#include "plots.h"

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mox::sr::plots_test {
namespace {

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The fitness picture marks each new population; the lines must not carry
// over into the pictures drawn after it.
TEST(PlotScript, MarksEveryNewPopulationOnTheFitnessPictureAlone) {
  const struct {
    std::vector<std::size_t> restarts;
    const char* title;
  } cases[] = {
      {{}, "set title \"The best individual's RMSE by generation\"\n"},
      {{244, 509}, "set title \"The best individual's RMSE by generation (gray lines: a new population)\"\n"},
  };
  for (const auto& c : cases) {
    const std::string script = plot_script({"y", "test", "0.5", 3, true, true, c.restarts});
    SCOPED_TRACE(script);
    EXPECT_EQ(count(script, c.title), 1u);
    EXPECT_EQ(count(script, "set arrow from "), c.restarts.size());
    // Both ends share the generation as x, which makes the line vertical. The closing comma keeps
    // 244 from matching 2440.
    for (const std::size_t g : c.restarts)
      EXPECT_EQ(count(script, "set arrow from " + std::to_string(g) + ", graph 0 to " + std::to_string(g) + ","), 1u);
    const std::size_t fitness = script.find("set output \"fitness.png\"");
    const std::size_t unset = script.find("unset arrow");
    const std::size_t pareto = script.find("set output \"pareto.png\"");
    // npos is the largest size_t, so a missing unset would pass the first comparison below.
    ASSERT_NE(unset, std::string::npos);
    EXPECT_LT(fitness, unset);
    EXPECT_LT(unset, pareto);
    if (!c.restarts.empty()) {
      // rfind finds the last arrow, so all of them precede the plot command that draws them.
      EXPECT_LT(script.rfind("set arrow from "), script.find("plot \"generations.csv\""));
    }
  }
}

}  // namespace
}  // namespace mox::sr::plots_test
