#include "fit.h"

#include <barrier>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "report.h"
#include "test_util.h"

namespace mox::sr::fit_test {
namespace {

// Nguyen-10, 2 sin(x) cos(y), on a grid of 64 points of [0, 1]^2.
std::string nguyen10_csv() {
  std::string text = "x,y,z\n";
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      const double x = i / 7.0;
      const double y = j / 7.0;
      text += std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(2 * std::sin(x) * std::cos(y)) + "\n";
    }
  return text;
}

// What a fit made: its model.json, and every generation's best error and
// mean size.
struct fit_made {
  std::string models;
  std::vector<std::pair<double, double>> generations;
};

// A whole fit as mox-sr fit runs it, on the calling thread.
struct fit_of {
  fit_config config;

  [[nodiscard]] fit_made run(std::barrier<>* start = nullptr) const {
    fit_made made;
    fit_run fit(config, load_inputs(config));
    if (start != nullptr) start->arrive_and_wait();
    fit.evolve({[&](const generation_record& r) { made.generations.emplace_back(r.best_rmse, r.mean_size); }, {}});
    made.models = models_json(config, fit.assemble_result()).dump();
    return made;
  }
};

fit_config config_for(const std::string& data, std::uint64_t seed, const char* selection) {
  fit_config config;
  config.data_file = data;
  config.target = "z";
  config.seed = seed;
  config.population = 150;
  config.generations = 6;
  config.threads = 2;
  config.selection = selection;
  config.ops = {"add", "sub", "mul", "sin", "cos"};
  return config;
}

// The pieces of a fit keep nothing between fits nor share anything with
// another fit: two of different seeds (and selections), at once on two
// threads of one process, give the models that each gives alone, generation
// by generation.
TEST(FitTest, TwoFitsOfDifferentSeedsOnTwoThreadsGiveTheModelsOfEachAlone) {
  const test::scratch_folder folder;
  test::write_file(folder / "nguyen10.csv", nguyen10_csv());
  const fit_of fits[] = {{config_for(folder / "nguyen10.csv", 3, "lexicase")},
                         {config_for(folder / "nguyen10.csv", 4, "double")}};
  const auto [alone, together] =
      test::alone_and_together<fit_made>([&](int i, std::barrier<>* start) { return fits[i].run(start); });
  ASSERT_NE(alone[0].models, alone[1].models);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("seed " + std::to_string(fits[i].config.seed));
    EXPECT_EQ(alone[i].models, together[i].models);
    EXPECT_EQ(alone[i].generations.size(), 7u);
    EXPECT_EQ(alone[i].generations, together[i].generations);
  }
}

}  // namespace
}  // namespace mox::sr::fit_test
