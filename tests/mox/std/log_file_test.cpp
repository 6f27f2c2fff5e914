/*
 * Checks the file side of the logger: where records land, when a new file begins, how failures
 * surface and what is on disk when the process dies. The fixture saves the global configuration,
 * points logging at a fresh temporary directory and puts everything back afterwards. Tests log
 * through the usual call, then flush the shared writer and compare the directory's content as a
 * map from file name to text. The death tests do their logging in a forked child and let the
 * parent read what the child left.
 */
#include <mox/std/logging.h>

#include <stdlib.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mox/std/assert.h>

#include "test_util.h"

namespace mox::logging {
namespace {

namespace fs = std::filesystem;
using files_t = std::map<std::string, std::string>;
using test::capture_stdout;
using testing::HasSubstr;
using testing::MatchesRegex;

std::string capture_stderr(const std::function<void()>& f) {
  // The capture ends with the second call, so the function passed in must not throw past this
  // helper; callers that expect an exception handle it inside.
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The date takes 10 characters and the terminating zero, which fits in 16.
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// Each test starts from the start-up configuration and a fresh temporary
// directory, and leaves neither behind.
class LogFileTest : public testing::Test {
 protected:
  // The configuration is saved before it is reset. It also carries the rollover count and the last
  // file name, so a fresh one restarts the numbering as well.
  void SetUp() override {
    saved = loggingFormat;
    setLogFormat(log_format{});
    // mkdtemp writes the chosen name over the six X characters, so the string must be modifiable
    // and is read as the directory name afterwards.
    std::string pattern = (fs::temp_directory_path() / "mox-log-test-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    dir = pattern;
  }

  void TearDown() override {
    // The writer lets go of its files before the directory is deleted; otherwise buffered records
    // of this test could still be pending when the next one starts.
    writer.clear();
    setLogFormat(saved);
    fs::remove_all(dir);
  }

  // File logging into `dir` with a fixed file name and a plain line layout.
  void logPlainlyToFile(const std::string& fileName = "fixed") {
    // Nothing is opened yet: the file comes with the first record. With the default name that is
    // "fixed-0.log" in the test's directory.
    setLogToFile(true);
    setLogPath(dir.string());
    setLogFileName(fileName);
    setLogOutputFormat("[${{LOG_LEVEL}}] ${{STR}}\n");
  }

  // The files under `directory` by name, with their text; the writer is
  // flushed first so that everything logged is on disk.
  static files_t files(const fs::path& directory) {
    writer.clear();
    files_t found;
    for (const auto& entry : fs::directory_iterator(directory)) {
      std::ifstream in(entry.path());
      // The empty braces are the end-of-stream iterator, so the whole file is read, line feeds
      // included.
      found[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    return found;
  }

  static std::string info(const std::string& format) {
    return capture_stdout([&] { log(format, log_level::INFO, "dir/file.cpp", 12); });
  }

  log_format saved;
  fs::path dir;
};

TEST_F(LogFileTest, StartupSettingsCreateNoFile) {
  const fs::path before = fs::current_path();
  // The path starts out as the current directory, so a file made by mistake would appear here,
  // where the test looks for it.
  fs::current_path(dir);
  info("a record");
  capture_stdout([] { log("plain", log_level::NONE, "f.cpp", 1); });
  fs::current_path(before);
  EXPECT_EQ(files_t{}, files(dir));
}

TEST_F(LogFileTest, RecordLandsInTodaysFileWithoutEscapes) {
  struct {
    std::string name;
    std::string path;  // relative to `dir`; empty for the current directory
  } cases[] = {{"current directory", ""}, {"no trailing slash", "logs"}, {"trailing slash", "logs/"}};
  // Remembered because each case moves into its own folder and must move back out before the next.
  const fs::path before = fs::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir / c.name;
    fs::create_directory(target);
    if (!c.path.empty()) fs::create_directory(target / "logs");
    fs::current_path(target);
    // Clears the path and the file name state of the previous case, so that the first case really
    // runs without a path and each one begins at number 0.
    setLogFormat(log_format{});
    setLogToFile(true);
    if (!c.path.empty()) setLogPath((target / c.path).string());

    // The date is taken before and after the record, so a run that passes midnight between them
    // accepts either name.
    const std::string first = today();
    const std::string console = capture_stdout([] { log("hello %d", log_level::WARN, "dir/file.cpp", 12, 5); });
    const std::string last = today();
    fs::current_path(before);

    const files_t written = files(c.path.empty() ? target : target / "logs");
    ASSERT_EQ(1u, written.size());
    const auto& [name, text] = *written.begin();
    EXPECT_THAT(name, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}-0\\.log"));
    EXPECT_THAT((std::vector<std::string>{first + "-0.log", last + "-0.log"}), testing::Contains(name));
    EXPECT_THAT(console, HasSubstr("\x1b["));
    // The file gets the same record as the console with only the colour escapes taken out.
    EXPECT_EQ(stripANSI(console), text);
    EXPECT_THAT(text, MatchesRegex("\\[[0-9:]{8}\\] \\[WARN\\] \\(file\\.cpp:12\\) hello 5\n"));
  }
}

TEST_F(LogFileTest, StripANSIDropsEscapes) {
  struct {
    std::string in;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"\x1b[94m[12:00:00]\x1b[0m x\n", "[12:00:00] x\n"},
      {"a\x1b[97;41mb", "ab"},
      {"m\x1b[1mm", "mm"},
      {"tail\x1b[9", "tail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.expected, stripANSI(c.in));
  }
}

TEST_F(LogFileTest, TooLargeFileRollsOverOnTheNextRecord) {
  logPlainlyToFile();
  // The first record takes 38 bytes, well over the limit of 8. The record that finds the file too
  // large still goes into it, and the one after that opens number 1.
  setMaxFileSize(8);
  info("first, longer than eight bytes");
  // The size test sees what reached the disk.
  writer.clear();
  info("second");
  info("third");
  EXPECT_EQ((files_t{{"fixed-0.log", "[INFO] first, longer than eight bytes\n[INFO] second\n"},
                     {"fixed-1.log", "[INFO] third\n"}}),
            files(dir));
}

TEST_F(LogFileTest, NewFileNameRestartsTheNumbering) {
  // With the message as the file name, each record picks its own file: two of "alpha" fill number
  // 0, the third goes to number 1, and "beta" is a new name that starts at 0 again.
  logPlainlyToFile("${{STR}}");
  setMaxFileSize(1);
  info("alpha");
  // Without this flush the size check could still see an empty file, and the rollover would come
  // later.
  writer.clear();
  info("alpha");
  info("alpha");
  EXPECT_EQ(1u, loggingFormat.currentRollover);
  info("beta");
  EXPECT_EQ(0u, loggingFormat.currentRollover);
  EXPECT_EQ("beta", loggingFormat.lastFile);
  EXPECT_EQ((files_t{{"alpha-0.log", "[INFO] alpha\n[INFO] alpha\n"},
                     {"alpha-1.log", "[INFO] alpha\n"},
                     {"beta-0.log", "[INFO] beta\n"}}),
            files(dir));
}

TEST_F(LogFileTest, FileNameMessageTagsUseTheFormatText) {
  logPlainlyToFile("${{STR}}.${{RAW_STR}}");
  capture_stdout([] { log("n%d", log_level::ERROR, "f.cpp", 1, 7); });
  // The file name takes the format text before its arguments are filled in, "n%d" for both tags,
  // while the line itself shows "n7". Otherwise each argument value would open a file of its own.
  EXPECT_EQ((files_t{{"n%d.n%d-0.log", "[ERROR] n7\n"}}), files(dir));
}

TEST_F(LogFileTest, LevelNoneNeverReachesAFile) {
  logPlainlyToFile();
  // This level skips the layout and just gains the line feed it lacked.
  EXPECT_EQ("plain\n", capture_stdout([] { log("plain", log_level::NONE, "f.cpp", 1); }));
  const logger out{log_level::NONE, "f.cpp", 1};
  capture_stdout([&] { out << "streamed\n"; });
  EXPECT_EQ(files_t{}, files(dir));
}

TEST_F(LogFileTest, ConsoleOffWritesOnlyTheFile) {
  logPlainlyToFile();
  setLogToConsole(false);
  EXPECT_EQ("", info("quiet"));
  EXPECT_EQ((files_t{{"fixed-0.log", "[INFO] quiet\n"}}), files(dir));
}

TEST_F(LogFileTest, UnopenableFileReportsItsPathAndThrows) {
  logPlainlyToFile();
  setLogToConsole(false);
  // A folder that does not exist makes the open fail, since logging does not create it.
  const std::string missing = (dir / "missing").string();
  setLogPath(missing);
  const std::string err = capture_stderr([] {
    try {
      log("lost", log_level::INFO, "f.cpp", 1);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ("Unable to open console filestream!\n", e.what());
    }
  });
  // The report names the full path with the number and extension added.
  EXPECT_THAT(err, HasSubstr(missing + "/fixed-0.log"));

  // Once the path is good again the next record is written under the same number, and the lost one
  // does not reappear.
  setLogPath(dir.string());
  info("kept");
  EXPECT_EQ((files_t{{"fixed-0.log", "[INFO] kept\n"}}), files(dir));
}

TEST_F(LogFileTest, FailedOpenLeavesNoStreamBehind) {
  const std::string good = (dir / "good.log").string();
  LogFileWriter out;
  // Uses a writer of its own, apart from the shared one, to switch between files directly. The
  // failed open must not disturb the good file: "2" has to follow "1" rather than replace it.
  out.writeLine(good, "1\n");
  capture_stderr([&] { EXPECT_THROW(out.writeLine((dir / "no/such.log").string(), "x\n"), std::runtime_error); });
  out.writeLine(good, "2\n");
  out.clear();
  EXPECT_EQ((files_t{{"good.log", "1\n2\n"}}), files(dir));
}

TEST_F(LogFileTest, FailedWritesAreReported) {
  // Each write to this device fails as if the disk were full, which gives a stream error on
  // demand.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  LogFileWriter out;
  const std::string notice = "There has been an error in the logging file stream!\n";
  // A line larger than the stream's buffer goes to the device at once.
  out.writeLine("/dev/full", std::string(1 << 20, 'x'));
  // The stream is already broken by the large line, so the next write reports it, and so does
  // clearing. A second clear finds no stream left and stays silent.
  EXPECT_EQ(notice, capture_stderr([&] { out.writeLine("/dev/full", "buffered\n"); }));
  EXPECT_EQ(notice, capture_stderr([&] { out.clear(); }));
  EXPECT_EQ("", capture_stderr([&] { out.clear(); }));
}

TEST_F(LogFileTest, SettersChangeTheNextRecord) {
  setLogOutputFormat("${{LF}}${{LOG_LEVEL}}|${{STR}}\n");
  setLogName(log_level::WARN, "W");
  // A colour is just text placed in front, so any string shows whether the setter took effect.
  setLogColor(log_level::WARN, "<colour>");
  EXPECT_EQ("<colour>W|m\n", capture_stdout([] { log("m", log_level::WARN, "f.cpp", 1); }));
  setLogToConsole(false);
  EXPECT_EQ("", capture_stdout([] { log("m", log_level::WARN, "f.cpp", 1); }));

  // Replacing the format takes over the whole structure: the console, switched off above, is on
  // again by default, and the rollover count and last file come along unchanged.
  log_format replaced;
  replaced.currentRollover = 3;
  replaced.lastFile = "old";
  setLogFormat(replaced);
  EXPECT_TRUE(loggingFormat.logToConsole);
  EXPECT_EQ(3u, loggingFormat.currentRollover);
  EXPECT_EQ("old", loggingFormat.lastFile);
}

// One thread logs while another swaps two layouts. The pattern must match a complete line, so a
// record that began in layout B and ended in layout A would fail.
TEST_F(LogFileTest, SettersDoNotTearRecordsOfOtherThreads) {
  setLogOutputFormat("A ${{STR}}\n");
  const std::string out = capture_stdout([] {
    std::thread logging([] {
      for (int i = 0; i < 200; ++i) log("record %d", log_level::INFO, "f.cpp", 1, i);
    });
    for (int i = 0; i < 200; ++i) setLogOutputFormat(i % 2 == 0 ? "B ${{STR}} B\n" : "A ${{STR}}\n");
    // Joined inside the capture, so that all 200 records are collected before it ends.
    logging.join();
  });
  const auto lines = test::split_lines(out);
  ASSERT_EQ(200u, lines.size());
  for (const auto& line : lines) EXPECT_THAT(line, MatchesRegex("A record [0-9]+|B record [0-9]+ B"));
}

TEST_F(LogFileTest, AnExitReportPassesOverAnUnopenableFile) {
  logPlainlyToFile();
  setLogToConsole(false);
  const std::string missing = (dir / "missing").string();
  setLogPath(missing);
  std::string out;
  // The two captures are nested to keep the streams apart; the inner one fills its string before
  // the outer one returns.
  const std::string err = capture_stderr(
      [&] { out = capture_stdout([] { EXPECT_NO_THROW(b_assert_failed("x > 0", "why", "a/b.cpp", 3)); }); });
  EXPECT_EQ("", out);
  // With the console off the report goes to standard error; the file is tried
  // once for the whole report.
  EXPECT_THAT(err, testing::StartsWith("Unable to open the log file '" + missing + "/fixed-0.log'\n" +
                                       "[ERROR] The assertion 'x > 0' has failed in file 'a/b.cpp:3'\n"
                                       "[ERROR] why\n[ERROR] Stack Trace:\n[ERROR] "));
  // The first and the last occurrence are the same, so the complaint about the file came exactly
  // once although the report has many lines.
  EXPECT_EQ(err.find("Unable to open"), err.rfind("Unable to open"));

  // After the report an ordinary record throws again.
  capture_stderr([] { EXPECT_THROW(log("lost", log_level::INFO, "f.cpp", 1), std::runtime_error); });
}

// The dying child is forked where it dies ("fast"), so that it logs into the
// directory that the test then reads back.
class LogFileDeathTest : public LogFileTest {
 protected:
  void SetUp() override {
    LogFileTest::SetUp();
    // The "threadsafe" style would run the test again from its start in a new process, where the
    // fixture would make a different directory. It must be set before the first death test
    // statement.
    GTEST_FLAG_SET(death_test_style, "fast");
  }
};

TEST_F(LogFileDeathTest, AnUnopenableFileDoesNotStopTheWayOut) {
  struct {
    std::string name;
    std::function<void()> fail;
    std::string report;
  } cases[] = {
      {"failed assertion", [] { MOX_ASSERT(1 + 1 == 3); },
       "\\[ERROR\\] The assertion '1 \\+ 1 == 3' has failed.*\\[ERROR\\] Stack Trace:\n\\[ERROR\\] "},
      {"abort", [] { MOX_ABORT("gave up"); }, "\\[FATAL\\] \tWhat: gave up\n\\[FATAL\\] \tcalled from .*\\[ERROR\\] "},
  };
  logPlainlyToFile();
  // Comes after the plain set-up, which would otherwise put the good directory back.
  setLogPath((dir / "missing").string());
  for (const auto& c : cases) {
    // Both settings are tried, because the report goes to standard error when the console is off
    // and the broken file must not end it early in either.
    for (const bool console : {true, false}) {
      SCOPED_TRACE(c.name + (console ? ", console on" : ", console off"));
      setLogToConsole(console);
      EXPECT_REPORT_EXIT(c.fail(), c.report);
    }
  }
}

// A child that exits checks its log file from an atexit handler, which runs
// before the static destructors would close, and so flush, the file: records
// left to them fail the check with status 2.
std::string exitingLogFile;

// An exit handler takes no arguments, so the path comes from the global string, which is set
// before the handler is registered.
void exitUnlessTheRecordsAreOnDisk() {
  std::ifstream in(exitingLogFile);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  // Records are appended in order, so finding the last of them stands for all 100. _Exit ends the
  // process at once with status 2, where the expected status is 1.
  if (text.find(" record 99\n") == std::string::npos) std::_Exit(2);
}

TEST_F(LogFileDeathTest, RecordsSurviveTheProcessDying) {
  struct {
    std::string name;
    log_level level;
    std::function<void()> die;
    std::function<bool(int)> died;
    // What the report adds after the records.
    std::string report;
  } cases[] = {
      {"INFO records, then MOX_ABORT", log_level::INFO, [] { MOX_ABORT("stop"); }, testing::ExitedWithCode(1),
       "[FATAL] ----{ABORT}----\n[FATAL] \tWhat: stop\n"},
      {"INFO records, then a failed MOX_ASSERT", log_level::INFO, [] { MOX_ASSERT(false); }, testing::ExitedWithCode(1),
       "[ERROR] The assertion 'false' has failed in file '"},
      {"WARN records, then abort()", log_level::WARN, [] { std::abort(); }, testing::KilledBySignal(SIGABRT), ""},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate name per case, "case0-0.log" and so on, keeps each child's records in a file of
    // its own.
    const std::string name = "case" + std::to_string(index++);
    logPlainlyToFile(name);
    setLogToConsole(false);
    // The level serves as the index into the table of level names.
    const std::string level = loggingFormat.levelNames[static_cast<std::size_t>(c.level)];
    std::string records;
    for (int i = 0; i < 100; ++i) records += "[" + level + "] record " + std::to_string(i) + "\n";

    // Runs in the child, so its records and its exit handler do not touch the parent. abort()
    // skips exit handlers, so in the WARN case the file read below is the only evidence, and those
    // records must have reached the disk before the process was killed.
    EXPECT_EXIT(
        {
          for (int i = 0; i < 100; ++i) log("record %d", c.level, "f.cpp", 1, i);
          exitingLogFile = (dir / (name + "-0.log")).string();
          std::atexit(exitUnlessTheRecordsAreOnDisk);
          c.die();
        },
        c.died, "");
    const std::string text = files(dir)[name + "-0.log"];
    // After a bare abort the file must hold the records and nothing more. The other two continue
    // with a stack trace that varies, so only the beginning is compared.
    if (c.report.empty()) {
      EXPECT_EQ(records, text);
    } else {
      EXPECT_THAT(text, testing::StartsWith(records + c.report));
    }
  }
}

}  // namespace
}  // namespace mox::logging
