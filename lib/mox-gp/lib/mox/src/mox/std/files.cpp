/*
 * Replaces file contents atomically and tells in advance whether a file or folder could be
 * written. A write follows links to the real target, fills a temporary beside it, flushes that and
 * renames it over the target, so a reader opening the name finds either the old or the new
 * content. Targets that are neither regular files nor folders are refused or written in place, as
 * the caller chooses. The writing functions throw on failure, while the checking ones return the
 * reason as text, empty if they found no problem.
 */
#include <mox/std/files.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace mox::files {
namespace {

namespace fs = std::filesystem;

// Ends the walk when links form a loop: 40 links are followed, and a 41st fails with ELOOP.
constexpr int MAX_LINKS = 40;

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// On failure errno is left for the caller to report. Empty input succeeds without a write.
bool write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    // A write may accept only part of the data: if 4 of 10 bytes were taken, the next round offers
    // the remaining 6.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

// A bare name such as "a.txt" has an empty parent path, which cannot be opened as a folder, hence
// ".".
fs::path folder_of(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : fs::path("."); }

// A temporary's name: the process id tells writers apart, the counter the
// writes of one process.
fs::path temporary_name(const fs::path& path) {
  // Shared by all targets and threads of the process. The first two writes of "cfg" by process 812
  // could use "cfg.tmp.812.0" and "cfg.tmp.812.1". The name stays in the target's folder because a
  // rename cannot cross file systems.
  static std::atomic<std::uint64_t> writes = 0;
  fs::path name = path;
  name += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(writes.fetch_add(1));
  return name;
}

// The process id of a temporary "<name>.tmp.<pid>.<n>" of `name`, or 0 for
// any other file name.
pid_t writer_of(std::string_view file, std::string_view name) {
  // For the name "cfg", "cfg.tmp.812.3" gives 812, while "cfg.tmp.812" and "cfg.tmp.812.3x" give
  // 0. Being strict matters because the caller deletes what matches.
  const std::string prefix = std::string(name) + ".tmp.";
  if (!file.starts_with(prefix)) return 0;
  file.remove_prefix(prefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(file.data(), file.data() + file.size(), pid);
  if (error != std::errc() || pid <= 0 || end == file.data() + file.size() || *end != '.') return 0;
  std::uint64_t count = 0;
  const auto [last, count_error] = std::from_chars(end + 1, file.data() + file.size(), count);
  return count_error == std::errc() && last == file.data() + file.size() ? pid : 0;
}

// Removes the temporaries of `target` whose writers no longer run.
void remove_stale_temporaries(const fs::path& target) {
  // Cleaning up is best effort: errors end the scan or are ignored, as the write itself has
  // already succeeded.
  std::error_code error;
  const std::string name = target.filename().string();
  for (fs::directory_iterator entry(folder_of(target), error), end; !error && entry != end; entry.increment(error)) {
    const pid_t writer = writer_of(entry->path().filename().string(), name);
    // Signal 0 sends nothing and only tests for the process. Only ESRCH proves it gone; EPERM
    // means it exists under another user. This process's own temporaries are kept, since another
    // thread may be writing one.
    if (writer != 0 && writer != ::getpid() && ::kill(writer, 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      fs::remove(entry->path(), ignored);
    }
  }
}

// For targets such as devices or pipes, which a rename would replace by a regular file. There is
// no O_CREAT, so a target that has vanished meanwhile is an error.
void write_through(const fs::path& target, std::span<const std::byte> bytes) {
  descriptor file(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
  if (file.get() < 0) fail(errno, "cannot open " + quoted(target));
  if (!write_all(file.get(), bytes)) fail(errno, "cannot write " + quoted(target));
  if (!file.close()) fail(errno, "cannot close " + quoted(target));
}

// Why no file can be made in the folder `folder`, or empty. Permissions do
// not stop the superuser, while a read-only or virtual file system does:
// only making a file tells.
std::string creation_problem(const fs::path& folder) {
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return "the folder " + quoted(folder) + " cannot be written: " + std::strerror(errno);
  // O_EXCL guarantees that the probe is newly made, so the unlink below cannot remove somebody
  // else's file.
  const fs::path probe = temporary_name(folder / ".probe");
  const descriptor file(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (file.get() < 0) return "the folder " + quoted(folder) + " cannot be written: " + std::strerror(errno);
  ::unlink(probe.c_str());
  return {};
}

}  // namespace

descriptor::~descriptor() {
  if (fd >= 0) ::close(fd);
}

// The number is given up before closing, even if that fails, so the destructor cannot close it
// again after another open has reused it.
bool descriptor::close() noexcept { return ::close(std::exchange(fd, -1)) == 0; }

fs::path link_target(const fs::path& path) {
  fs::path at = path;
  for (int links = 0;; ++links) {
    struct stat status {};
    // A path that does not exist is returned as it is, so a dangling link leads to the file it
    // would create.
    if (::lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return at;
    if (links == MAX_LINKS) fail(ELOOP, "cannot follow " + quoted(path));
    const fs::path next = fs::read_symlink(at);
    // A relative link counts from the folder holding it: "/a/cur" pointing to "v2/x" leads to
    // "/a/v2/x".
    at = next.is_absolute() ? next : folder_of(at) / next;
  }
}

void write_atomically(const fs::path& path, std::span<const std::byte> bytes, non_regular others) {
  const fs::path target = link_target(path);
  // If stat() fails, as for a target not made yet, the code goes on to create the file.
  if (struct stat status{}; ::stat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    if (S_ISDIR(status.st_mode)) throw std::runtime_error("cannot write " + quoted(path) + ": it is a folder");
    if (others == non_regular::REFUSE)
      throw std::runtime_error("cannot replace " + quoted(path) + ": it is not a regular file");
    write_through(target, bytes);
    return;
  }
  fs::path temporary = temporary_name(target);
  int fd;
  // A process that earlier had the same id may have left this name behind; the counter moves on
  // until a name is free.
  while ((fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)) < 0 && errno == EEXIST)
    temporary = temporary_name(target);
  if (fd < 0) fail(errno, "cannot create " + quoted(temporary));
  descriptor file(fd);
  const auto undo = [&](const std::string& what) {
    // Saved first because unlink() can overwrite errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    fail(error, what);
  };
  if (!write_all(file.get(), bytes)) undo("cannot write " + quoted(temporary));
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (::fsync(file.get()) != 0) undo("cannot flush " + quoted(temporary));
  if (!file.close()) undo("cannot close " + quoted(temporary));
  if (::rename(temporary.c_str(), target.c_str()) != 0) undo("cannot rename " + quoted(temporary));

  // Flushing the folder makes the rename durable.
  descriptor folder(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new content is already in place here, so this exception does not mean that the old file
  // survived.
  if (folder.get() < 0 || ::fsync(folder.get()) != 0)
    fail(errno, quoted(path) + " is written, but its folder cannot be flushed");
  remove_stale_temporaries(target);
}

void write_atomically(const fs::path& path, std::string_view text, non_regular others) {
  write_atomically(path, std::as_bytes(std::span(text.data(), text.size())), others);
}

std::string writable_problem(const fs::path& path, non_regular others) {
  fs::path target;
  try {
    target = link_target(path);
  } catch (const std::exception& e) {
    return e.what();
  }
  // The permissions of an existing regular file are not checked: it is replaced through its
  // folder, so the folder's decide.
  if (struct stat status{}; ::stat(target.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return "it is a folder";
    if (!S_ISREG(status.st_mode)) {
      if (others == non_regular::REFUSE) return "it is not a regular file";
      // Such a target is written in place, so its own permission counts.
      return ::access(target.c_str(), W_OK) == 0 ? "" : std::string("cannot be written: ") + std::strerror(errno);
    }
  }
  const fs::path folder = folder_of(target);
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return "the folder " + quoted(folder) + " does not exist";
  if (!S_ISDIR(status.st_mode)) return quoted(folder) + " is not a folder";
  return creation_problem(folder);
}

std::string folder_problem(const fs::path& folder) {
  // Made absolute so that the walk upwards also passes the folders above a relative path.
  fs::path at = fs::absolute(folder);
  while (true) {
    struct stat status {};
    if (::stat(at.c_str(), &status) == 0) {
      if (!S_ISDIR(status.st_mode)) return quoted(at) + " is not a folder";
      return creation_problem(at);
    }
    // Both errors mean looking one level higher. If only "/data" exists, "/data/a/b" ends up
    // testing "/data"; if "/data/a" is a file, the walk stops there and reports it.
    if (errno != ENOENT && errno != ENOTDIR) return "cannot look at " + quoted(at) + ": " + std::strerror(errno);
    // The root is its own parent, so without this stop the loop would not end.
    if (!at.has_relative_path()) return "no folder of " + quoted(folder) + " exists";
    at = at.parent_path();
  }
}

}  // namespace mox::files
