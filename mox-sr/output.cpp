/*
 * Draws the plots by running gnuplot as a child process inside the folder that holds the data
 * files. The script is saved there first, the child's output goes to a log, and the parent waits
 * and reports the log's first line on failure. A missing or failing gnuplot does not stop the fit,
 * whereas a script that cannot be written throws.
 */
#include "output.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace mox::sr {
namespace {

namespace fs = std::filesystem;

void write_to(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The gnuplot executable on the PATH, or empty.
std::string find_gnuplot() {
  // getenv gives null when PATH is unset; the empty text then yields no entries and the search
  // finds nothing.
  const char* path = std::getenv("PATH");
  std::stringstream folders(path == nullptr ? "" : path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder.empty() ? "." : folder) / "gnuplot";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

}  // namespace

void draw_plots(const fs::path& folder, const std::string& script) {
  const std::string gnuplot = find_gnuplot();
  if (gnuplot.empty()) {
    std::cerr << "mox-sr: gnuplot is not installed (apt-get install gnuplot-nox), so no plots are drawn\n";
    return;
  }
  write_to(folder / "plot.gp", script);
  const fs::path log = folder / "gnuplot.log";
  std::string program_name = "gnuplot";
  std::string script_name = "plot.gp";
  // Built before the fork, because allocating memory is not allowed in the child there. execv
  // wants pointers to non-const characters and a null at the end.
  char* const arguments[] = {program_name.data(), script_name.data(), nullptr};
  std::cout.flush();
  std::cerr.flush();
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::chdir(folder.c_str()) != 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(127);
    ::execv(gnuplot.c_str(), arguments);
    ::_exit(127);
  }
  int status = 0;
  // A failed fork gives -1 and counts as a failure, as do a death by signal and the 127 with which
  // the child exits when it cannot start gnuplot.
  const bool ran = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ran) {
    std::ifstream in(log);
    std::string first;
    std::getline(in, first);
    std::cerr << "mox-sr: gnuplot failed, so the plots are incomplete" << (first.empty() ? "" : ": " + first) << "\n";
  }
  // Whatever is left in a staging folder is put in place by output_folder::commit(), so the log
  // has to go; plot.gp stays and is kept with the pictures.
  std::error_code ignored;
  fs::remove(log, ignored);
}

}  // namespace mox::sr
