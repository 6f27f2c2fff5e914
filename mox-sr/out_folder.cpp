/*
 * Fills an output folder in two stages, so that a run that fails before commit() leaves the
 * earlier results as they were. The constructor checks the destination with problem(), makes sure
 * it carries a mark and opens a staging folder named after the process. write(), and programs
 * given path(), fill that folder. commit() then copies the staged files into the destination
 * between two rewritings of the mark, and the destructor drops the staging folder if commit() did
 * not finish.
 */
#include "out_folder.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <mox/std/files.h>

#include "text.h"

namespace mox::sr {
namespace {

namespace fs = std::filesystem;

constexpr const char* MARK = ".mox-sr";
// marked_files() compares a mark's first line with this text exactly, so rewording it would turn
// every folder marked so far into an unmarked one.
constexpr std::string_view MARK_TITLE = "mox-sr output folder: the files that mox-sr wrote here, one a line";
constexpr std::string_view STAGING_PREFIX = ".mox-sr-staging.";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The files that the mark of `folder` lists; none without a mark.
std::optional<std::vector<std::string>> marked_files(const fs::path& folder) {
  std::ifstream in(folder / MARK);
  std::string line;
  if (!in || !std::getline(in, line) || line != MARK_TITLE) return std::nullopt;
  std::vector<std::string> names;
  // Plain names alone: a mark names nothing outside its folder.
  while (std::getline(in, line))
    if (!line.empty() && line != "." && line != ".." && line.find('/') == std::string::npos) names.push_back(line);
  // An empty list still means a marked folder: problem() asks only whether there is a list, not
  // whether it names anything.
  return names;
}

void write_mark(const fs::path& folder, const std::vector<std::string>& names) {
  std::string text(MARK_TITLE);
  text += '\n';
  for (const auto& name : names) text += name + '\n';
  files::write_atomically(folder / MARK, text);
}

// A folder that a mox-sr fit wrote before folders were marked: its run.json
// starts as such a fit wrote it.
bool written_unmarked(const fs::path& folder) {
  constexpr std::string_view START = "{\n  \"program\": \"mox-sr fit\",\n";
  std::ifstream in(folder / "run.json", std::ios::binary);
  std::string start(START.size(), '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  // A missing or shorter run.json makes the read fail, which sets the stream's fail state and
  // gives false here.
  return in && start == START;
}

// The process that staged into the folder `name` of mox-sr's own naming, or 0.
pid_t stager_of(const std::string& name) {
  if (!name.starts_with(STAGING_PREFIX)) return 0;
  pid_t pid = 0;
  const char* end = name.data() + name.size();
  const auto [last, error] = std::from_chars(name.data() + STAGING_PREFIX.size(), end, pid);
  // The digits must reach the end of the name: ".mox-sr-staging.412" gives 412, but
  // ".mox-sr-staging.412x" stops at the x and gives 0.
  return error == std::errc() && last == end ? pid : 0;
}

// Works on the path's text: in /home, "a/../out/" becomes "/home/out/" and then "/home/out". The
// root has no relative part and stays "/".
fs::path normal_folder(const fs::path& folder) {
  fs::path path = fs::absolute(folder).lexically_normal();
  // "out/" names the folder out.
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

}  // namespace

std::string output_folder::problem(const fs::path& folder) {
  if (std::string problem = files::folder_problem(folder); !problem.empty()) return problem;
  const fs::path path = normal_folder(folder);
  std::error_code error;
  if (!fs::exists(path, error)) return {};
  if (!fs::is_directory(path, error)) return "exists and is not a folder";
  if (marked_files(path) || written_unmarked(path)) return {};
  std::vector<std::string> names;
  for (fs::directory_iterator entry(path, error), end; !error && entry != end; entry.increment(error))
    names.push_back(entry->path().filename().string());
  // Tells a listing that failed from an empty folder, since both can leave `names` empty.
  if (error) return "cannot list the folder: " + error.message();
  if (names.empty()) return {};
  std::sort(names.begin(), names.end());
  return "the folder holds files that mox-sr did not write (" + listed(names) +
         "), which it would not touch: give a new or empty folder, or one that mox-sr wrote before";
}

output_folder::output_folder(const fs::path& destination) : destination(normal_folder(destination)) {
  // The parameter hides the member of the same name, so this-> is what selects the normalized path
  // here and below.
  if (const std::string why = problem(this->destination); !why.empty())
    throw std::runtime_error("--out " + this->destination.string() + ": " + why);
  fs::create_directories(this->destination);
  // The mark comes before the staging folder: a run killed while staging would otherwise leave an
  // unmarked folder with something in it, which problem() refuses. A folder accepted for its
  // run.json alone starts with an empty list, so commit() removes none of its older files.
  if (const auto listed = marked_files(this->destination))
    previous = *listed;
  else
    write_mark(this->destination, {});
  staging = this->destination / (std::string(STAGING_PREFIX) + std::to_string(::getpid()));
  // Process numbers are reused, so a killed run may have left a folder of this very name.
  fs::remove_all(staging);
  fs::create_directory(staging);
}

output_folder::~output_folder() {
  if (committed) return;
  std::error_code ignored;
  // The form with an error code does not throw for a file system error, which would end the
  // program if it left a destructor.
  fs::remove_all(staging, ignored);
}

void output_folder::write(const std::string& name, std::string_view content) const {
  std::ofstream out(staging / name, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes what is still buffered, so a full disk may show only now; the stream is tested
  // after it for that reason.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + (staging / name).string());
}

// With a and b listed before and b and c staged, the mark first lists a, b and c; b and c are put
// in place, a is removed, and the mark ends as b and c.
void output_folder::commit() {
  std::vector<std::string> staged;
  for (const auto& entry : fs::directory_iterator(staging)) staged.push_back(entry.path().filename().string());
  std::sort(staged.begin(), staged.end());
  // Listed first, so that a stop halfway leaves every file of mox-sr's named.
  std::vector<std::string> listed = previous;
  for (const auto& name : staged)
    if (std::find(listed.begin(), listed.end(), name) == listed.end()) listed.push_back(name);
  write_mark(destination, listed);
  for (const auto& name : staged) files::write_atomically(destination / name, read_text(staging / name));
  for (const auto& name : previous)
    if (std::find(staged.begin(), staged.end(), name) == staged.end()) {
      std::error_code ignored;
      fs::remove(destination / name, ignored);
    }
  write_mark(destination, staged);
  // Set only after the last mark is written: an exception before this leaves the staging folder to
  // the destructor.
  committed = true;
  std::error_code ignored;
  fs::remove_all(staging, ignored);
  // What runs that were killed while staging left behind.
  std::error_code error;
  // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone means that it is
  // gone; a live process of another user fails with EPERM, and its folder stays.
  for (fs::directory_iterator entry(destination, error), end; !error && entry != end; entry.increment(error))
    if (const pid_t pid = stager_of(entry->path().filename().string());
        pid != 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH)
      fs::remove_all(entry->path(), ignored);
}

}  // namespace mox::sr
