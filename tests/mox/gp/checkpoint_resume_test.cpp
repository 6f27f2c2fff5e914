// A run saved and resumed in another process ends as the run that was never
// interrupted, bit for bit.

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checkpoint_process.h"
#include "checkpoint_runs.h"

namespace mox::gp {
namespace {

using namespace checkpoint_runs;  // NOLINT: the runs' options read best unqualified

TEST(CheckpointResumeTest, ARunResumedInANewProcessEndsAsTheUninterruptedOne) {
  // Each run is made by a process of its own: 40 generations in one go, and
  // 20 generations saved, then resumed by a process whose thread engine
  // starts elsewhere. Lexicase selects on the saved per-case errors.
  struct {
    const char* name;
    selection_kind selection;
    bool parallel;
    std::size_t save_threads;
    std::size_t resume_threads;
  } cases[] = {
      {"tournament, 1 thread", selection_kind::TOURNAMENT, false, 1, 1},
      {"tournament, 4 threads", selection_kind::TOURNAMENT, false, 4, 4},
      {"tournament, parallel creation, 1 thread", selection_kind::TOURNAMENT, true, 1, 1},
      {"tournament, parallel creation, 4 threads", selection_kind::TOURNAMENT, true, 4, 4},
      {"lexicase, 1 thread", selection_kind::LEXICASE, false, 1, 1},
      {"lexicase, parallel creation, 4 threads", selection_kind::LEXICASE, true, 4, 4},
      {"lexicase, saved with 4 threads, resumed with 1", selection_kind::LEXICASE, false, 4, 1},
  };
  const scratch_folder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto whole = folder / "whole.txt";
    const auto checkpoint = folder / "run.ckpt";
    const auto resumed = folder / "resumed.txt";
    const run_options saving{c.selection, c.save_threads, c.parallel};
    const run_options resuming{c.selection, c.resume_threads, c.parallel};
    ASSERT_EQ(0, run_helper(saving, {"run", "40", whole}));
    ASSERT_EQ(0, run_helper(saving, {"save", "20", checkpoint}));
    ASSERT_EQ(0, run_helper(resuming, {"resume", checkpoint, "20", resumed}));
    const std::string expected = read_file(whole);
    ASSERT_THAT(expected, testing::StartsWith("generation 40\n"));
    EXPECT_EQ("", first_difference(expected, read_file(resumed)));
  }
}

}  // namespace
}  // namespace mox::gp
