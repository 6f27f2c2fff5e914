/*
 * Reads a whole input into one string and reports refused kinds, oversized content and failed
 * system calls as input_error through refuse(). read_input() runs check_kind() on the path before
 * opening it and again on the open descriptor, then reads to the end of file, holding the running
 * total to the limit.
 */
#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <mox/std/files.h>

#include "errors.h"

namespace mox::sr {
namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw input_error(input_name(path) + ": " + why);
}

// Refuses what is neither a regular file nor a FIFO (nor, on standard
// input, a terminal or a socket); the size of a regular file, or 0.
std::size_t check_kind(const std::string& path, const struct stat& status, std::size_t limit) {
  if (S_ISDIR(status.st_mode)) refuse(path, "cannot read: it is a directory");
  const bool stream =
      S_ISFIFO(status.st_mode) || (path == "-" && (S_ISSOCK(status.st_mode) || ::isatty(STDIN_FILENO) == 1));
  if (!S_ISREG(status.st_mode) && !stream)
    refuse(path, "cannot read: not a regular file, a FIFO or standard input (-)");
  // Only a regular file's size is used; for a stream the 0 passes the check below, and the read
  // loop enforces the limit.
  const auto size = S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) : 0;
  if (size > limit) refuse(path, "holds more than " + std::to_string(limit) + " bytes, the most mox-sr reads");
  return size;
}

}  // namespace

std::string input_name(const std::string& path) { return path == "-" ? "standard input" : path; }

std::string read_input(const std::string& path, std::size_t limit) {
  struct stat status {};
  const bool standard_input = path == "-";
  // A failed stat() is passed over here, since open() then fails too or fstat() checks the file.
  if (!standard_input && ::stat(path.c_str(), &status) == 0) (void)check_kind(path, status, limit);
  files::descriptor owned(standard_input ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const int fd = standard_input ? STDIN_FILENO : owned.get();
  if (fd < 0) refuse(path, std::string("cannot open: ") + std::strerror(errno));
  // Checks what was actually opened, as the path may have come to name something else since
  // stat(); for standard input this is the first check.
  if (::fstat(fd, &status) != 0) refuse(path, std::string("cannot read: ") + std::strerror(errno));
  std::string text;
  text.reserve(check_kind(path, status, limit));
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) refuse(path, std::string("cannot read: ") + std::strerror(errno));
    if (got == 0) return text;
    // Tested before appending, so text never exceeds the limit: with a limit of 10, 8 bytes held
    // and 3 more are refused, 2 more are kept.
    if (text.size() + static_cast<std::size_t>(got) > limit)
      refuse(path, "holds more than " + std::to_string(limit) + " bytes, the most mox-sr reads");
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace mox::sr
