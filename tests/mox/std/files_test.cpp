/*
 * Runs the atomic writer and its advance checks against real file system objects: regular files,
 * chains of links, FIFOs, folders and missing paths. Each test works in its own scratch folder and
 * ends by comparing the sorted listing with the names it expects, so a temporary left by a write,
 * or anything made by a check, fails the test. Writes are judged by the content read back or by
 * the exception text, and the advance checks by the text they return.
 */
#include <mox/std/files.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_util.h"

namespace mox::files {
namespace {

namespace fs = std::filesystem;
using mox::test::read_file;
using mox::test::scratch_folder;
using mox::test::write_file;

// Sorted because a directory iterator gives entries in no fixed order, while the tests compare
// whole lists.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The id of a process that has ended and been reaped.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  // Until waitpid collects the child it remains a zombie that still holds its id, so a test for a
  // live process would find it.
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(WriteAtomically, ReplacesRegularFilesWholeAndFollowsLinks) {
  const scratch_folder folder;
  write_atomically(folder / "new.txt", "first");
  EXPECT_EQ("first", read_file(folder / "new.txt"));
  write_atomically(folder / "new.txt", "second");
  EXPECT_EQ("second", read_file(folder / "new.txt"));
  // A chain of links stays, and the file at its end is replaced.
  fs::create_symlink("new.txt", folder / "one");
  // The first link has a relative target, resolved from the link's own folder, and the second an
  // absolute one, so the chain covers both kinds.
  fs::create_symlink(folder / "one", folder / "two");
  write_atomically(folder / "two", "third");
  EXPECT_TRUE(fs::is_symlink(folder / "two"));
  EXPECT_TRUE(fs::is_symlink(folder / "one"));
  EXPECT_EQ("third", read_file(folder / "new.txt"));
  EXPECT_EQ(folder / "new.txt", link_target(folder / "two"));
  EXPECT_EQ(folder / "missing", link_target(folder / "missing"));
  // Three writes have run by now, so a temporary that outlived its write would show up as a fourth
  // name.
  EXPECT_THAT(names_in(folder.path()), testing::ElementsAre("new.txt", "one", "two"));
}

TEST(WriteAtomically, WritesThroughOrRefusesWhatIsNoRegularFile) {
  const scratch_folder folder;
  const fs::path fifo = folder / "fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  std::string received;
  // Opening a FIFO blocks until the other end is opened too, so the reader needs its own thread.
  // It finishes at end of file, once the writer has closed, and the join makes its string ready to
  // compare.
  std::thread reader([&] { received = read_file(fifo); });
  write_atomically(fifo, "through", non_regular::WRITE_THROUGH);
  reader.join();
  EXPECT_EQ("through", received);
  EXPECT_TRUE(fs::is_fifo(fifo));

  fs::create_directory(folder / "dir");
  fs::create_symlink("fifo", folder / "to-fifo");
  // The link to the FIFO is judged by what it points to, a folder is refused even where writing
  // through is allowed, and a missing parent fails on creating a file.
  struct {
    fs::path path;
    non_regular others;
    const char* message;
  } refusals[] = {
      {fifo, non_regular::REFUSE, "it is not a regular file"},
      {folder / "to-fifo", non_regular::REFUSE, "it is not a regular file"},
      {folder / "dir", non_regular::WRITE_THROUGH, "it is a folder"},
      {folder / "none" / "file", non_regular::REFUSE, "cannot create"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.path.string());
    try {
      write_atomically(refusal.path, "x", refusal.others);
      // Reached when no exception came. It records the failure without leaving the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << "written";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr(refusal.message));
    }
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_THAT(names_in(folder.path()), testing::ElementsAre("dir", "fifo", "to-fifo"));
}

TEST(WriteAtomically, RemovesOnlyTheTemporariesThatEndedWritersLeft) {
  const scratch_folder folder;
  // Temporaries are named after the target, then ".tmp.", a process id and a number. The two ids
  // here stand for a writer that is gone and for one still alive, the test itself.
  const std::string ended = std::to_string(ended_process());
  const std::string running = std::to_string(::getpid());
  const std::vector<std::string> stale = {"f.txt.tmp." + ended + ".0", "f.txt.tmp." + ended + ".12"};
  // Each name misses the stale pattern in one way: a live process, another target, no number, a
  // number that is not digits, or no temporary marker at all.
  const std::vector<std::string> kept = {"f.txt.tmp." + running + ".0", "g.txt.tmp." + ended + ".0",
                                         "f.txt.tmp." + ended, "f.txt.tmp." + ended + ".x", "f.txt.old"};
  for (const auto& name : stale) write_file(folder / name, "partial");
  for (const auto& name : kept) write_file(folder / name, "partial");
  // Writing the target is what clears its stale temporaries; no separate clean-up call is made.
  write_atomically(folder / "f.txt", "whole");
  std::vector<std::string> expected = kept;
  expected.push_back("f.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, names_in(folder.path()));
}

TEST(WritableProblem, TellsBeforeAWriteWhyItWouldFail) {
  const scratch_folder folder;
  write_file(folder / "file", "x");
  fs::create_directory(folder / "dir");
  ASSERT_EQ(0, ::mkfifo((folder / "fifo").c_str(), 0600));
  // The expected text is a prefix, because the message for /proc goes on with a reason that comes
  // from the system.
  struct {
    fs::path path;
    non_regular others;
    std::string problem;
  } cases[] = {
      {folder / "new", non_regular::REFUSE, ""},
      {folder / "file", non_regular::REFUSE, ""},
      {folder / "fifo", non_regular::WRITE_THROUGH, ""},
      {folder / "fifo", non_regular::REFUSE, "it is not a regular file"},
      {folder / "dir", non_regular::WRITE_THROUGH, "it is a folder"},
      {folder / "none" / "new", non_regular::REFUSE, "the folder '" + (folder / "none").string() + "' does not exist"},
      {folder / "file" / "new", non_regular::REFUSE, "'" + (folder / "file").string() + "' is not a folder"},
      {"/proc/new", non_regular::REFUSE, "the folder '/proc' cannot be written: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_THAT(writable_problem(c.path, c.others), testing::StartsWith(c.problem));
    // Every string starts with the empty one, so the prefix check alone would pass a problem
    // reported for a writable path. This line demands that both are empty or neither is.
    EXPECT_EQ(c.problem.empty(), writable_problem(c.path, c.others).empty());
  }
  // Unlike the parent of a file to write, a folder may lack several levels. The nearest existing
  // ancestor decides: the scratch folder here, and '/proc' for "/proc/new/deeper" below.
  EXPECT_EQ("", folder_problem(folder / "a" / "b" / "c"));
  EXPECT_EQ("", folder_problem(folder / "dir"));
  EXPECT_EQ("'" + (folder / "file").string() + "' is not a folder", folder_problem(folder / "file" / "sub"));
  EXPECT_THAT(folder_problem("/proc/new/deeper"), testing::StartsWith("the folder '/proc' cannot be written: "));
  // Telling made nothing.
  EXPECT_THAT(names_in(folder.path()), testing::ElementsAre("dir", "fifo", "file"));
}

}  // namespace
}  // namespace mox::files
