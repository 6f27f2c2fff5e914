/*
 * Reports failed assertions, exceptions and aborts to the log together with a stack trace. Each
 * reporting function captures its frames first, logs its message and then hands the symbol texts
 * to printStacktrace(), which shortens and demangles them. Of the three, only b_abort() itself
 * ends the process.
 */
#include <mox/std/assert.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include <cxxabi.h>
#include <execinfo.h>

#include <mox/std/logging.h>

namespace mox {
namespace {

using logging::log_level;

// Deeper stacks are cut off here, losing the outermost callers.
constexpr int MAX_FRAMES = 50;

// The frames of the calling thread and their symbolic texts.
struct captured_trace {
  void* frames[MAX_FRAMES];
  int size;
  // backtrace_symbols() returns one allocated block holding the array and its texts, so a single
  // free() releases everything. It is null if that allocation failed, which printStacktrace()
  // accepts.
  std::unique_ptr<char*, decltype(&std::free)> symbols{nullptr, &std::free};
};

// Inlined into each reporting function, so that frame 0 is that function.
__attribute__((always_inline)) inline void capture(captured_trace& trace) {
  trace.size = backtrace(trace.frames, MAX_FRAMES);
  trace.symbols.reset(backtrace_symbols(trace.frames, trace.size));
}

void error_verbatim(const std::string& text) { logging::log_verbatim(text, log_level::ERROR, __FILE__, __LINE__); }

}  // namespace

// Turns "_Z3foov" into "foo()". A name that cannot be demangled, such as "main", comes back
// unchanged.
std::string demangle(const std::string& name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status),
                                                       &std::free);
  return status == 0 && readable ? std::string(readable.get()) : name;
}

std::string _macro_filename(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void printStacktrace(char** messages, int size, const char* path, int line) {
  if (messages == nullptr) return;
  // Frame 0 is the reporting function itself and is left out. Each further frame is indented by
  // one more tab.
  for (int i = 1; i < size; ++i) {
    std::string text(static_cast<std::size_t>(i - 1), '\t');
    if (i > 1) text += "\u2ba1";

    const std::string_view entry = messages[i];
    const auto open = entry.find('(');
    // Without a "(", open is npos and the whole entry is kept.
    text += entry.substr(0, open);

    std::string location;
    // The first shown frame is the reporting caller, whose exact source position was passed in;
    // the others only have a symbol.
    if (i == 1) {
      location.append("'").append(_macro_filename(path)).append(":").append(std::to_string(line)).append("'");
    } else if (open != std::string_view::npos) {
      // In "app(_Z3foov+0x1f) [0x55]" the symbol is "_Z3foov". For "app(+0x1f)" it is empty, and
      // no location is added.
      const auto plus = entry.find('+', open);
      const auto end = plus == std::string_view::npos ? entry.size() : plus;
      location = demangle(std::string(entry.substr(open + 1, end - open - 1)));
    }
    if (!location.empty()) text += " in " + location;
    error_verbatim(text);
  }
}

// Must not be inlined: the trace drops frame 0, which would then be the caller.
__attribute__((noinline)) void b_assert_failed(const char* expression, const char* msg, const char* path, int line) {
  captured_trace trace;
  capture(trace);
  const logging::exit_report_scope report;
  MOX_ERROR("The assertion '%s' has failed in file '%s:%d'", expression, path, line);
  if (msg != nullptr) error_verbatim(msg);
  MOX_ERROR("Stack Trace:");
  printStacktrace(trace.symbols.get(), trace.size, path, line);
  logging::flush();
}

__attribute__((noinline)) void b_throw(const char* what, const char* path, int line) {
  captured_trace trace;
  capture(trace);
  MOX_ERROR("An exception '%s' has occurred in file '%s:%d'", what, path, line);
  MOX_ERROR("Stack Trace:");
  printStacktrace(trace.symbols.get(), trace.size, path, line);
}

__attribute__((noinline)) void b_abort(const char* what, const char* path, int line) {
  captured_trace trace;
  capture(trace);
  const logging::exit_report_scope report;
  MOX_FATAL("----{ABORT}----");
  MOX_FATAL("\tWhat: %s", what);
  MOX_FATAL("\tcalled from %s:%d", path, line);
  printStacktrace(trace.symbols.get(), trace.size, path, line);
  logging::flush();
  // exit() does not unwind the stack, so the destructors of trace and report do not run; the log
  // is flushed explicitly before it.
  std::exit(1);
}

}  // namespace mox
