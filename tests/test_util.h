#ifndef MOX_TESTS_TEST_UTIL_H
#define MOX_TESTS_TEST_UTIL_H

// Helpers shared by the test suites.

#include <unistd.h>

#include <array>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// Reports go to standard output; death tests match standard error, so the
// dying statement first sends its standard output there.
#define EXPECT_REPORT_EXIT(statement, regex)  \
  EXPECT_EXIT(                                \
      {                                       \
        ::dup2(STDERR_FILENO, STDOUT_FILENO); \
        statement;                            \
      },                                      \
      ::testing::ExitedWithCode(1), regex)

namespace mox::test {

// Runs `f` on a new thread and waits for it: the thread's random engine is
// then seeded afresh by the first program it asks.
template <typename F>
void on_fresh_thread(F&& f) {
  std::thread thread(std::forward<F>(f));
  thread.join();
}

// alone_and_together()
//
// What `run(i, start)` returns for i = 0 and 1, each alone on a fresh thread
// (with `start` null), then both at once on two threads, which meet at
// `start` (arrive_and_wait) where `run` says: {alone, together}.
template <typename R, typename F>
std::array<std::array<R, 2>, 2> alone_and_together(F run) {
  std::array<std::array<R, 2>, 2> results;
  for (int i = 0; i < 2; ++i) on_fresh_thread([&] { results[0][i] = run(i, nullptr); });
  std::barrier<> start(2);
  std::thread first([&] { results[1][0] = run(0, &start); });
  std::thread second([&] { results[1][1] = run(1, &start); });
  first.join();
  second.join();
  return results;
}

// Captures what `f` writes to standard output.
template <typename F>
std::string capture_stdout(F&& f) {
  testing::internal::CaptureStdout();
  std::forward<F>(f)();
  return testing::internal::GetCapturedStdout();
}

// A fresh folder of the test's own, removed with what it holds.
class scratch_folder {
 public:
  scratch_folder() {
    std::string pattern = (std::filesystem::path(testing::TempDir()) / "mox_test_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder in " + pattern);
    folder = pattern;
  }
  ~scratch_folder() { std::filesystem::remove_all(folder); }
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;

  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return folder / name; }
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return folder; }

 private:
  std::filesystem::path folder;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> split_lines(const std::string& text);

// Captures the log records that `f` writes, each as "[LEVEL] message\n",
// and restores the logging configuration afterwards.
std::string capture_log(const std::function<void()>& f);

}  // namespace mox::test

#endif
