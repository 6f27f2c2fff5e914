/*
 * Checks what a record looks like on the console: the default layout, the expansion of template
 * tags, alignment, formatting of arguments, thread names and the stream interface. Most tests
 * change the global configuration directly, log one record with standard output captured and
 * compare the exact text. The fixture copies the configuration before each test and puts it back
 * after, so layout changes and the growing alignment width do not leak into the next. Text that
 * depends on the clock is matched by pattern or cut out first.
 */
#include <mox/std/logging.h>

#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_util.h"

namespace mox::logging {
namespace {

using test::capture_stdout;

// Every test leaves the global configuration as it found it.
class LoggingTest : public testing::Test {
 protected:
  void SetUp() override { saved = loggingFormat; }
  void TearDown() override { loggingFormat = saved; }

  // Logs a format without arguments from a fixed position, so tests that do not care about file
  // and line can leave them out.
  static std::string record(log_level level, const std::string& format, const char* file = "dir/file.cpp",
                            int line = 42) {
    return capture_stdout([&] { log(format, level, file, line); });
  }

  static std::string capture_stderr_of(const std::function<void()>& f) {
    // Can wrap a call that captures standard output as well, since the two streams are captured
    // separately.
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
  }

  log_format saved;
};

using testing::MatchesRegex;

// Matches exactly 8 characters, the length that the helper below cuts out.
constexpr const char* CLOCK = "[0-9]{2}:[0-9]{2}:[0-9]{2}";

// The time stamp is the only part of the default line that changes: it is
// checked and replaced by "T".
std::string without_time(const std::string& line) {
  const std::string prefix = "\x1b[94m[";
  // A line that does not begin with a time stamp, or is too short for one, comes back unchanged,
  // so the comparison in the test fails and shows it as it was.
  if (line.compare(0, prefix.size(), prefix) != 0 || line.size() < prefix.size() + 8) return line;
  EXPECT_THAT(line.substr(prefix.size(), 8), MatchesRegex(CLOCK));
  return prefix + "T" + line.substr(prefix.size() + 8);
}

TEST_F(LoggingTest, DefaultLayoutPerLevel) {
  struct {
    log_level level;
    std::string colour;
    std::string name;
    std::string message_colour;
  } cases[] = {
      {log_level::INFO, "\x1b[92m", "INFO", ""},
      {log_level::WARN, "\x1b[93m", "WARN", ""},
      {log_level::ERROR, "\x1b[91m", "ERROR", "\x1b[91m"},
      {log_level::FATAL, "\x1b[97;41m", "FATAL", "\x1b[91m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = "\x1b[94m[T]\x1b[0m " + c.colour + "[" + c.name +
                                 "]\x1b[0m \x1b[35m(file.cpp:42)\x1b[0m " + c.message_colour + "hello 7\x1b[0m\n";
    EXPECT_EQ(expected, without_time(capture_stdout([&] { log("hello %d", c.level, "dir/file.cpp", 42, 7); })));
  }
}

TEST_F(LoggingTest, TimeStampIsTwoDigitFields) {
  const std::string line = record(log_level::INFO, "x");
  EXPECT_THAT(line, MatchesRegex(std::string("\x1b\\[94m\\[") + CLOCK + "\\]\x1b\\[0m .*\n"));
}

// The layout brings its own line feed, so one is taken from the message to avoid a blank line. A
// second one is content and stays in front of the closing bracket.
TEST_F(LoggingTest, OnlyOneTrailingLineFeedIsRemoved) {
  loggingFormat.logOutputFormat = "<${{STR}}>\n";
  EXPECT_EQ("<msg>\n", record(log_level::INFO, "msg\n"));
  EXPECT_EQ("<msg\n>\n", record(log_level::INFO, "msg\n\n"));
}

TEST_F(LoggingTest, DefaultTemplateWithTwoLineFeedsPutsResetOnNextLine) {
  const std::string out = without_time(record(log_level::INFO, "msg\n\n"));
  // The last 9 characters are the message with its remaining line feed (4), the reset escape (4)
  // and the layout's line feed (1).
  EXPECT_EQ("msg\n\x1b[0m\n", out.substr(out.size() - 9));
}

TEST_F(LoggingTest, LevelNoneIsPlainOutput) {
  EXPECT_EQ("plain 5\n", capture_stdout([] { log("plain %d", log_level::NONE, "f.cpp", 1, 5); }));
  // Switching the console off silences INFO but not this level, and a message that already ends in
  // a line feed gets no second one.
  loggingFormat.logToConsole = false;
  EXPECT_EQ("still\n", record(log_level::NONE, "still\n"));
  EXPECT_EQ("", record(log_level::INFO, "hidden"));
}

// The layout is applied once per record, so the second line carries no level.
TEST_F(LoggingTest, MessageWithLineFeedsIsOneRecord) {
  loggingFormat.logOutputFormat = "[${{LOG_LEVEL}}] ${{STR}}\n";
  EXPECT_EQ("[INFO] a\nb\n", record(log_level::INFO, "a\nb"));
}

TEST_F(LoggingTest, LongMessagesAreNotCut) {
  loggingFormat.logOutputFormat = "${{STR}}";
  // Far longer than a typical fixed formatting buffer, so a length limit in the formatting would
  // show.
  const std::string text(10000, 'x');
  EXPECT_EQ(text, capture_stdout([&] { log("%s", log_level::INFO, "f", 1, text.c_str()); }));
}

TEST_F(LoggingTest, RunTimeFormatsTakeArguments) {
  loggingFormat.logOutputFormat = "${{STR}}\n";
  // The format is held in a variable, so it is not known at compile time. The last check passes no
  // arguments, and "%%" must still become "%".
  const std::string format = "%s=%d, 100%%";
  EXPECT_EQ("n=5, 100%\n", capture_stdout([&] { log(format, log_level::INFO, "f", 1, "n", 5); }));
  EXPECT_EQ("n=5, 100%\n", capture_stdout([&] { log(std::string_view(format), log_level::INFO, "f", 1, "n", 5); }));
  EXPECT_EQ("100%\n", capture_stdout([] { log(std::string("100%%"), log_level::INFO, "f", 1); }));
}

TEST_F(LoggingTest, AlignmentColumnOnlyGrows) {
  loggingFormat.ensureAlignment = true;
  loggingFormat.logOutputFormat = "[${{LOG_LEVEL}}] (${{FILE}}) ${{STR}}\n";
  EXPECT_EQ("[ERROR] (long_name.cpp) a\n", record(log_level::ERROR, "a", "long_name.cpp"));
  // The first prefix, "[ERROR] (long_name.cpp) ", is 24 characters wide and "[INFO] (b.cpp) " is
  // 15, so 9 spaces bring the message to the same column. The shorter prefixes do not shrink the
  // stored width, so the WARN record is padded by 9 as well.
  const std::string padding(9, ' ');
  EXPECT_EQ("[INFO] (b.cpp) " + padding + "b\n", record(log_level::INFO, "b", "b.cpp"));
  EXPECT_EQ(std::string("[ERROR] (long_name.cpp) ").size(), loggingFormat.currentWidth);
  EXPECT_EQ("[WARN] (c.cpp) " + padding + "c\n", record(log_level::WARN, "c", "c.cpp"));
}

TEST_F(LoggingTest, FileNameShowsLastComponentUnlessFullNameIsSet) {
  loggingFormat.logOutputFormat = "${{FILE}}:${{LINE}}";
  EXPECT_EQ("c.cpp:9", record(log_level::INFO, "", "a/b/c.cpp", 9));
  EXPECT_EQ("plain.cpp:9", record(log_level::INFO, "", "plain.cpp", 9));
  loggingFormat.printFullFileName = true;
  EXPECT_EQ("a/b/c.cpp:9", record(log_level::INFO, "", "a/b/c.cpp", 9));
}

TEST_F(LoggingTest, TemplateExpansionCases) {
  // Text that does not open with a dollar sign and two braces is copied as it stands, even at the
  // very end of the layout.
  struct {
    std::string format;
    std::string expected;
  } cases[] = {
      {"$1 ${{STR}}", "$1 m"},
      {"${{STR}}${{STR}}", "mm"},
      {"${{RAW_STR}}", "m"},
      {"${x}", "${x}"},
      {"end$", "end$"},
      {"end${", "end${"},
      {"${{LOOK}} ${{LINE}}", "INFO 3"},  // only the first two characters choose the tag
      {"${{ER}}${{RC}}", "\x1b[91m\x1b[0m"},
      {"${{CNR}}|", "|"},
      {"${{B<}}|", "|"},  // an empty slot of the table
      {"${{STR}", "m"},   // single closing brace at the very end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    loggingFormat.logOutputFormat = c.format;
    EXPECT_EQ(c.expected, capture_stdout([] { log("m", log_level::INFO, "f.cpp", 3); }));
  }
}

TEST_F(LoggingTest, UnclosedTagReportsAndCutsTheLine) {
  // The tag lacks its second closing brace in the middle of the layout. What came before it is
  // kept, and everything from the tag on is dropped, the line feed included.
  loggingFormat.logOutputFormat = "A${{LOG_LEVEL}B ${{STR}}\n";
  std::string out;
  const std::string err = capture_stderr_of([&] { out = record(log_level::INFO, "m"); });
  EXPECT_EQ("A", out);
  EXPECT_EQ("Error processing tag, is not closed with two '}'!\n", err);
}

TEST_F(LoggingTest, TagPastTheTableIsReportedAndEmpty) {
  struct {
    std::string name;
  } cases[] = {{"A"}, {""}, {"zz"}};
  // One letter, no letter and a pair outside the table: each is reported and expands to nothing,
  // while the text around the tag survives.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    loggingFormat.logOutputFormat = "<${{" + c.name + "}}>";
    std::string out;
    const std::string err = capture_stderr_of([&] { out = record(log_level::INFO, "m"); });
    EXPECT_EQ("<>", out);
    EXPECT_EQ("Tag out of bounds", err);
  }
}

TEST_F(LoggingTest, TagTableHasEightySixSlots) {
  // The index is computed from the name alone, and both tags in the small table below keep these
  // places. Slots count from 0, so index 85 needs a table of 86.
  EXPECT_EQ(18u, tag_map::hash(tag{"YEAR", {}}));
  EXPECT_EQ(13u, tag_map::hash(tag{"RAW_STR", {}}));
  EXPECT_EQ(85u, tag_map::hash(tag{"FULL_TIME", {}}));
  const tag_map table{{"YEAR", {}}, {"FULL_TIME", {}}};
  EXPECT_EQ(86u, table.slots());
}

TEST_F(LoggingTest, TagCollisionIsReportedAndLaterWins) {
  std::string err = capture_stderr_of([] {
    // Both names begin with "YE", the two letters that pick the slot, so they compete for one
    // place. The message carries the name that was there first, and the lookup then runs the later
    // function.
    const tag_map table{{"YEAR", [](const tag_func_param&) { return std::string("1"); }},
                        {"YEXX", [](const tag_func_param&) { return std::string("2"); }}};
    const std::string file = "f";
    EXPECT_EQ("2", table["YE"].func(tag_func_param{log_level::INFO, file, "1", "", ""}));
  });
  EXPECT_EQ("Tag not empty! YEAR!!!\n", err);
}

TEST_F(LoggingTest, ClockTags) {
  loggingFormat.logOutputFormat =
      "${{YEAR}}|${{MONTH}}|${{DAY}}|${{HOUR}}|${{MINUTE}}|${{SECOND}}|${{ISO_YEAR}}|${{FULL_TIME}}";
  const std::string out = record(log_level::INFO, "");
  const std::string date = "[0-9]{4}-[0-9]{2}-[0-9]{2}";
  // After the year come five fields of two digits, then a complete date, then a date and clock
  // together.
  EXPECT_THAT(out, MatchesRegex("[0-9]{4}(\\|[0-9]{2}){5}\\|" + date + "\\|" + date + " " + CLOCK));

  loggingFormat.logOutputFormat = "${{MS}} ${{NS}}\n";
  const std::string first = record(log_level::INFO, "");
  const std::string second = record(log_level::INFO, "");
  // Splits the line at the space: milliseconds before it, nanoseconds after it. The conversion
  // stops at the line feed.
  const auto ms = [](const std::string& s) { return std::stoll(s.substr(0, s.find(' '))); };
  const auto ns = [](const std::string& s) { return std::stoll(s.substr(s.find(' ') + 1)); };
  // Two records can fall within one millisecond, so equal values are allowed here, whereas the
  // nanosecond count must move on between them.
  EXPECT_LE(ms(first), ms(second));
  EXPECT_LT(ns(first), ns(second));
  EXPECT_GT(ms(first), 1600000000000LL);
}

// The second argument is a minimum: zeros fill up short numbers, and 123 keeps its three digits
// where two are asked for.
TEST_F(LoggingTest, EnsureHasDigits) {
  EXPECT_EQ("01", ensureHasDigits(1, 2));
  EXPECT_EQ("00", ensureHasDigits(0, 2));
  EXPECT_EQ("123", ensureHasDigits(123, 2));
}

TEST_F(LoggingTest, ThreadNamesArePerThread) {
  loggingFormat.logOutputFormat = "${{THREAD_NAME}}\n";
  std::string other;
  // Joined at once, so the string is written before it is compared. The same check is repeated
  // after the main thread has a name, to show that new threads do not inherit it.
  std::thread([&] { other = record(log_level::INFO, ""); }).join();
  EXPECT_EQ("UNKNOWN\n", other);
  setThreadName("main");
  EXPECT_EQ("main\n", record(log_level::INFO, ""));
  std::thread([&] { other = record(log_level::INFO, ""); }).join();
  EXPECT_EQ("UNKNOWN\n", other);
}

TEST_F(LoggingTest, StreamPiecesBecomeOneRecordAtLineFeed) {
  const logger out{log_level::NONE, "f.cpp", 1};
  // Pieces without a line feed are held back, even after the capture has ended, and come out with
  // the next one that completes the line.
  EXPECT_EQ("", capture_stdout([&] { out << 'a' << 'b'; }));
  EXPECT_EQ("ab\n", capture_stdout([&] { out << "\n"; }));
  // Streamed text is never read as a format: the "%s" inside it is printed as it is.
  EXPECT_EQ("12 and 100%s\n", capture_stdout([&] { out << 12 << " and " << std::string("100%s") << "\n"; }));
}

TEST_F(LoggingTest, StreamRecordsUseTheLoggerLevelAndPosition) {
  loggingFormat.logOutputFormat = "[${{LOG_LEVEL}}] ${{FILE}}:${{LINE}} ${{STR}}\n";
  // Level, file and line belong to the logger and not to the place where something is streamed, so
  // each record it makes shows 77.
  const logger out{log_level::WARN, "x/y.cpp", 77};
  EXPECT_EQ("[WARN] y.cpp:77 line\n", capture_stdout([&] { out << "line\n"; }));
}

TEST_F(LoggingTest, ConcurrentRecordsAreWholeLines) {
  loggingFormat.logOutputFormat = "${{STR}}\n";
  const std::string out = capture_stdout([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < 50; ++i) log("thread %d record %d", log_level::INFO, "f.cpp", 1, t, i);
      });
    for (auto& thread : threads) thread.join();
  });
  const auto lines = test::split_lines(out);
  // Four threads with 50 records each. Two records mixed on one line would change the count or
  // break the pattern, while the order between threads is left open.
  ASSERT_EQ(200u, lines.size());
  for (const auto& line : lines) EXPECT_THAT(line, MatchesRegex("thread [0-9] record [0-9]+"));
}

}  // namespace
}  // namespace mox::logging
