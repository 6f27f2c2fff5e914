/*
 * Checks the text reported for failed assertions, exceptions and aborts, the stack trace under it,
 * and the helpers that demangle names and shorten paths. The reporting functions are called
 * directly and their output captured, while the aborting function and the macros end the process
 * and are checked by exit status and report. Real traces vary between builds, so those tests match
 * patterns; one test feeds printStacktrace made-up frames to fix the exact layout.
 */
#include <mox/std/assert.h>

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mox/std/logging.h>

#include "test_util.h"

namespace mox {
namespace {

using logging::loggingFormat;

class AssertTest : public testing::Test {
 protected:
  // A format without time or source location makes whole lines comparable. It is global, so
  // TearDown must restore it for the tests that follow.
  void SetUp() override {
    saved = loggingFormat;
    loggingFormat.logOutputFormat = "[${{LOG_LEVEL}}] ${{STR}}\n";
  }
  void TearDown() override { loggingFormat = saved; }

  logging::log_format saved;
};

TEST_F(AssertTest, FailedAssertionReportWithMessageAndFrames) {
  // The message holds percent signs to show that it is logged as text and not used as a format
  // string.
  const auto lines = test::split_lines(
      test::capture_stdout([] { b_assert_failed("x == 1", "100% sure %s", "some/dir/site.cpp", 12); }));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ("[ERROR] The assertion 'x == 1' has failed in file 'some/dir/site.cpp:12'", lines[0]);
  EXPECT_EQ("[ERROR] 100% sure %s", lines[1]);
  EXPECT_EQ("[ERROR] Stack Trace:", lines[2]);
  // Frame 1 is the failing site, named by the reported file and line.
  EXPECT_THAT(lines[3], testing::MatchesRegex(R"(\[ERROR\] [^(]+ in 'site\.cpp:12')"));
  // Deeper frames are indented one tab more each and marked.
  EXPECT_EQ(0u, lines[4].find("[ERROR] \t\u2ba1")) << lines[4];
  // The depth of a real trace is not fixed, so a third frame is checked if there is one.
  if (lines.size() > 5) {
    EXPECT_EQ(0u, lines[5].find("[ERROR] \t\t\u2ba1")) << lines[5];
  }
}

TEST_F(AssertTest, FailedAssertionWithoutMessage) {
  const auto lines = test::split_lines(test::capture_stdout([] { b_assert_failed("ok", nullptr, "a.cpp", 3); }));
  ASSERT_GE(lines.size(), 3u);
  // A null message leaves out its line, so the heading moves up from index 2 to index 1.
  EXPECT_EQ("[ERROR] Stack Trace:", lines[1]);
}

TEST_F(AssertTest, ThrowReport) {
  const auto lines = test::split_lines(test::capture_stdout([] { b_throw("bad thing", "x/y.cpp", 5); }));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ("[ERROR] An exception 'bad thing' has occurred in file 'x/y.cpp:5'", lines[0]);
  EXPECT_EQ("[ERROR] Stack Trace:", lines[1]);
  EXPECT_THAT(lines[2], testing::MatchesRegex(R"(\[ERROR\] .+ in 'y\.cpp:5')"));
}

TEST_F(AssertTest, FrameNamesAreDemangled) {
  const std::string out = test::capture_stdout([] { b_throw("x", "f.cpp", 1); });
  // The test body runs inside a gtest method whose demangled name is readable.
  EXPECT_NE(std::string::npos, out.find("testing::")) << out;
}

TEST_F(AssertTest, NullTraceLogsNothing) {
  // The size of 5 must not lead to a read through the null pointer.
  EXPECT_EQ("", test::capture_stdout([] { printStacktrace(nullptr, 5, "f.cpp", 1); }));
}

TEST_F(AssertTest, TraceLinesAreVerbatim) {
  char first[] = "ignored";
  char site[] = "/bin/prog(main+0x10) [0x1]";
  char deeper[] = "/lib/libc.so(%s%n+0x20) [0x2]";
  char bare[] = "no-parenthesis";
  char* messages[] = {first, site, deeper, bare};
  // Entry 0 is skipped, so four entries give three lines. The site keeps the part before its
  // parenthesis and gets the given file and line. The deeper frame shows the name between "(" and
  // "+", percent signs intact, and an entry with no parenthesis is printed whole.
  const auto lines = test::split_lines(test::capture_stdout([&] { printStacktrace(messages, 4, "d/f.cpp", 8); }));
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("[ERROR] /bin/prog in 'f.cpp:8'", lines[0]);
  EXPECT_EQ("[ERROR] \t\u2ba1/lib/libc.so in %s%n", lines[1]);
  EXPECT_EQ("[ERROR] \t\t\u2ba1no-parenthesis", lines[2]);
}

TEST_F(AssertTest, AbortReportsAndExitsWithOne) {
  EXPECT_REPORT_EXIT(
      b_abort("it broke", "src/where.cpp", 77),
      "----\\{ABORT\\}----.*\n.*\tWhat: it broke.*\n.*\tcalled from src/where.cpp:77.*\n.* in 'where.cpp:77'");
}

TEST_F(AssertTest, AssertMacroReportsConditionTextAndExitsWithOne) {
  const int value = 2;
  // A string literal is true in a condition, so joining it with && adds an explanation to the
  // reported text without changing the outcome.
  EXPECT_REPORT_EXIT(
      MOX_ASSERT(value == 1 && "value must be one"),
      "The assertion 'value == 1 && \"value must be one\"' has failed in file '.*assert_test.cpp:[0-9]+'");
}

TEST_F(AssertTest, AbortMacroPassesTheCallSite) {
  // The pattern allows a directory prefix and any line number, so moving this test does not break
  // it.
  EXPECT_REPORT_EXIT(MOX_ABORT("macro"), "What: macro.*\n.*called from .*assert_test.cpp:[0-9]+");
}

TEST(DemangleTest, ReadableNamesAndFallback) {
  EXPECT_EQ("float", demangle(typeid(float).name()));
  EXPECT_EQ("mox::logging::logger", demangle(typeid(logging::logger).name()));
  // Text that cannot be demangled comes back unchanged.
  EXPECT_EQ("not a symbol", demangle("not a symbol"));
  EXPECT_EQ("float", type_string<float>());
  EXPECT_EQ("f", type_string_raw<float>());
}

TEST(MacroFilenameTest, LastComponent) {
  EXPECT_EQ("c.cpp", _macro_filename("a/b/c.cpp"));
  EXPECT_EQ("c.cpp", _macro_filename("c.cpp"));
  EXPECT_EQ("", _macro_filename("a/"));
}

TEST(MacroFilenameTest, LogRecordsShowTheSameComponent) {
  struct {
    std::string path;
    std::string expected;
  } cases[] = {{"a/b/c.cpp", "c.cpp"}, {"c.cpp", "c.cpp"}, {"/root.cpp", "root.cpp"},
               {"a//b", "b"},          {"a/", ""},         {"", ""}};
  // The comparison below holds for short file names, so the test stops here if full names are
  // switched on.
  ASSERT_FALSE(loggingFormat.printFullFileName);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.expected, _macro_filename(c.path));
    EXPECT_EQ(c.expected, logging::filename(c.path));
  }
}

}  // namespace
}  // namespace mox
