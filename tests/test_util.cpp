/*
 * Splits captured output into lines and captures log records in a fixed format, so that tests can
 * compare them.
 */
#include "test_util.h"

#include <mox/std/logging.h>

namespace mox::test {

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (const char c : text) {
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  // Keeps a last line that lacks its newline; "a\n" still gives one line, and empty lines in
  // between are kept.
  if (!current.empty()) lines.push_back(current);
  return lines;
}

std::string capture_log(const std::function<void()>& f) {
  const logging::log_format saved = logging::loggingFormat;
  logging::loggingFormat.logOutputFormat = "[${{LOG_LEVEL}}] ${{STR}}\n";
  testing::internal::CaptureStdout();
  f();
  std::string captured = testing::internal::GetCapturedStdout();
  logging::loggingFormat = saved;
  return captured;
}

}  // namespace mox::test
