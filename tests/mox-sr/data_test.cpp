#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dataset.h"
#include "errors.h"
#include "input_file.h"
#include "metrics.h"
#include "test_util.h"

namespace mox::sr {
namespace {

// CSV files in a folder of the test's own.
class DataTest : public testing::Test {
 protected:
  std::string file(const std::string& text) {
    const auto path = folder / ("table-" + std::to_string(files++) + ".csv");
    mox::test::write_file(path, text);
    return path.string();
  }

  mox::test::scratch_folder folder;
  std::size_t files = 0;
};

TEST_F(DataTest, ReadsFeaturesInTheAskedOrderRowByRow) {
  const std::string path = file("\"a\",b,c,y\n1,2,3,10\n4,5,6,20\n\n7,8,9,30\n");
  const dataset data = read_dataset(path, {"y", {"c", "a"}});
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "y"}), data.columns);
  EXPECT_EQ((std::vector<std::string>{"c", "a"}), data.features);
  EXPECT_EQ((std::vector<float>{3, 1, 6, 4, 9, 7}), data.x);
  EXPECT_EQ((std::vector<double>{10, 20, 30}), data.y);
  EXPECT_EQ((std::vector<std::size_t>{2, 3, 5}), data.lines);

  const dataset all = read_dataset(path, {"b", {}});
  EXPECT_EQ((std::vector<std::string>{"a", "c", "y"}), all.features);
  EXPECT_EQ((std::vector<float>{1, 3, 10, 4, 6, 20, 7, 9, 30}), all.x);

  const dataset features_only = read_dataset(path, {std::nullopt, {"b"}});
  EXPECT_TRUE(features_only.y.empty());
  EXPECT_EQ((std::vector<float>{2, 5, 8}), features_only.x);
}

TEST_F(DataTest, NumbersAsWritersWriteThem) {
  const dataset data = read_dataset(file("x,y\n +1.5 ,1e3\n-2.5e-1,0x10\n"), {"y", {}, true});
  // " +1.5 " is 1.5; "0x10" is not a number, so its row is dropped.
  EXPECT_EQ((std::vector<float>{1.5f}), data.x);
  EXPECT_EQ((std::vector<double>{1000}), data.y);
  EXPECT_EQ(1u, data.dropped);
  EXPECT_EQ(2u, data.file_rows);
}

TEST_F(DataTest, DropsOnlyRowsWhoseReadCellsAreInvalid) {
  const std::string path = file("x,y,unused\n1,2,a\nnan,3,1\n4,,1\n5,inf,1\n6,7,\n");
  const dataset data = read_dataset(path, {"y", {"x"}, true});
  EXPECT_EQ((std::vector<float>{1, 6}), data.x);
  EXPECT_EQ((std::vector<std::size_t>{2, 6}), data.lines);
  EXPECT_EQ(3u, data.dropped);
  EXPECT_THROW((void)read_dataset(file("x,y\nnan,1\n"), {"y", {}, true}), input_error);
}

TEST_F(DataTest, LayoutsWithoutHeaderOrWithOtherDelimiters) {
  const dataset headless = read_dataset(file("1;2;3\n4;5;6\n"), {"x2", {}, false, "feature", {std::nullopt, false}});
  EXPECT_EQ((std::vector<std::string>{"x0", "x1", "x2"}), headless.columns);
  EXPECT_EQ((std::vector<float>{1, 2, 4, 5}), headless.x);
  EXPECT_EQ((std::vector<std::size_t>{1, 2}), headless.lines);
  EXPECT_EQ(';', headless.delimiter);
  // Detected, the semicolon would make the rows ragged.
  const dataset given = read_dataset(file("a;b\n1\n2\n"), {std::nullopt, {}, false, "feature", {',', true}});
  EXPECT_EQ((std::vector<std::string>{"a;b"}), given.columns);
  EXPECT_EQ((std::vector<float>{1, 2}), given.x);
}

TEST_F(DataTest, ReadsFilesAndFifosUpToABound) {
  const std::string regular = file(std::string(100, 'x'));
  EXPECT_EQ(100u, read_input(regular, 100).size());
  EXPECT_THROW((void)read_input(regular, 99), input_error);
  const auto fifo = folder / "fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  for (const std::size_t limit : {std::size_t{1} << 20, std::size_t{1000}}) {
    std::thread writer([&] { mox::test::write_file(fifo, std::string(5000, 'y')); });
    try {
      EXPECT_EQ(5000u, read_input(fifo.string(), limit).size());
      EXPECT_GE(limit, 5000u);
    } catch (const input_error& e) {
      EXPECT_LT(limit, 5000u);
      EXPECT_STREQ((fifo.string() + ": holds more than 1000 bytes, the most mox-sr reads").c_str(), e.what());
    }
    writer.join();
  }
  for (const std::string& path : {std::string("/dev/zero"), folder.path().string()})
    EXPECT_THROW((void)read_input(path), input_error) << path;
}

TEST(RowSplit, ADeterministicPartitionInFileOrder) {
  const row_split split = split_rows(100, 0.25, 7, "t.csv");
  EXPECT_EQ(25u, split.test.size());
  EXPECT_EQ(75u, split.train.size());
  EXPECT_TRUE(std::is_sorted(split.test.begin(), split.test.end()));
  EXPECT_TRUE(std::is_sorted(split.train.begin(), split.train.end()));
  std::set<std::size_t> all(split.test.begin(), split.test.end());
  all.insert(split.train.begin(), split.train.end());
  EXPECT_EQ(100u, all.size());
  EXPECT_EQ(split.test, split_rows(100, 0.25, 7, "t.csv").test);
  EXPECT_NE(split.test, split_rows(100, 0.25, 8, "t.csv").test);

  EXPECT_EQ(1u, split_rows(3, 0.01, 1, "t.csv").test.size());
  EXPECT_TRUE(split_rows(2, 0, 1, "t.csv").test.empty());
  EXPECT_THROW((void)split_rows(2, 0.01, 1, "t.csv"), input_error);
}

TEST(Scaling, LeastSquaresLineAndItsError) {
  const std::vector<float> f{0, 1, 2, 3};
  const std::vector<double> y{3, 5, 7, 9};
  const auto exact = fit_scaling(f, y, 6);
  ASSERT_TRUE(exact);
  EXPECT_DOUBLE_EQ(2, exact->scale.slope);
  EXPECT_DOUBLE_EQ(3, exact->scale.intercept);
  EXPECT_DOUBLE_EQ(0, exact->mse);

  // y = 1, 2, 2, 4 against f = 0..3: slope 0.9, intercept 0.9 - the
  // closed form of the least-squares line - and residuals .1, .2, -.7, .4.
  const auto noisy = fit_scaling(f, std::vector<double>{1, 2, 2, 4}, 2.25);
  ASSERT_TRUE(noisy);
  EXPECT_NEAR(0.9, noisy->scale.slope, 1e-15);
  EXPECT_NEAR(0.9, noisy->scale.intercept, 1e-15);
  EXPECT_NEAR((0.01 + 0.04 + 0.49 + 0.16) / 4, noisy->mse, 1e-15);

  const auto constant = fit_scaling(std::vector<float>{2, 2, 2, 2}, y, 6);
  ASSERT_TRUE(constant);
  EXPECT_EQ(0, constant->scale.slope);
  EXPECT_EQ(6, constant->scale.intercept);
  EXPECT_DOUBLE_EQ(5, constant->mse);

  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    EXPECT_FALSE(fit_scaling(std::vector<float>{0, bad, 2, 3}, y, 6));
}

TEST(Measures, RSquaredRmseAndMae) {
  const std::vector<double> actual{1, 2, 3, 4};
  const error_measures perfect = measure(actual, actual);
  EXPECT_EQ(1, perfect.r2);
  EXPECT_EQ(0, perfect.rmse);
  EXPECT_EQ(0, perfect.mae);
  // Errors 1, -1, 1, -1 against a spread of 5 around the mean 2.5.
  const error_measures off = measure(std::vector<double>{0, 3, 2, 5}, actual);
  EXPECT_DOUBLE_EQ(1 - 4.0 / 5.0, off.r2);
  EXPECT_DOUBLE_EQ(1, off.rmse);
  EXPECT_DOUBLE_EQ(1, off.mae);
  // The mean predicts with R2 0; worse than the mean is negative.
  EXPECT_DOUBLE_EQ(0, measure(std::vector<double>(4, 2.5), actual).r2);
  EXPECT_LT(measure(std::vector<double>{4, 3, 2, 1}, actual).r2, 0);
}

}  // namespace
}  // namespace mox::sr
