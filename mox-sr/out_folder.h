#ifndef MOX_SR_OUT_FOLDER_H
#define MOX_SR_OUT_FOLDER_H

// output_folder: the folder of --out, which mox-sr writes only when it is
// new, empty or one that mox-sr wrote before, and in which it never removes
// or replaces a file that it did not write. The file ".mox-sr" marks the
// folder and lists the files mox-sr wrote there. A fit's files are staged in
// a hidden folder inside it and then put in place one by one, each whole.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mox::sr {

class output_folder {
 public:
  // problem()
  //
  // Why `folder` cannot take a fit's output, or empty: a path that is not a
  // folder or cannot be made or written, or a folder that holds files that
  // mox-sr did not write (the message says what to do). Nothing is created.
  [[nodiscard]] static std::string problem(const std::filesystem::path& folder);

  // Makes `destination` (and the folders above it) when it is missing, marks
  // it and stages the output in it. Throws std::runtime_error with the
  // problem() of a folder that cannot take it.
  explicit output_folder(const std::filesystem::path& destination);
  // Removes the staged files unless they were committed.
  ~output_folder();
  output_folder(const output_folder&) = delete;
  output_folder& operator=(const output_folder&) = delete;

  // Stages `content` as the file `name`; throws std::runtime_error when it
  // cannot.
  void write(const std::string& name, std::string_view content) const;

  // The staging folder, for programs that write files into it.
  [[nodiscard]] const std::filesystem::path& path() const noexcept { return staging; }

  // Puts every staged file in place (each written whole, replacing mox-sr's
  // earlier one), removes the files that mox-sr wrote there before and did
  // not write now, and lists the new ones in the mark.
  void commit();

 private:
  std::filesystem::path destination;
  std::filesystem::path staging;
  // What the mark listed before.
  std::vector<std::string> previous;
  bool committed = false;
};

}  // namespace mox::sr

#endif
