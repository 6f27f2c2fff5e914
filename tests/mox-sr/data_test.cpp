/*
 * Checks the path from a CSV file to a scored formula: reading columns into a dataset, splitting
 * rows, fitting a line from a formula's values to the target, sampling rows for per-row errors,
 * and measuring predictions. Expected numbers come from small tables worked by hand or from a
 * second, plainer computation. Where two routes have to give the same bits, the tests compare with
 * EXPECT_EQ; where rounding may differ, with a tolerance. The batch instruction set is state that
 * outlives a test, so the two tests that switch it put the former one back.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <mox/gp/batch.h>

#include "dataset.h"
#include "errors.h"
#include "fitness.h"
#include "input_file.h"
#include "metrics.h"
#include "ops.h"
#include "test_util.h"

namespace mox::sr::data_test {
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

TEST_F(DataTest, ReadsFeaturesInTheAskedOrderColumnByColumn) {
  const std::string path = file("\"a\",b,c,y\n1,2,3,10\n4,5,6,20\n\n7,8,9,30\n");
  // The request names the target first, then the features; x is stored by column in the order
  // asked, so c comes before a although the file has a first.
  const dataset data = read_dataset(path, {"y", {"c", "a"}});
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "y"}), data.columns);
  EXPECT_EQ((std::vector<std::string>{"c", "a"}), data.features);
  EXPECT_EQ((std::vector<std::vector<float>>{{3, 6, 9}, {1, 4, 7}}), data.x);
  EXPECT_EQ((std::vector<double>{10, 20, 30}), data.y);
  EXPECT_EQ((std::vector<std::size_t>{2, 3, 5}), data.lines);

  // With no features named, every column but the target becomes one, in file order.
  const dataset all = read_dataset(path, {"b", {}});
  EXPECT_EQ((std::vector<std::string>{"a", "c", "y"}), all.features);
  EXPECT_EQ((std::vector<std::vector<float>>{{1, 4, 7}, {3, 6, 9}, {10, 20, 30}}), all.x);

  const dataset features_only = read_dataset(path, {std::nullopt, {"b"}});
  EXPECT_TRUE(features_only.y.empty());
  EXPECT_EQ((std::vector<std::vector<float>>{{2, 5, 8}}), features_only.x);
}

TEST_F(DataTest, NumbersAsWritersWriteThem) {
  const dataset data = read_dataset(file("x,y\n +1.5 ,1e3\n-2.5e-1,0x10\n"), {"y", {}, true});
  // " +1.5 " is 1.5; "0x10" is not a number, so its row is dropped.
  EXPECT_EQ((std::vector<std::vector<float>>{{1.5f}}), data.x);
  EXPECT_EQ((std::vector<double>{1000}), data.y);
  EXPECT_EQ(1u, data.dropped);
  EXPECT_EQ(2u, data.file_rows);
}

TEST_F(DataTest, DropsOnlyRowsWhoseReadCellsAreInvalid) {
  const std::string path = file("x,y,unused\n1,2,a\nnan,3,1\n4,,1\n5,inf,1\n6,7,\n");
  const dataset data = read_dataset(path, {"y", {"x"}, true});
  EXPECT_EQ((std::vector<std::vector<float>>{{1, 6}}), data.x);
  EXPECT_EQ((std::vector<std::size_t>{2, 6}), data.lines);
  EXPECT_EQ(3u, data.dropped);
  // Dropping has a limit: once no row is left, the read fails instead of giving an empty dataset.
  EXPECT_THROW((void)read_dataset(file("x,y\nnan,1\n"), {"y", {}, true}), input_error);
}

TEST_F(DataTest, LayoutsWithoutHeaderOrWithOtherDelimiters) {
  const dataset headless = read_dataset(file("1;2;3\n4;5;6\n"), {"x2", {}, false, "feature", {std::nullopt, false}});
  EXPECT_EQ((std::vector<std::string>{"x0", "x1", "x2"}), headless.columns);
  EXPECT_EQ((std::vector<std::vector<float>>{{1, 4}, {2, 5}}), headless.x);
  EXPECT_EQ((std::vector<std::size_t>{1, 2}), headless.lines);
  EXPECT_EQ(';', headless.delimiter);
  // Detected, the semicolon would make the rows ragged.
  const dataset given = read_dataset(file("a;b\n1\n2\n"), {std::nullopt, {}, false, "feature", {',', true}});
  EXPECT_EQ((std::vector<std::string>{"a;b"}), given.columns);
  EXPECT_EQ((std::vector<std::vector<float>>{{1, 2}}), given.x);
}

TEST_F(DataTest, ReadsFilesAndFifosUpToABound) {
  const std::string regular = file(std::string(100, 'x'));
  // The bound is inclusive: 100 bytes pass with a limit of 100 and fail with 99.
  EXPECT_EQ(100u, read_input(regular, 100).size());
  EXPECT_THROW((void)read_input(regular, 99), input_error);
  const auto fifo = folder / "fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  for (const std::size_t limit : {std::size_t{1} << 20, std::size_t{1000}}) {
    // Opening a FIFO waits until its other end is open too, so the writer needs a thread of its
    // own beside the read.
    std::thread writer([&] { mox::test::write_file(fifo, std::string(5000, 'y')); });
    try {
      EXPECT_EQ(5000u, read_input(fifo.string(), limit).size());
      EXPECT_GE(limit, 5000u);
    } catch (const input_error& e) {
      EXPECT_LT(limit, 5000u);
      EXPECT_STREQ((fifo.string() + ": holds more than 1000 bytes, the most mox-sr reads").c_str(), e.what());
    }
    // Joined in each round, as a thread still joinable when destroyed ends the program, and the
    // next round writes to the same FIFO.
    writer.join();
  }
  // /dev/zero never ends, so only the default bound can stop that read; a folder cannot be read as
  // a file.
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
  // 25 and 75 rows that together make 100 distinct ones cannot overlap, so no row is lost or used
  // twice.
  EXPECT_EQ(100u, all.size());
  EXPECT_EQ(split.test, split_rows(100, 0.25, 7, "t.csv").test);
  EXPECT_NE(split.test, split_rows(100, 0.25, 8, "t.csv").test);

  // A small share is rounded up to one test row: 0.01 of 3 rows is 0.03, yet one is taken. With 2
  // rows the same share is refused, while a share of 0 is accepted and tests none.
  EXPECT_EQ(1u, split_rows(3, 0.01, 1, "t.csv").test.size());
  EXPECT_TRUE(split_rows(2, 0, 1, "t.csv").test.empty());
  EXPECT_THROW((void)split_rows(2, 0.01, 1, "t.csv"), input_error);
}

TEST(Scaling, LeastSquaresLineAndItsError) {
  const std::vector<float> f{0, 1, 2, 3};
  // y is 2f + 3 exactly, so the fit has to return slope 2, intercept 3 and no error.
  const centred_target y(std::vector<double>{3, 5, 7, 9});
  const auto exact = fit_scaling(f, y);
  ASSERT_TRUE(exact);
  EXPECT_DOUBLE_EQ(2, exact->scale.slope);
  EXPECT_DOUBLE_EQ(3, exact->scale.intercept);
  EXPECT_DOUBLE_EQ(0, exact->mse);

  // y = 1, 2, 2, 4 against f = 0..3: slope 0.9, intercept 0.9 - the
  // closed form of the least-squares line - and residuals .1, .2, -.7, .4.
  std::vector<float> squared(4);
  const auto noisy = fit_scaling(f, centred_target(std::vector<double>{1, 2, 2, 4}), squared);
  ASSERT_TRUE(noisy);
  EXPECT_NEAR(0.9, noisy->scale.slope, 1e-15);
  EXPECT_NEAR(0.9, noisy->scale.intercept, 1e-15);
  EXPECT_NEAR((0.01 + 0.04 + 0.49 + 0.16) / 4, noisy->mse, 1e-15);
  const float residuals[] = {0.1f, 0.2f, -0.7f, 0.4f};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(residuals[i] * residuals[i], squared[i], 1e-6) << "row " << i;

  // A constant prediction has no spread to divide by: the slope becomes 0 and the intercept the
  // mean of y, 6. The residuals -3, -1, 1 and 3 then give 20 / 4 = 5.
  const auto constant = fit_scaling(std::vector<float>{2, 2, 2, 2}, y);
  ASSERT_TRUE(constant);
  EXPECT_EQ(0, constant->scale.slope);
  EXPECT_EQ(6, constant->scale.intercept);
  EXPECT_DOUBLE_EQ(5, constant->mse);

  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    EXPECT_FALSE(fit_scaling(std::vector<float>{0, bad, 2, 3}, y));
}

// Over more rows than the sums' chains, with values far from 0: the line and
// its error as a straightforward two-pass computation gives them, whether
// the fit is loose or within a millionth of the spread.
TEST(Scaling, AgreesWithTheTwoPassDefinition) {
  for (const double noise : {0.5, 1e-5}) {
    std::vector<float> f;
    std::vector<double> y;
    for (int i = 0; i < 1003; ++i) {
      // Values cycle from 1000 to 1009, so their spread is small beside their size, which is what
      // makes sums of raw squares lose digits.
      f.push_back(1000.0f + static_cast<float>(i % 37) * 0.25f);
      y.push_back(-3.0 * f.back() + noise * std::sin(i * 0.7));
    }
    double f_mean = 0, y_mean = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
      f_mean += f[i];
      y_mean += y[i];
    }
    f_mean /= static_cast<double>(f.size());
    y_mean /= static_cast<double>(y.size());
    double sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
      sxx += (f[i] - f_mean) * (f[i] - f_mean);
      sxy += (f[i] - f_mean) * (y[i] - y_mean);
    }
    const double slope = sxy / sxx;
    const double intercept = y_mean - slope * f_mean;
    double sse = 0;
    for (std::size_t i = 0; i < f.size(); ++i)
      sse += (y[i] - intercept - slope * f[i]) * (y[i] - intercept - slope * f[i]);
    const auto fit = fit_scaling(f, centred_target(y));
    ASSERT_TRUE(fit);
    EXPECT_NEAR(slope, fit->scale.slope, 1e-12 * std::abs(slope)) << noise;
    // The intercept is the small difference of two numbers near -3000, so its tolerance follows
    // the size of y_mean and not its own.
    EXPECT_NEAR(intercept, fit->scale.intercept, 1e-12 * std::abs(y_mean)) << noise;
    // With noise 1e-5 the error is about 5e-11, so the tolerance has to be relative to it.
    EXPECT_NEAR(sse / static_cast<double>(f.size()), fit->mse, 1e-6 * sse / static_cast<double>(f.size())) << noise;
  }
}

// One pass, chunk after chunk: the fit of two passes (within rounding), the
// same bits however the chunks fall, and the values asked for where the
// shift or a near-exact fit would cost digits.
TEST(Scaling, OnePassSumsAgreeAndKnowWhenTheyFallShort) {
  std::vector<float> f;
  std::vector<double> y;
  for (int i = 0; i < 1003; ++i) {
    f.push_back(std::sin(static_cast<float>(i) * 0.37f) * 3.0f + 0.5f);
    y.push_back(2.0 * f.back() - 1.0 + 0.3 * std::cos(i * 1.3));
  }
  const centred_target target(y);
  const auto two_passes = fit_scaling(f, target);
  ASSERT_TRUE(two_passes);
  std::optional<scaled_fit> first;
  // 1003 is no multiple of 256, 13 or 5, so the last chunk is shorter, for example 2 rows after 77
  // chunks of 13.
  for (const std::size_t chunk : {1003u, 256u, 13u, 5u}) {
    scaling_sums sums(target);
    for (std::size_t start = 0; start < f.size(); start += chunk)
      sums.add(start, std::span<const float>(f).subspan(start, std::min(chunk, f.size() - start)));
    const scaling_sums::outcome outcome = sums.result();
    ASSERT_TRUE(outcome.exact_enough) << chunk;
    ASSERT_TRUE(outcome.fit) << chunk;
    EXPECT_NEAR(two_passes->scale.slope, outcome.fit->scale.slope, 1e-12) << chunk;
    EXPECT_NEAR(two_passes->scale.intercept, outcome.fit->scale.intercept, 1e-12) << chunk;
    EXPECT_NEAR(two_passes->mse, outcome.fit->mse, 1e-12) << chunk;
    if (!first) first = outcome.fit;
    // The first size sets the reference; the later ones have to match it bit for bit, which the
    // tolerances above would not show.
    EXPECT_EQ(first->mse, outcome.fit->mse) << chunk;
    EXPECT_EQ(first->scale.slope, outcome.fit->scale.slope) << chunk;
  }
  // The passes' baseline form gives the bits of the AVX2 one.
  const gp::detail::batch_isa before = gp::detail::active_batch_isa();
  gp::detail::set_batch_isa(gp::detail::batch_isa::BASELINE);
  scaling_sums on_baseline(target);
  on_baseline.add(0, f);
  const auto baseline_two = fit_scaling(f, target);
  gp::detail::set_batch_isa(before);
  EXPECT_EQ(first->mse, on_baseline.result().fit->mse);
  EXPECT_EQ(two_passes->mse, baseline_two->mse);
  EXPECT_EQ(two_passes->scale.slope, baseline_two->scale.slope);
  const auto one_pass = [&](const std::vector<float>& values) {
    scaling_sums sums(target);
    sums.add(0, values);
    return sums.result();
  };
  std::vector<float> far = f;
  // The others lie between -2.5 and 3.5, so a single 1e6 leaves the one-pass sums too few digits,
  // and the outcome has to say so.
  far[0] = 1e6f;
  EXPECT_FALSE(one_pass(far).exact_enough);
  std::vector<float> exact;
  // The target itself serves as the prediction: the residual is only float rounding, too small for
  // the one-pass sums to resolve.
  for (const double v : y) exact.push_back(static_cast<float>(v));
  EXPECT_FALSE(one_pass(exact).exact_enough);
  std::vector<float> not_finite = f;
  not_finite[700] = std::numeric_limits<float>::infinity();
  // An infinite value settles the matter: there is no fit, and a second pass over the values would
  // not find one either, so the outcome still counts as exact enough.
  EXPECT_TRUE(one_pass(not_finite).exact_enough);
  EXPECT_FALSE(one_pass(not_finite).fit);
}

// Weighed rows: weights of 1 give the bits of none, in either pass and on
// either instruction set; a row of weight k counts as k copies of it, and a
// row of weight 0 not at all, in the two passes, the one pass however the
// chunks fall, and every row's weighed squared error.
TEST(Scaling, WeighedRowsCountAsCopies) {
  std::vector<float> f;
  std::vector<double> y;
  std::vector<double> weights;
  std::vector<float> copies_f;
  std::vector<double> copies_y;
  for (int i = 0; i < 501; ++i) {
    f.push_back(std::sin(static_cast<float>(i) * 0.37f) * 3.0f + 0.5f);
    y.push_back(2.0 * f.back() - 1.0 + 0.3 * std::cos(i * 1.3) + (i % 4 == 0 ? 40.0 : 0.0));
    // Every row that the outliers (i % 4 == 0) hold weighs 0.
    weights.push_back(i % 4 == 0 ? 0.0 : static_cast<double>(i % 3 + 1));
    // The reference repeats each row as often as its weight: row 5 weighs 3 and appears three
    // times, row 4 weighs 0 and is absent.
    for (int k = 0; k < static_cast<int>(weights.back()); ++k) {
      copies_f.push_back(f.back());
      copies_y.push_back(y.back());
    }
  }
  const std::vector<double> ones(f.size(), 1.0);
  const centred_target plain(y), unit(y, ones), weighed(y, weights), copies(copies_y);
  const auto one_pass = [&](const centred_target& target, std::size_t chunk) {
    scaling_sums sums(target);
    for (std::size_t start = 0; start < f.size(); start += chunk)
      sums.add(start, std::span<const float>(f).subspan(start, std::min(chunk, f.size() - start)));
    return sums.result();
  };
  const gp::detail::batch_isa before = gp::detail::active_batch_isa();
  for (const gp::detail::batch_isa isa : {before, gp::detail::batch_isa::BASELINE}) {
    gp::detail::set_batch_isa(isa);
    std::vector<float> plain_errors(f.size()), unit_errors(f.size());
    const auto none = fit_scaling(f, plain, plain_errors);
    const auto all_one = fit_scaling(f, unit, unit_errors);
    ASSERT_TRUE(none && all_one);
    EXPECT_EQ(none->mse, all_one->mse);
    EXPECT_EQ(none->scale.slope, all_one->scale.slope);
    EXPECT_EQ(none->scale.intercept, all_one->scale.intercept);
    EXPECT_EQ(plain_errors, unit_errors);
    for (const std::size_t chunk : {501u, 13u}) {
      const auto a = one_pass(plain, chunk), b = one_pass(unit, chunk);
      ASSERT_TRUE(a.fit && b.fit);
      EXPECT_EQ(a.fit->mse, b.fit->mse) << chunk;
      EXPECT_EQ(a.fit->scale.intercept, b.fit->scale.intercept) << chunk;
    }
  }
  gp::detail::set_batch_isa(before);

  const auto expected = fit_scaling(copies_f, copies);
  std::vector<float> errors(f.size());
  const auto two_passes = fit_scaling(f, weighed, errors);
  ASSERT_TRUE(expected && two_passes);
  EXPECT_NEAR(expected->scale.slope, two_passes->scale.slope, 1e-12);
  EXPECT_NEAR(expected->scale.intercept, two_passes->scale.intercept, 1e-12);
  EXPECT_NEAR(expected->mse, two_passes->mse, 1e-12);
  // The residuals are about 0.3 cos, whose mean square is near 0.045; the outliers of 40 would
  // push the error far past 0.1 if their weight of 0 were ignored.
  EXPECT_LT(two_passes->mse, 0.1);
  for (std::size_t i = 0; i < f.size(); ++i) {
    const double residual = y[i] - two_passes->scale.apply(f[i]);
    // Each row's error is its weight times its squared residual, not divided by the sum of the
    // weights; the outliers' errors are thus 0.
    EXPECT_NEAR(weights[i] * residual * residual, errors[i], 1e-5) << "row " << i;
  }
  const auto whole = one_pass(weighed, 501);
  ASSERT_TRUE(whole.exact_enough && whole.fit);
  EXPECT_NEAR(expected->mse, whole.fit->mse, 1e-12);
  EXPECT_NEAR(expected->scale.slope, whole.fit->scale.slope, 1e-12);
  EXPECT_EQ(whole.fit->mse, one_pass(weighed, 13).fit->mse);
}

// Lexicase's errors of a sample of rows: the bits that every row's errors
// hold for those rows, and the fit of a score without errors, with weights
// and without, on rows in several chunks, for trees that one pass fits and
// for an exact one, whose fit needs the values themselves.
TEST(Scaling, ErrorsOfSampledRowsAreThoseOfEveryRow) {
  dataset data;
  data.features = {"a"};
  data.x.emplace_back();
  for (std::size_t i = 0; i < 1003; ++i) {
    data.x[0].push_back(std::sin(static_cast<float>(i) * 0.37f) * 3.0f + 0.5f);
    data.y.push_back(2.0 * data.x[0].back() - 1.0 + 0.3 * std::cos(static_cast<double>(i) * 1.3));
    data.lines.push_back(i + 2);
  }
  sr_program sr({"a"}, {"add", "mul", "sin"}, function_accuracy::FAST, 1, gp::prog_config_t().set_thread_count(1), -1,
                1);
  const std::vector<std::size_t> rows{0, 5, 255, 256, 700, 1002};
  std::vector<float> values;
  for (const bool weighed : {false, true}) {
    // Empty weights mean that no row is weighed, so the first round runs without them.
    data.w.clear();
    if (weighed)
      for (std::size_t i = 0; i < data.rows(); ++i) data.w.push_back(static_cast<double>(i % 3) + 0.5);
    for (const bool exact : {false, true}) {
      // A copy, since the exact target overwrites y and the next weighed round needs the noisy one
      // again.
      dataset table = data;
      // The formula a then fits with slope 2 and intercept -1 and hardly any error, the case in
      // which one pass falls short.
      if (exact)
        for (std::size_t i = 0; i < table.rows(); ++i) table.y[i] = 2.0 * table.x[0][i] - 1.0;
      const case_table cases(table);
      for (const char* formula : {"a", "(sin a)", "(mul a (add a a))"}) {
        SCOPED_TRACE(std::string(formula) + (weighed ? ", weighed" : "") + (exact ? ", exact target" : ""));
        const gp::tree_t tree = sr.read(formula, "formula");
        std::vector<float> every(table.rows()), sampled(rows.size());
        const auto all = cases.score(tree, values, every);
        const auto some = cases.score(tree, values, rows, sampled);
        const auto none = cases.score(tree, values);
        ASSERT_TRUE(all && some && none);
        // `every` has a place for each row, `sampled` one for each entry of `rows`: sampled[3]
        // belongs to row 256.
        for (std::size_t k = 0; k < rows.size(); ++k) EXPECT_EQ(every[rows[k]], sampled[k]) << "row " << rows[k];
        // The sample decides only which errors are written; the fit still covers all rows.
        EXPECT_EQ(none->mse, some->mse);
        EXPECT_EQ(none->scale.slope, some->scale.slope);
        EXPECT_EQ(none->scale.intercept, some->scale.intercept);
      }
    }
  }
}

// A generation's rows: as many as asked, distinct and ascending, the same
// for the same seed and generation, anew for another; every row for 0 or
// at least as many as the rows.
TEST(Scaling, RowSamplesAreDrawnFromTheSeedAndGeneration) {
  row_sample sample(100, 10, 7), again(100, 10, 7);
  sample.draw(3);
  again.draw(3);
  // Copied, since the draw for generation 4 below replaces the rows that rows() shows.
  const std::vector<std::size_t> third(sample.rows().begin(), sample.rows().end());
  EXPECT_EQ(third, std::vector<std::size_t>(again.rows().begin(), again.rows().end()));
  ASSERT_EQ(10u, third.size());
  EXPECT_TRUE(std::is_sorted(third.begin(), third.end()));
  // In ascending order equal rows would be neighbours, so finding no such pair proves them
  // distinct, and the last one bounds them all.
  EXPECT_EQ(third.end(), std::adjacent_find(third.begin(), third.end()));
  EXPECT_LT(third.back(), 100u);
  EXPECT_FALSE(sample.every_row());
  sample.draw(4);
  EXPECT_NE(third, std::vector<std::size_t>(sample.rows().begin(), sample.rows().end()));
  for (const std::size_t count : {0u, 100u, 150u}) {
    row_sample every(100, count, 7);
    every.draw(3);
    // rows() is empty when every row is meant, so a caller has to ask every_row() first.
    EXPECT_TRUE(every.every_row());
    EXPECT_TRUE(every.rows().empty());
  }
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
  // Errors 3, 1, -1 and -3 have squares that sum to 20, against the spread of 5: 1 - 20 / 5 = -3.
  EXPECT_LT(measure(std::vector<double>{4, 3, 2, 1}, actual).r2, 0);
}

}  // namespace
}  // namespace mox::sr::data_test
