#include "selection.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace mox::sr::selection_test {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

TEST(SelectBest, PicksTheSteepestFallWithinTheTolerance) {
  struct {
    const char* name;
    std::vector<front_point> front;
    double tolerance;
    double floor;
    std::size_t expected;
  } cases[] = {
      // An exact formula at size 5: the larger entries only fit rounding.
      {"exact formula", {{1, 100}, {3, 40}, {5, 1e-14}, {9, 1e-15}, {13, 1e-16}}, 1.5, 1e-12, 2},
      // Without the floor, the 1.5 tolerance would leave only the last.
      {"no floor", {{1, 100}, {3, 40}, {5, 1e-14}, {9, 1e-15}, {13, 1e-16}}, 1.5, 0, 4},
      // log(10/1) over 2 nodes beats log(1/0.9) over 10 and the first's 0.
      {"steepest", {{1, 10}, {3, 1}, {13, 0.9}}, 1.5, 0, 1},
      // Size 3 is too far from the least error of 1: 4 > 1.5 * 1.
      {"tolerance", {{1, 100}, {3, 4}, {10, 1}}, 1.5, 0, 2},
      {"wide tolerance", {{1, 100}, {3, 4}, {10, 1}}, 5, 0, 1},
      // The smallest entry scores 0 and wins when nothing improves enough.
      {"only one", {{4, 2}}, 1.5, 0, 0},
      {"all within", {{1, 1.2}, {6, 1.1}, {20, 1}}, 1.5, 0, 1},
      // Equal scores: the smaller.
      {"tie", {{1, 4}, {2, 2}, {3, 1}}, 100, 0, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, select_best(c.front, c.tolerance, c.floor)) << c.name;
}

TEST(SelectBest, PassesOverEntriesThatDoNotImprove) {
  struct {
    const char* name;
    std::vector<front_point> front;
    std::size_t expected;
  } cases[] = {
      // Validation errors need not fall with size: entries at or above a
      // smaller one's are passed over, and the score of the next counts from
      // the last one kept.
      {"worse on validation", {{1, 10}, {3, 12}, {5, 1}, {9, 5}}, 2},
      {"larger and worse", {{1, 10}, {3, 1}, {5, 80}, {9, 90}}, 1},
      {"overfit", {{1, 10}, {3, 2}, {20, 1e6}, {40, 1e9}}, 1},
      // An entry that fails on the rows (not finite) is never taken.
      {"not finite", {{1, 10}, {3, INF}, {5, std::numeric_limits<double>::quiet_NaN()}, {7, 9}}, 3},
      {"none finite", {{1, INF}, {3, INF}}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, select_best(c.front, 1.5, 0)) << c.name;
}

TEST(SelectBest, ValidationErrorWeighsSizeByTheRows) {
  // A tree of 20 nodes that fits 5 validation rows better than one node
  // does is not taken; on 500 rows the same fit is.
  struct {
    std::size_t rows;
    std::size_t expected;
  } cases[] = {{5, 0}, {500, 1}};
  for (const auto& c : cases) {
    const std::vector<front_point> front{{1, validation_error(100, 1, c.rows)}, {20, validation_error(60, 20, c.rows)}};
    EXPECT_EQ(c.expected, select_best(front, 1.5, 0)) << c.rows << " rows";
  }
  EXPECT_EQ(4.0, validation_error(4, 0, 10));
  EXPECT_DOUBLE_EQ(4 * std::exp(VALIDATION_SIZE_COST), validation_error(4, 10, 10));
}

TEST(SelectLeast, TakesTheLeastFlooredError) {
  struct {
    const char* name;
    std::vector<front_point> front;
    double floor;
    std::size_t expected;
  } cases[] = {
      {"least", {{1, 10}, {3, 2}, {5, 4}}, 0, 1},
      {"larger is better", {{1, 10}, {3, 2}, {5, 1}}, 0, 2},
      // Below the floor, errors are rounding: the smaller formula wins.
      {"floored", {{1, 10}, {5, 1e-14}, {9, 1e-16}}, 1e-12, 1},
      {"equal", {{1, 3}, {2, 3}}, 0, 0},
      {"not finite", {{1, INF}, {3, 5}, {5, std::numeric_limits<double>::quiet_NaN()}}, 0, 1},
      {"none finite", {{1, INF}, {3, INF}}, 0, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, select_least(c.front, c.floor)) << c.name;
}

TEST(SelectLeast, InformationErrorChargesEachNodeLnRowsOverRows) {
  EXPECT_EQ(4.0, information_error(4, 0, 10));
  EXPECT_DOUBLE_EQ(4 * std::exp(3 * std::log(10.0) / 10), information_error(4, 3, 10));
  // A node must cut the error by a share of about ln(n)/n to pay: 5 nodes
  // more for a tenth less error pay on 1,000 rows, not on 30.
  struct {
    std::size_t rows;
    std::size_t expected;
  } cases[] = {{30, 0}, {1000, 1}};
  for (const auto& c : cases) {
    const std::vector<front_point> front{{3, information_error(1, 3, c.rows)}, {8, information_error(0.9, 8, c.rows)}};
    EXPECT_EQ(c.expected, select_least(front, 0)) << c.rows << " rows";
  }
}

TEST(SelectLeast, DescriptionErrorChargesEachNodeItsNameAndEachLiteralLnRows) {
  EXPECT_EQ(4.0, description_error(4, 0, 0, 20, 10));
  EXPECT_DOUBLE_EQ(4 * std::exp((2 * 3 * std::log(20.0) + 2 * std::log(10.0)) / 10),
                   description_error(4, 3, 2, 20, 10));
  // Five nodes more for 3 % less error pay on 1,000 rows as operators or
  // features (2 ln 20 each), not as literals (ln 1,000 more each), and on 30
  // rows not at all.
  struct {
    std::size_t rows;
    std::size_t literals;
    std::size_t expected;
  } cases[] = {{1000, 0, 1}, {1000, 5, 0}, {30, 0, 0}};
  for (const auto& c : cases) {
    const std::vector<front_point> front{{3, description_error(1, 3, 0, 20, c.rows)},
                                         {8, description_error(0.97, 8, c.literals, 20, c.rows)}};
    EXPECT_EQ(c.expected, select_least(front, 0)) << c.rows << " rows, " << c.literals << " literals";
  }
}

}  // namespace
}  // namespace mox::sr::selection_test
