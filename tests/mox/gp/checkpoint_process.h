#ifndef MOX_TESTS_GP_CHECKPOINT_PROCESS_H
#define MOX_TESTS_GP_CHECKPOINT_PROCESS_H

// What the checkpoint tests need around checkpoint_helper: the helper run to
// its end, or running with its output on a pipe until it is killed, and the
// scratch folders and file helpers of test_util.h.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "checkpoint_runs.h"
#include "test_util.h"

extern char** environ;

namespace mox::gp::checkpoint_runs {

using mox::test::read_file;
using mox::test::scratch_folder;
using mox::test::write_file;

// checkpoint_helper started with `args`, its standard output on a pipe when
// `piped`; killed and reaped when it is still running at destruction.
class helper_process {
 public:
  explicit helper_process(const std::vector<std::string>& args, bool piped = false) {
    std::vector<std::string> words{CHECKPOINT_HELPER};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int out[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (piped) {
      if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    }
    const int failed = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (piped) {
      ::close(out[1]);
      output = out[0];
    }
    if (failed != 0) throw std::runtime_error(std::string("cannot start ") + CHECKPOINT_HELPER);
  }
  ~helper_process() {
    if (child > 0) kill();
    if (output >= 0) ::close(output);
  }
  helper_process(const helper_process&) = delete;
  helper_process& operator=(const helper_process&) = delete;

  // Reads the piped output until a line `line` has come; false when the
  // output ends first.
  bool wait_for_line(const std::string& line) {
    std::string seen;
    char c;
    for (;;) {
      const ssize_t got = ::read(output, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      if (c != '\n') {
        seen += c;
      } else if (seen == line) {
        return true;
      } else {
        seen.clear();
      }
    }
  }

  // Waits for the end; the exit status, -1 when killed by a signal.
  int wait() {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    child = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // SIGKILL at this moment, then reaped.
  void kill() {
    ::kill(child, SIGKILL);
    wait();
  }

 private:
  pid_t child = -1;
  int output = -1;
};

// The helper's arguments for a run of `options`, followed by `command`.
inline std::vector<std::string> helper_args(const run_options& options, const std::vector<std::string>& command) {
  std::vector<std::string> args{options.selection == selection_kind::LEXICASE ? "lexicase" : "tournament",
                                std::to_string(options.threads), options.parallel ? "1" : "0",
                                std::to_string(options.population)};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

// The helper run to its end on `command` for a run of `options`; its exit
// status.
inline int run_helper(const run_options& options, const std::vector<std::string>& command) {
  return helper_process(helper_args(options, command)).wait();
}

// The first line where two dumps differ, or empty when they are equal.
inline std::string first_difference(const std::string& expected, const std::string& actual) {
  std::istringstream a(expected);
  std::istringstream b(actual);
  std::string line_a;
  std::string line_b;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(a, line_a));
    const bool more_b = static_cast<bool>(std::getline(b, line_b));
    if (!more_a && !more_b) return "";
    if (more_a != more_b || line_a != line_b)
      return "line " + std::to_string(line) + ":\n  expected: " + (more_a ? line_a : "<end>") +
             "\n  actual:   " + (more_b ? line_b : "<end>");
  }
}

}  // namespace mox::gp::checkpoint_runs

#endif
