#ifndef MOX_STD_FILES_H
#define MOX_STD_FILES_H

// Files that a reader never sees half-written: write_atomically() replaces a
// file whole through a temporary beside it, and writable_problem() tells,
// before long work, why such a write would fail.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace mox::files {

// Owns a file descriptor and closes it.
class descriptor {
 public:
  explicit descriptor(int fd) noexcept : fd(fd) {}
  ~descriptor();
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;

  // The descriptor; negative when the open it came from failed.
  [[nodiscard]] int get() const noexcept { return fd; }
  // Closes it now; false, with errno set, when that fails.
  bool close() noexcept;

 private:
  int fd;
};

// What a write does with a path that names something other than a regular
// file, a FIFO or a device: write into it in place, or refuse it.
enum class non_regular { WRITE_THROUGH, REFUSE };

// The file that `path` names once the symbolic links it ends in are
// followed: what a write replaces, keeping the links. A path that does not
// exist yet is its own target; a chain of more than 40 links throws
// std::system_error (ELOOP).
[[nodiscard]] std::filesystem::path link_target(const std::filesystem::path& path);

// write_atomically()
//
// Writes `bytes` to the file `path` names (link_target) so that a reader, and
// a crash at any moment, finds the old file or the new one, whole: through a
// temporary "<name>.tmp.<pid>.<n>" in the same folder, flushed to the disk,
// renamed over the file, then the folder flushed. A FIFO or a device is
// written through in place with WRITE_THROUGH and refused with REFUSE; a
// folder is always refused. Once the file is in place, temporaries of the
// same name that a process no longer running left behind (a killed writer's)
// are removed. Throws std::runtime_error (std::system_error where a system
// call failed) whose message names the file and the step that failed; the old
// file is then unchanged and no temporary stays.
void write_atomically(const std::filesystem::path& path, std::span<const std::byte> bytes,
                      non_regular others = non_regular::REFUSE);

// As above, for text.
void write_atomically(const std::filesystem::path& path, std::string_view text,
                      non_regular others = non_regular::REFUSE);

// writable_problem()
//
// Why write_atomically(path, ..., others) would fail for want of a place to
// write: its folder is missing, not a folder or not writable, or the path
// names a folder (or, with REFUSE, a FIFO or a device); empty when none of
// these holds. A file is made and removed in the folder to tell, since
// permissions do not stop the superuser where a read-only file system does.
[[nodiscard]] std::string writable_problem(const std::filesystem::path& path, non_regular others = non_regular::REFUSE);

// Whether the folder `folder` (which need not exist) could be made or written
// into by this process: empty when so, else why not. It tells as
// writable_problem() does, in the nearest folder that exists.
[[nodiscard]] std::string folder_problem(const std::filesystem::path& folder);

}  // namespace mox::files

#endif
