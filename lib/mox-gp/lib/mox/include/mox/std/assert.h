#ifndef MOX_STD_ASSERT_H
#define MOX_STD_ASSERT_H

// Reports of failed assertions, exceptions about to be thrown and fatal
// aborts, each followed by a symbolic stack trace of the calling thread.

#include <cstdlib>
#include <string>

#include <mox/std/utility.h>

namespace mox {

// b_assert_failed()
//
// Reports that `expression` was false at path:line (with `msg` when it is not
// null) and the stack trace, then flushes the console and the log file;
// returns to the caller. A log file that cannot be opened does not stop the
// report (see logging::exit_report_scope).
void b_assert_failed(const char* expression, const char* msg, const char* path, int line);

// Reports an exception that the caller is about to throw; returns.
void b_throw(const char* what, const char* path, int line);

// Reports `what` with the stack trace, flushes the console and the log file
// and ends the process with status 1, also when the log file cannot be
// opened (see logging::exit_report_scope).
[[noreturn]] void b_abort(const char* what, const char* path, int line);

// Logs frames 1 to size - 1 of a captured trace; frame 1 is shown as the
// reporting site path:line. Nothing when `messages` is null.
void printStacktrace(char** messages, int size, const char* path, int line);

// The last '/'-separated component of `path`: all of it without a '/', empty
// when it ends in one. Also what the FILE tag of a log record shows.
[[nodiscard]] std::string _macro_filename(const std::string& path);

}  // namespace mox

// Reports and exits with status 1 when `condition` is false. An explanation
// can be joined to the condition: MOX_ASSERT(n > 0 && "n must be positive").
#define MOX_ASSERT(condition)                                          \
  do {                                                                 \
    if (!(condition)) {                                                \
      ::mox::b_assert_failed(#condition, nullptr, __FILE__, __LINE__); \
      std::exit(1);                                                    \
    }                                                                  \
  } while (false)

#define MOX_ABORT(what) ::mox::b_abort(what, __FILE__, __LINE__)

#endif
