#ifndef MOX_STD_LOGGING_H
#define MOX_STD_LOGGING_H

// Levelled, coloured logging. A record is a printf-style message decorated by
// a line template whose placeholders ("${{" tag "}}") are filled from a fixed
// table of tags (clock fields, level, file, line, message). log_format is the
// run-time configuration; LogFileWriter appends records to dated log files.

#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace mox::logging {

enum class log_level : std::int32_t {
  NONE = 0,  // plain output: the message and a line feed, no decoration
  TRACE0 = 1,
  TRACE1 = 2,
  TRACE2 = 3,
  TRACE3 = 4,
  TRACE = 5,
  DEBUG = 6,
  INFO = 7,
  WARN = 8,
  ERROR = 9,
  FATAL = 10,
};

inline constexpr std::size_t LOG_LEVEL_COUNT = 11;

// The logging configuration; one global instance, `loggingFormat`.
struct log_format {
  std::string logOutputFormat =
      "\x1b[94m[${{TIME}}]${{RC}} ${{LF}}[${{LOG_LEVEL}}]${{RC}} \x1b[35m(${{FILE}}:${{LINE}})${{RC}} "
      "${{CNR}}${{STR}}${{RC}}\n";
  std::array<std::string, LOG_LEVEL_COUNT> levelNames = {"STDOUT", "TRACE0", "TRACE1", "TRACE2", "TRACE3", "TRACE",
                                                         "DEBUG",  "INFO",   "WARN",   "ERROR",  "FATAL"};
  std::array<std::string, LOG_LEVEL_COUNT> levelColors = {"\x1b[0m",  "\x1b[22;97m", "\x1b[97m",   "\x1b[97m",
                                                          "\x1b[97m", "\x1b[97m",    "\x1b[36m",   "\x1b[92m",
                                                          "\x1b[93m", "\x1b[91m",    "\x1b[97;41m"};
  bool printFullFileName = false;
  bool ensureAlignment = false;
  bool logToFile = false;
  bool logToConsole = true;
  std::string logFilePath;
  std::string logFileName = "${{ISO_YEAR}}";
  std::size_t logMaxFileSize = 10485760;
  // The alignment column; only ever grows.
  std::size_t currentWidth = 0;
  std::size_t currentRollover = 0;
  std::string lastFile;
};

extern log_format loggingFormat;

// Configuration setters. Each assigns one part of `loggingFormat` (while no
// record is being written) and takes effect from the next record.

// Replaces the whole configuration, counters and last file name included.
void setLogFormat(const log_format& format);
// The colour escape that the LF tag gives for records of `level`.
void setLogColor(log_level level, const std::string& newFormat);
// The name that the LOG_LEVEL tag gives for records of `level`.
void setLogName(log_level level, const std::string& newFormat);
// The line template of every record but NONE ones.
void setLogOutputFormat(const std::string& newFormat);
// Whether records are also appended, without colour escapes, to a log file;
// records of WARN and above are flushed to it at once.
void setLogToFile(bool shouldLogToFile);
// Whether records are written to standard output.
void setLogToConsole(bool shouldLogToConsole);
// The directory of log files; empty for the current directory.
void setLogPath(const std::string& path);
// The log file name, a line template: "${{ISO_YEAR}}" names files by date.
void setLogFileName(const std::string& fileName);
// The size in bytes above which the next record rolls over to a new file.
void setMaxFileSize(std::size_t fileSize);

// Keeps at most one log file open and appends lines to it.
class LogFileWriter {
 public:
  LogFileWriter() = default;
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;
  // Flushes and closes the open file.
  ~LogFileWriter();

  // writeLine()
  //
  // Appends `line` as it is (no line feed added, not flushed) to the file at
  // `path`, which is created when missing; the file open before is closed
  // first when it is another. A file that cannot be opened is reported with
  // its path on standard error and throws std::runtime_error("Unable to open
  // console filestream!\n"). A stream that failed at an earlier write is
  // reported on standard error and reset before it is written again.
  void writeLine(const std::string& path, const std::string& line);

  // Hands what is buffered for the open file, if any, to the system, so that
  // it survives the process dying. A failure stays in the stream's state and
  // is reported at the next write or at clear().
  void flush();

  // Flushes and closes the open file, if any; a failure is reported on
  // standard error.
  void clear();

 private:
  std::string m_path;
  std::unique_ptr<std::ofstream> output;  // null, or a stream that was opened
};

// The one writer of log records.
extern LogFileWriter writer;

// stripANSI()
//
// `str` without colour escapes: each ESC and everything after it up to and
// including the next 'm' (or the end) is dropped.
[[nodiscard]] std::string stripANSI(const std::string& str);

// What a tag function receives; built for every tag occurrence.
struct tag_func_param {
  log_level level;
  const std::string& file;
  std::string line;
  std::string raw_string;
  std::string formatted_string;
};

// A tag's name and the function that gives its text.
struct tag {
  std::string tag;
  std::function<std::string(const tag_func_param&)> func;
};

// The tag table: a directly indexed array, slot = hash of the first two
// characters of the name. Names are never compared.
class tag_map {
 public:
  // A table just large enough for the slots of `tags`, inserted in order.
  tag_map(std::initializer_list<tag> tags);
  tag_map(const tag_map& copy);
  tag_map& operator=(const tag_map&) = delete;
  ~tag_map();

  // hash()
  //
  // 3 * name[1] - name[0] - 100, characters as signed char (missing ones as
  // 0), the result taken as an unsigned slot index.
  [[nodiscard]] static std::size_t hash(const tag& t);

  // Puts `t` in its slot, growing the table when the slot lies past it; a
  // slot already taken is reported on standard error and `t` replaces it.
  void insert(const tag& t);

  // The tag in the slot of `name`; an empty tag (after a "Tag out of bounds"
  // notice on standard error) when the slot lies past the table.
  const tag& operator[](const std::string& name) const;

  // The number of slots, empty ones included.
  [[nodiscard]] std::size_t slots() const noexcept { return size; }

 private:
  tag* tags = nullptr;
  std::size_t size = 0;
};

// A character cursor over its own copy of a text.
class string_parser {
 public:
  explicit string_parser(std::string str) : _str(std::move(str)) {}

  // The next character (NUL at the end of the text), advancing past it.
  char next() { return _pos < _str.size() ? _str[_pos++] : (_pos++, '\0'); }
  // Whether characters are left.
  [[nodiscard]] bool has_next() const noexcept { return _pos < _str.size(); }

 private:
  std::string _str;
  std::size_t _pos = 0;
};

// The target of stream logging: `logger{level, __FILE__, __LINE__} << ...`.
struct logger {
  log_level level;
  const char* file;
  int line;
};

// log_internal()
//
// One record: printf expansion of `format` (one trailing line feed removed),
// then plain output for NONE, else the decorated line on standard output and
// in the log file when file logging is on. A log file that cannot be opened
// throws std::runtime_error out of the call, except in an exit report (see
// exit_report_scope).
void log_internal(const std::string& format, log_level level, const char* file, int line, va_list& args);

// The same record for a message that is already final text: it is never
// used as a printf format, so a '%' in it is printed as it stands.
void log_verbatim(const std::string& message, log_level level, const char* file, int line);

// exit_report_scope
//
// Marks the records that the calling thread writes while one is alive as a
// report on the way to ending the process: a log file that cannot be opened
// does not stop them. Its path is still named on standard error, the records
// go to standard error when the console is off, and the report's later
// records leave the file alone. Scopes nest: the report ends with the
// outermost one.
class exit_report_scope {
 public:
  exit_report_scope();
  exit_report_scope(const exit_report_scope&) = delete;
  exit_report_scope& operator=(const exit_report_scope&) = delete;
  ~exit_report_scope();
};

// applyCFormatting()
//
// `output` becomes the printf expansion of `format` with `args`, or `format`
// itself when the expansion fails.
void applyCFormatting(const std::string& format, std::string& output, va_list& args);

// applyFormatString()
//
// The record line for the message `str`: the line template with its tags
// filled in.
[[nodiscard]] std::string applyFormatString(const std::string& str, log_level level, const char* file, int line);

// parseString()
//
// Appends the rest of `parser`'s template to `out`, each "${{" name "}}"
// replaced by its tag's text for a record of the message `userStr` (nothing
// for a slot without a tag). With ensureAlignment the STR tag starts at the
// alignment column. A tag not closed by two '}' is reported on standard
// error and ends the expansion.
void parseString(string_parser& parser, std::string& out, const std::string& userStr, log_level level, const char* file,
                 int line);

// tagOpening()
//
// Called after a '$' was read: whether "{{" follows, which is then consumed.
// Otherwise the '$' and what was read after it are appended to `out`.
bool tagOpening(string_parser& parser, std::string& out);

// ensureHasDigits()
//
// `current` in decimal, with leading zeros up to `digits` characters.
[[nodiscard]] std::string ensureHasDigits(int current, int digits);

// filename()
//
// How the FILE tag shows `path`: in full with printFullFileName, else its
// last component as mox::_macro_filename() gives it.
[[nodiscard]] std::string filename(const std::string& path);

// log_stream_internal()
//
// Appends `str` to the calling thread's pending line for `logger`'s level;
// each line feed logs the pending text as one record.
void log_stream_internal(const std::string& str, const logger& logger);

// Names the calling thread for the THREAD_NAME tag.
void setThreadName(const std::string& name);

// Flushes standard error, standard output and then the open log file.
void flush();

// log()
//
// The printf-style entry for a C-string format, whose arguments the compiler
// checks when it is a literal; `file` and `line` are the caller's position.
// The argument list is closed on every way out, also when the record throws.
__attribute__((format(printf, 1, 5))) inline void log(const char* format, log_level level, const char* file, int line,
                                                      ...) {
  va_list args;
  va_start(args, line);
  try {
    log_internal(std::string(format), level, file, line, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

// A format held in a string (std::string, std::string_view and the like)
// rather than given as a literal.
template <typename T>
concept run_time_format = !std::is_convertible_v<const T&, const char*>;

// The same record for a run-time format. The compiler cannot check such a
// format, so its format warnings are off for the call that passes it on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <run_time_format T, typename... Args>
void log(const T& format, log_level level, const char* file, int line, Args... args) {
  log(std::string(format).c_str(), level, file, line, args...);
}
#pragma GCC diagnostic pop

// Streams `t` into `out`'s pending line, as text or through its operator<<;
// each line feed ends a record.
template <typename T>
const logger& operator<<(const logger& out, const T& t) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    log_stream_internal(std::string(std::string_view(t)), out);
  } else {
    std::ostringstream stream;
    stream << t;
    log_stream_internal(stream.str(), out);
  }
  return out;
}

}  // namespace mox::logging

#define MOX_TRACE(format, ...) \
  ::mox::logging::log(format, ::mox::logging::log_level::TRACE, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define MOX_DEBUG(format, ...) \
  ::mox::logging::log(format, ::mox::logging::log_level::DEBUG, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define MOX_INFO(format, ...) \
  ::mox::logging::log(format, ::mox::logging::log_level::INFO, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define MOX_WARN(format, ...) \
  ::mox::logging::log(format, ::mox::logging::log_level::WARN, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define MOX_ERROR(format, ...) \
  ::mox::logging::log(format, ::mox::logging::log_level::ERROR, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define MOX_FATAL(format, ...) \
  ::mox::logging::log(format, ::mox::logging::log_level::FATAL, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#endif
