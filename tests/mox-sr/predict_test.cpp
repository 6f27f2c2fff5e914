// predict evaluates a model from its operator table alone. The test
// executable counts the threads that start in it: it defines pthread_create,
// which std::thread reaches through the dynamic linker, in front of the C
// library's.

#include "predict.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "test_util.h"

namespace {

std::atomic<int> threads_started = 0;

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
  using create_t = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<create_t>(dlsym(RTLD_NEXT, "pthread_create"));
  ++threads_started;
  return next(thread, attributes, start, argument);
}

namespace mox::sr {
namespace {

TEST(PredictTest, AModelIsEvaluatedFromItsTableWithoutAThread) {
  test::scratch_folder folder;
  test::write_file(folder / "model.json", R"json({"format": "mox-sr model", "version": 1, "target": "y",
      "features": ["b", "a"], "ops": ["add", "mul", "sin"], "tree": "(add (mul a 2.5) (sin b))",
      "intercept": 1.0, "slope": 2.0})json");
  test::write_file(folder / "data.csv", "a,b,y\n1,0,6\n0,1.5707963267948966,3\n2,0,11\n");
  // The check sees what this executable starts: one thread of its own.
  test::on_fresh_thread([] {});
  ASSERT_EQ(1, threads_started.load());

  const predict_config config{(folder / "model.json").string(),
                              (folder / "data.csv").string(),
                              (folder / "predictions.csv").string(),
                              std::nullopt,
                              {}};
  EXPECT_EQ(0, run_predict(config));
  EXPECT_EQ(1, threads_started.load());
  // 1 + 2 (2.5 a + sin b), row by row.
  EXPECT_EQ("prediction\n6\n3\n11\n", test::read_file(folder / "predictions.csv"));
}

}  // namespace
}  // namespace mox::sr
