// Island runs under mpirun on this machine (shared memory and loopback
// only): they complete on 2 and 4 ranks, the same seed and number of ranks
// make the same run, emigrants arrive intact, and a rank that fails ends the
// whole job with a message. Skipped when mpirun is missing.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_util.h"

extern char** environ;

namespace mox::gp {
namespace {

using mox::test::read_file;
using mox::test::scratch_folder;
using testing::HasSubstr;

// A job that has not ended by then is taken to hang; a good one takes a
// second or two.
constexpr std::chrono::seconds HANG_BOUND(60);

struct job_result {
  bool ended = false;
  int status = -1;
  std::string out;
  std::string err;
};

// mpirun's options for this machine alone: Open MPI over shared memory and
// loopback, more ranks than cores allowed, unbound so that a rank's threads
// may spread, and allowed to run as root when the test does.
std::vector<std::string> launcher(int ranks) {
  std::vector<std::string> words{MPIEXEC, "-n", std::to_string(ranks)};
  if (OPEN_MPI) {
    for (const char* word :
         {"--oversubscribe", "--bind-to", "none", "--mca", "btl", "self,vader", "--mca", "oob_tcp_if_include", "lo"})
      words.emplace_back(word);
    if (::geteuid() == 0) words.emplace_back("--allow-run-as-root");
  }
  return words;
}

// This process's environment, but for LeakSanitizer in the ranks (of an
// ASan build): Open MPI keeps memory until the process ends, which it would
// report as leaks. Memory errors are still caught.
std::vector<std::string> rank_environment() {
  std::vector<std::string> variables;
  std::string sanitizer = "ASAN_OPTIONS=";
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    if (text.rfind(sanitizer, 0) == 0)
      sanitizer = text + ":";
    else
      variables.push_back(text);
  }
  variables.push_back(sanitizer + "detect_leaks=0");
  return variables;
}

// island_driver on `ranks` ranks with `args`; its output goes to files of
// `folder`. Killed when it outlives HANG_BOUND.
job_result run_job(const scratch_folder& folder, int ranks, const std::vector<std::string>& args) {
  std::vector<std::string> words = launcher(ranks);
  words.emplace_back(ISLAND_DRIVER);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = rank_environment();
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const std::string out = (folder / "job.out").string();
  const std::string err = (folder / "job.err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = -1;
  const int failed = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  job_result result;
  if (failed != 0) {
    result.err = std::string("cannot start ") + MPIEXEC;
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + HANG_BOUND;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      // mpirun ends its ranks on SIGTERM; SIGKILL would leave them behind.
      ::kill(child, SIGTERM);
      std::this_thread::sleep_for(std::chrono::seconds(5));
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      result.err = read_file(err);
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  result.ended = true;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

class IslandRunTest : public testing::Test {
 protected:
  void SetUp() override {
    if (std::string(MPIEXEC).empty() || ::access(MPIEXEC, X_OK) != 0) {
      // Where every part is required, a missing launcher fails the runs.
      if (const char* required = std::getenv("MOX_REQUIRE_ALL"); required != nullptr && std::string(required) == "1")
        FAIL() << "mpirun is missing, and MOX_REQUIRE_ALL asks for the island runs";
      GTEST_SKIP() << "mpirun is missing: the island runs need an MPI launcher";
    }
  }

  // A run that must succeed; its dump.
  std::string dump_of(int ranks, std::vector<std::string> args) {
    const std::string dump = (folder / "dump.txt").string();
    args.insert(args.end(), {"--dump", dump});
    const job_result job = run_job(folder, ranks, args);
    EXPECT_TRUE(job.ended) << "the job hung: " << job.err;
    EXPECT_EQ(0, job.status) << job.err;
    return read_file(dump);
  }

  scratch_folder folder;
};

std::size_t lines_starting(const std::string& text, const std::string& start) {
  std::size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) count += line.rfind(start, 0) == 0 ? 1 : 0;
  return count;
}

TEST_F(IslandRunTest, TwoAndFourRanksCompleteAndGatherEveryIslandEveryGeneration) {
  for (const int ranks : {2, 4}) {
    SCOPED_TRACE(std::to_string(ranks) + " ranks");
    const std::string dump = dump_of(ranks, {"6", "--population", "20"});
    EXPECT_EQ(7U, lines_starting(dump, "generation "));
    EXPECT_EQ(7U * ranks, lines_starting(dump, "  island "));
    EXPECT_EQ(20U * ranks, lines_starting(dump, "island "));
    EXPECT_EQ(20U, lines_starting(dump, "island " + std::to_string(ranks - 1) + " individual "));
    EXPECT_EQ(1U, lines_starting(dump, "sum of individuals " + std::to_string(20 * ranks) + ", largest rank " +
                                           std::to_string(ranks - 1)));
  }
}

TEST_F(IslandRunTest, TheSameSeedAndRanksMakeTheSameRunWithAnyThreadCount) {
  const std::vector<std::string> args{"8", "--random-partner", "--lexicase", "--migrate-every", "2"};
  const std::string first = dump_of(4, args);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, dump_of(4, args));
  std::vector<std::string> threaded = args;
  threaded.insert(threaded.end(), {"--threads", "2"});
  EXPECT_EQ(first, dump_of(4, threaded)) << "two threads per rank made another run";
}

// The lines of an arrivals file: (generation, other rank) to the individuals
// sent or received.
using traffic = std::map<std::pair<std::string, std::string>, std::vector<std::string>>;

// Rank `rank`'s emigrants by generation (sent) and immigrants by generation
// and source (received).
std::pair<traffic, traffic> traffic_of(const scratch_folder& folder, int rank) {
  traffic sent;
  traffic received;
  std::istringstream lines(read_file(folder / ("rank-" + std::to_string(rank) + ".txt")));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string what, generation, from, source;
    words >> what >> generation;
    if (what == "received") words >> from >> source;
    std::string rest;
    std::getline(words, rest);
    (what == "sent" ? sent : received)[{generation, source}].push_back(rest);
  }
  return {sent, received};
}

TEST_F(IslandRunTest, EmigrantsArriveIntactInPlaceOfTheLeastFit) {
  struct {
    const char* name;
    int ranks;
    std::vector<std::string> options;
    std::size_t most_sources;
  } cases[] = {
      {"a ring of tournament winners", 2, {}, 1},
      {"a ring of the fittest", 4, {"--best"}, 1},
      {"random partners, with case errors", 4, {"--random-partner", "--lexicase"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const scratch_folder arrivals;
    std::vector<std::string> args{"7",          "--migrate-every",       "2", "--migrants", "3",
                                  "--arrivals", arrivals.path().string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The driver itself checks every immigrant on arrival and fails the job
    // for one that is damaged or in the wrong place.
    const job_result job = run_job(folder, c.ranks, args);
    ASSERT_TRUE(job.ended) << "the job hung: " << job.err;
    ASSERT_EQ(0, job.status) << job.err;
    std::vector<std::pair<traffic, traffic>> ranks;
    for (int r = 0; r < c.ranks; ++r) ranks.push_back(traffic_of(arrivals, r));
    std::size_t most_sources = 0;
    std::size_t taken = 0;
    for (int r = 0; r < c.ranks; ++r) {
      std::map<std::string, std::size_t> sources;
      for (const auto& [key, individuals] : ranks[r].second) {
        const auto& [generation, source] = key;
        SCOPED_TRACE("rank " + std::to_string(r) + " from rank " + source + " at generation " + generation);
        ++sources[generation];
        const auto& sent = ranks[std::stoul(source)].first[{generation, ""}];
        EXPECT_EQ(sent, individuals);
        EXPECT_EQ(3U, individuals.size());
        taken += individuals.size();
      }
      for (const auto& [generation, count] : sources) most_sources = std::max(most_sources, count);
    }
    // Generations 2, 4 and 6 migrate.
    EXPECT_GE(taken, 3U * 3U * static_cast<std::size_t>(c.ranks));
    EXPECT_EQ(c.most_sources, most_sources);
  }
}

TEST_F(IslandRunTest, AFailingRankEndsTheWholeJobWithItsMessage) {
  struct {
    const char* name;
    int ranks;
    std::vector<std::string> options;
    const char* message;
  } cases[] = {
      {"an exception",
       4,
       {"--fail-rank", "1", "--at", "3"},
       "island_driver: rank 1: rank 1 fails at generation 3, as asked"},
      {"another operator set",
       4,
       {"--foreign-rank", "2"},
       "rank 2 of 4: another operator set: operator 3 is 'div(float, float) -> float' in rank 0's program, "
       "'mul(float, float) -> float' in rank 2's program"},
      {"a rank that stops answering",
       2,
       {"--stall-rank", "1", "--at", "2", "--timeout", "1"},
       "rank 0 of 2: waited 1 s for the emigrants of generation 2 from rank 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Long enough that only the fault can end it within the bound.
    std::vector<std::string> args{"100000"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const job_result job = run_job(folder, c.ranks, args);
    ASSERT_TRUE(job.ended) << "the job hung: " << job.err;
    EXPECT_NE(0, job.status);
    EXPECT_THAT(job.err, HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace mox::gp
