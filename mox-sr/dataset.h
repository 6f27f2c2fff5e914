#ifndef MOX_SR_DATASET_H
#define MOX_SR_DATASET_H

// The numeric tables a fit or a prediction works on: the feature columns in
// single precision, column by column, the target in double precision, read
// from a CSV file with a header; and the split of a table into training and
// test rows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mox::sr {

// How a table's file is laid out.
struct table_format {
  // The delimiter of its cells; none to detect it (detect_delimiter).
  std::optional<char> delimiter;
  // Whether the first line names the columns; without a header they are
  // named x0, x1, ...
  bool header = true;
};

// Which columns to read, and what to do with cells that are not numbers.
struct column_request {
  // The target's name; none when only features are read (predict without
  // --target).
  std::optional<std::string> target;
  // The features in the order the model uses them; empty for every column
  // but the target, in file order.
  std::vector<std::string> features;
  // Drop the rows with an empty, non-numeric or non-finite cell in a column
  // that is read, instead of refusing the file.
  bool drop_invalid = false;
  // What a feature is called in messages.
  const char* feature_role = "feature";
  table_format format{};
  // Whether messages offer --drop-invalid.
  bool offers_drop = true;
  // The column of the rows' weights (--weights), none to weigh every row 1.
  std::optional<std::string> weights{};
};

struct dataset {
  std::string file;
  // The delimiter the file was read with, and whether it had a header.
  char delimiter = ',';
  bool header = true;
  // The header's names, in file order.
  std::vector<std::string> columns;
  std::vector<std::string> features;
  // Empty when no target was read.
  std::string target;
  // One column of rows() values per feature, in the features' order.
  std::vector<std::vector<float>> x;
  // One per row when a target was read, otherwise empty.
  std::vector<double> y;
  // The rows' weights, one per row, where they are weighed (--weights);
  // empty where every row weighs 1.
  std::vector<double> w;
  // The file line each row starts on, and its place among the file's data
  // rows (from 0, dropped rows counted).
  std::vector<std::size_t> lines;
  std::vector<std::size_t> indexes;
  // Data rows in the file, and those of them dropped as invalid.
  std::size_t file_rows = 0;
  std::size_t dropped = 0;

  [[nodiscard]] std::size_t rows() const noexcept { return lines.size(); }
};

// read_dataset()
//
// The columns of the table at `path` (read_input: a file, a FIFO or "-")
// that `request` asks for. Throws input_error, naming the file and where it
// applies the row and column, for a file that cannot be read, is empty or
// has no data row, a ragged row, a column name that is not UTF-8, duplicate
// column names, an unknown target or feature (saying when the header looks
// like data), a target that is also a feature, no feature at all, or (unless
// dropped) a cell that is empty, not a number, not finite or out of single
// precision's range.
[[nodiscard]] dataset read_dataset(const std::string& path, const column_request& request);

// As read_dataset, for the content `text` of the file `path`.
[[nodiscard]] dataset parse_dataset(const std::string& path, std::string_view text, const column_request& request);

// The rows of `data` at `rows`, in that order.
[[nodiscard]] dataset select_rows(const dataset& data, const std::vector<std::size_t>& rows);

struct row_split {
  std::vector<std::size_t> train;
  std::vector<std::size_t> test;
};

// split_rows()
//
// Chooses round(rows x fraction) rows (at least one when `fraction` is
// positive) as test rows by a shuffle drawn from `seed`; both sets in file
// order. Throws input_error naming `file`, the `what` fraction and the
// `purpose` of its rows when fewer than two training rows would be left.
[[nodiscard]] row_split split_rows(std::size_t rows, double fraction, std::uint64_t seed, const std::string& file,
                                   const char* what = "test", const char* purpose = "to test");

// Throws input_error naming the file when the target takes one value on
// every row of `data`.
void check_target_varies(const dataset& data, const char* rows_name);

}  // namespace mox::sr

#endif
