#ifndef MOX_SR_OUTPUT_H
#define MOX_SR_OUTPUT_H

// Output that is never left half-written: output_folder stages files in a
// temporary folder beside the destination and renames it into place at the
// end; write_file_atomically does the same for one file. draw_plots runs a
// gnuplot script in a staged folder.

#include <filesystem>
#include <string>
#include <string_view>

namespace mox::sr {

class output_folder {
 public:
  // Stages the folder `destination`, whose parent folders are created.
  explicit output_folder(const std::filesystem::path& destination);
  // Removes the staged folder unless it was committed.
  ~output_folder();
  output_folder(const output_folder&) = delete;
  output_folder& operator=(const output_folder&) = delete;

  // Writes `content` to the file `name` of the staged folder; throws
  // std::runtime_error when it cannot.
  void write(const std::string& name, std::string_view content) const;

  // The staged folder, for programs that write into it.
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return staging; }

  // Puts the staged folder in place of the destination (replacing an
  // earlier one).
  void commit();

 private:
  std::filesystem::path destination;
  std::filesystem::path staging;
  bool committed = false;
};

// Writes `content` to `path` through a temporary file beside it, renamed
// into place; throws std::runtime_error when it cannot.
void write_file_atomically(const std::filesystem::path& path, std::string_view content);

// draw_plots()
//
// Runs gnuplot with `script` (plots.h) in `folder`, where it reads the
// files it plots and writes its pictures. Without gnuplot, or when it
// fails, says so in one line on standard error.
void draw_plots(const std::filesystem::path& folder, const std::string& script);

}  // namespace mox::sr

#endif
