#include <mox/std/logging.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <mox/std/assert.h>

namespace mox::logging {

log_format loggingFormat;
LogFileWriter writer;

namespace {

const char* const STREAM_ERROR_NOTICE = "There has been an error in the logging file stream!\n";

// Records of different threads are expanded and written one at a time: the
// configuration, the alignment column and the file writer are shared.
std::mutex recordMutex;

thread_local std::optional<std::string> loggingThreadName;
thread_local std::unordered_map<log_level, std::string> loggingStreamLines;

// The exit report the calling thread is writing, if any.
struct exit_report {
  int depth = 0;  // live exit_report_scope objects
  // The log file could not be opened for one of its records: the rest only
  // go to the console or standard error.
  bool fileFailed = false;
};
thread_local exit_report exitReport;

std::tm localTime() {
  const std::time_t now = std::time(nullptr);
  std::tm broken{};
  localtime_r(&now, &broken);
  return broken;
}

std::string isoDate() {
  const std::tm t = localTime();
  return std::to_string(t.tm_year + 1900) + "-" + ensureHasDigits(t.tm_mon + 1, 2) + "-" +
         ensureHasDigits(t.tm_mday, 2);
}

std::string clockTime() {
  const std::tm t = localTime();
  return ensureHasDigits(t.tm_hour, 2) + ":" + ensureHasDigits(t.tm_min, 2) + ":" + ensureHasDigits(t.tm_sec, 2);
}

const std::string& levelText(const std::array<std::string, LOG_LEVEL_COUNT>& table, log_level level) {
  return table[static_cast<std::size_t>(level)];
}

std::unique_ptr<tag_map> tagMap = std::make_unique<tag_map>(std::initializer_list<tag>{
    {"YEAR", [](const tag_func_param&) { return std::to_string(localTime().tm_year + 1900); }},
    {"MONTH", [](const tag_func_param&) { return ensureHasDigits(localTime().tm_mon + 1, 2); }},
    {"DAY", [](const tag_func_param&) { return ensureHasDigits(localTime().tm_mday, 2); }},
    {"HOUR", [](const tag_func_param&) { return ensureHasDigits(localTime().tm_hour, 2); }},
    {"MINUTE", [](const tag_func_param&) { return ensureHasDigits(localTime().tm_min, 2); }},
    {"SECOND", [](const tag_func_param&) { return ensureHasDigits(localTime().tm_sec, 2); }},
    {"MS",
     [](const tag_func_param&) {
       const auto now = std::chrono::system_clock::now().time_since_epoch();
       return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
     }},
    {"NS",
     [](const tag_func_param&) {
       const auto now = std::chrono::system_clock::now().time_since_epoch();
       return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
     }},
    {"ISO_YEAR", [](const tag_func_param&) { return isoDate(); }},
    {"TIME", [](const tag_func_param&) { return clockTime(); }},
    {"FULL_TIME", [](const tag_func_param&) { return isoDate() + " " + clockTime(); }},
    {"LF", [](const tag_func_param& p) { return levelText(loggingFormat.levelColors, p.level); }},
    {"ER", [](const tag_func_param&) { return levelText(loggingFormat.levelColors, log_level::ERROR); }},
    {"CNR",
     [](const tag_func_param& p) {
       return p.level > log_level::WARN ? levelText(loggingFormat.levelColors, log_level::ERROR) : std::string();
     }},
    {"RC", [](const tag_func_param&) { return std::string("\x1b[0m"); }},
    {"LOG_LEVEL", [](const tag_func_param& p) { return levelText(loggingFormat.levelNames, p.level); }},
    {"THREAD_NAME", [](const tag_func_param&) { return loggingThreadName.value_or("UNKNOWN"); }},
    {"FILE", [](const tag_func_param& p) { return p.file; }},
    {"LINE", [](const tag_func_param& p) { return p.line; }},
    {"RAW_STR", [](const tag_func_param& p) { return p.raw_string; }},
    {"STR", [](const tag_func_param& p) { return p.formatted_string; }},
});

std::size_t slotOf(const std::string& name) {
  const auto at = [&name](std::size_t i) { return i < name.size() ? static_cast<signed char>(name[i]) : 0; };
  return static_cast<std::size_t>(3 * at(1) - at(0) - 100);
}

void removeTrailingLineFeed(std::string& text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
}

void writeStdout(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The path of the log file for a record. In the file name template the
// message tags yield the record's format text. A new name restarts the
// rollover count; a file already above the size limit moves the count on for
// the records after this one.
std::string logFilePathFor(const std::string& format, log_level level, const char* file, int line) {
  string_parser parser(loggingFormat.logFileName);
  std::string name;
  parseString(parser, name, format, level, file, line);

  std::string directory = loggingFormat.logFilePath;
  if (!directory.empty() && directory.back() != '/') directory += '/';

  if (name != loggingFormat.lastFile) {
    loggingFormat.currentRollover = 0;
    loggingFormat.lastFile = name;
  }
  std::string path = directory + name + "-" + std::to_string(loggingFormat.currentRollover) + ".log";

  std::error_code noSize;  // no file there yet
  const auto size = std::filesystem::file_size(path, noSize);
  if (!noSize && size > loggingFormat.logMaxFileSize) ++loggingFormat.currentRollover;
  return path;
}

// Appends a record's line to its log file. In an exit report a file that
// cannot be opened is passed over, so that the report goes on to its end.
void writeToFile(const std::string& expanded, const std::string& format, log_level level, const char* file, int line) {
  if (!exitReport.fileFailed) {
    try {
      writer.writeLine(logFilePathFor(format, level, file, line), stripANSI(expanded));
    } catch (const std::exception&) {
      // Outside an exit report the failure is the caller's to handle; in one
      // the writer has named the file on standard error already.
      if (exitReport.depth == 0) throw;
      exitReport.fileFailed = true;
    }
  }
  // The records that tell why a process died must not wait in a buffer that
  // is lost when it dies by a signal.
  if (level >= log_level::WARN) writer.flush();
}

// Writes a finished message: as it is for NONE, else as a record line on the
// console and in the log file. `format` is the text the message was expanded
// from, which the log file name's message tags give.
void emitRecord(const std::string& message, const std::string& format, log_level level, const char* file, int line) {
  std::lock_guard lock(recordMutex);
  if (level == log_level::NONE) {
    writeStdout(message);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return;
  }
  const std::string expanded = applyFormatString(message, level, file, line);
  if (loggingFormat.logToConsole) writeStdout(expanded);
  if (loggingFormat.logToFile) writeToFile(expanded, format, level, file, line);
  // An exit report that reaches neither the console nor a file still has to be seen.
  if (exitReport.fileFailed && !loggingFormat.logToConsole) {
    std::fwrite(expanded.data(), 1, expanded.size(), stderr);
  }
}

// Assigns one part of the configuration between records.
template <typename T>
void assignSetting(T& setting, const T& value) {
  std::lock_guard lock(recordMutex);
  setting = value;
}

}  // namespace

tag_map::tag_map(std::initializer_list<tag> initial) {
  std::size_t largest = 0;
  for (const auto& t : initial) largest = std::max(largest, hash(t));
  size = largest + 1;
  tags = new tag[size];
  for (const auto& t : initial) insert(t);
}

tag_map::tag_map(const tag_map& copy) : tags(new tag[copy.size]), size(copy.size) {
  std::copy(copy.tags, copy.tags + copy.size, tags);
}

tag_map::~tag_map() { delete[] tags; }

std::size_t tag_map::hash(const tag& t) { return slotOf(t.tag); }

void tag_map::insert(const tag& t) {
  const std::size_t slot = hash(t);
  if (slot >= size) {
    auto* grown = new tag[slot + 1];
    std::move(tags, tags + size, grown);
    delete[] tags;
    tags = grown;
    size = slot + 1;
  }
  if (!tags[slot].tag.empty()) std::cerr << "Tag not empty! " << tags[slot].tag << "!!!\n";
  tags[slot] = t;
}

const tag& tag_map::operator[](const std::string& name) const {
  static const tag empty{};
  const std::size_t slot = slotOf(name);
  if (slot >= size) {
    std::cerr << "Tag out of bounds";
    return empty;
  }
  return tags[slot];
}

std::string ensureHasDigits(int current, int digits) {
  std::string text = std::to_string(current);
  if (text.size() < static_cast<std::size_t>(digits)) text.insert(0, digits - text.size(), '0');
  return text;
}

std::string filename(const std::string& path) { return loggingFormat.printFullFileName ? path : _macro_filename(path); }

void applyCFormatting(const std::string& format, std::string& output, va_list& args) {
  va_list measure;
  va_copy(measure, args);
  const int needed = std::vsnprintf(nullptr, 0, format.c_str(), measure);
  va_end(measure);
  if (needed < 0) {
    // An encoding error: keep the caller's text rather than lose the record.
    output = format;
    return;
  }
  std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format.c_str(), args);
  output.assign(buffer.data(), static_cast<std::size_t>(needed));
}

bool tagOpening(string_parser& parser, std::string& out) {
  out += '$';
  if (!parser.has_next()) return false;
  const char first = parser.next();
  if (first != '{') {
    out += first;
    return false;
  }
  if (!parser.has_next()) {
    out += first;
    return false;
  }
  const char second = parser.next();
  if (second != '{') {
    out += first;
    out += second;
    return false;
  }
  out.pop_back();
  return true;
}

void parseString(string_parser& parser, std::string& out, const std::string& userStr, log_level level, const char* file,
                 int line) {
  const std::string displayFile = filename(file);
  const tag_func_param param{level, displayFile, std::to_string(line), userStr, userStr};
  while (parser.has_next()) {
    const char c = parser.next();
    if (c != '$') {
      out += c;
      continue;
    }
    if (!tagOpening(parser, out)) continue;

    std::string name;
    while (parser.has_next()) {
      const char n = parser.next();
      if (n == '}') break;
      name += n;
    }
    std::optional<char> trailing;
    if (parser.has_next()) {
      const char close = parser.next();
      if (close != '}') {
        if (parser.has_next()) {
          std::cerr << "Error processing tag, is not closed with two '}'!\n";
          return;
        }
        trailing = close;
      }
    }

    if (loggingFormat.ensureAlignment && name == "STR") {
      loggingFormat.currentWidth = std::max(loggingFormat.currentWidth, out.size());
      out.resize(loggingFormat.currentWidth, ' ');
    }
    const tag& found = (*tagMap)[name];
    if (found.func) out += found.func(param);
    if (trailing) out += *trailing;
  }
}

std::string applyFormatString(const std::string& str, log_level level, const char* file, int line) {
  string_parser parser(loggingFormat.logOutputFormat);
  std::string out;
  parseString(parser, out, str, level, file, line);
  return out;
}

void log_internal(const std::string& format, log_level level, const char* file, int line, va_list& args) {
  std::string formatCopy = format;
  removeTrailingLineFeed(formatCopy);
  std::string message;
  applyCFormatting(formatCopy, message, args);
  emitRecord(message, formatCopy, level, file, line);
}

void log_verbatim(const std::string& message, log_level level, const char* file, int line) {
  std::string text = message;
  removeTrailingLineFeed(text);
  emitRecord(text, text, level, file, line);
}

void log_stream_internal(const std::string& str, const logger& logger) {
  std::string& buffer = loggingStreamLines[logger.level];
  buffer += str;
  for (const char c : str) {
    if (c != '\n') continue;
    log_verbatim(buffer, logger.level, logger.file, logger.line);
    buffer.clear();
  }
}

void setThreadName(const std::string& name) { loggingThreadName = name; }

exit_report_scope::exit_report_scope() { ++exitReport.depth; }

exit_report_scope::~exit_report_scope() {
  if (--exitReport.depth == 0) exitReport.fileFailed = false;
}

void setLogFormat(const log_format& format) { assignSetting(loggingFormat, format); }

void setLogColor(log_level level, const std::string& newFormat) {
  assignSetting(loggingFormat.levelColors[static_cast<std::size_t>(level)], newFormat);
}

void setLogName(log_level level, const std::string& newFormat) {
  assignSetting(loggingFormat.levelNames[static_cast<std::size_t>(level)], newFormat);
}

void setLogOutputFormat(const std::string& newFormat) { assignSetting(loggingFormat.logOutputFormat, newFormat); }
void setLogToFile(bool shouldLogToFile) { assignSetting(loggingFormat.logToFile, shouldLogToFile); }
void setLogToConsole(bool shouldLogToConsole) { assignSetting(loggingFormat.logToConsole, shouldLogToConsole); }
void setLogPath(const std::string& path) { assignSetting(loggingFormat.logFilePath, path); }
void setLogFileName(const std::string& fileName) { assignSetting(loggingFormat.logFileName, fileName); }
void setMaxFileSize(std::size_t fileSize) { assignSetting(loggingFormat.logMaxFileSize, fileSize); }

LogFileWriter::~LogFileWriter() { clear(); }

void LogFileWriter::writeLine(const std::string& path, const std::string& line) {
  if (!output || !output->is_open() || path != m_path) {
    clear();
    output.reset();
    m_path.clear();
    auto opened = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::app);
    if (!opened->good()) {
      std::cerr << "Unable to open the log file '" << path << "'\n";
      throw std::runtime_error("Unable to open console filestream!\n");
    }
    output = std::move(opened);
    m_path = path;
  }
  if (!output->good()) {
    std::cerr << STREAM_ERROR_NOTICE;
    output->clear();
  }
  output->write(line.data(), static_cast<std::streamsize>(line.size()));
}

void LogFileWriter::flush() {
  if (output && output->is_open()) output->flush();
}

void LogFileWriter::clear() {
  if (!output || !output->is_open()) return;
  output->flush();
  output->close();
  // Streams report failures by state, not by exceptions: a write that failed
  // and was not reported yet, or the final flush, shows here.
  if (output->fail()) std::cerr << STREAM_ERROR_NOTICE;
}

std::string stripANSI(const std::string& str) {
  std::string out;
  out.reserve(str.size());
  bool inEscape = false;
  for (const char c : str) {
    if (c == '\x1b') {
      inEscape = true;
    } else if (!inEscape) {
      out += c;
    } else if (c == 'm') {
      inEscape = false;
    }
  }
  return out;
}

void flush() {
  std::fflush(stderr);
  std::fflush(stdout);
  std::cerr.flush();
  std::cout.flush();
  std::lock_guard lock(recordMutex);
  writer.flush();
}

}  // namespace mox::logging
