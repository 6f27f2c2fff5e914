#include "dataset.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include <mox/gp/random.h>

#include "csv.h"
#include "errors.h"
#include "text.h"

namespace mox::sr {
namespace {

std::string read_file(const std::string& path) {
  if (std::filesystem::is_directory(path)) throw input_error(path + ": cannot read: it is a directory");
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw input_error(path + ": cannot open: " + std::strerror(errno));
  std::string text;
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), file.get())) > 0) text.append(buffer, got);
  if (std::ferror(file.get())) throw input_error(path + ": cannot read: " + std::strerror(errno));
  return text;
}

std::string_view trim(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// A cell's value, or why it has none.
struct number {
  double value = 0;
  const char* fault = nullptr;
};

number parse_number(std::string_view cell) {
  cell = trim(cell);
  if (cell.empty()) return {0, "is empty"};
  // from_chars takes no leading '+', which some writers put before numbers.
  if (cell.size() > 1 && cell.front() == '+' && cell[1] != '-' && cell[1] != '+') cell.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  if (error == std::errc::result_out_of_range) return {0, "is out of range"};
  if (error != std::errc() || end != cell.data() + cell.size()) return {0, "is not a number"};
  if (!std::isfinite(value)) return {0, "is not a finite number"};
  return {value, nullptr};
}

}  // namespace

dataset read_dataset(const std::string& path, const column_request& request) {
  const std::string text = read_file(path);
  csv_reader reader(path, text);
  dataset data;
  data.file = path;
  if (!reader.next(data.columns)) throw input_error(path + ": the file is empty");
  for (auto& name : data.columns) name = std::string(trim(name));
  for (std::size_t c = 0; c < data.columns.size(); ++c) {
    const auto first = std::find(data.columns.begin(), data.columns.end(), data.columns[c]);
    if (first != data.columns.begin() + static_cast<std::ptrdiff_t>(c))
      throw input_error(path + ":" + std::to_string(reader.line()) + ": the column name " + in_quotes(data.columns[c]) +
                        " appears twice (columns " + std::to_string(first - data.columns.begin() + 1) + " and " +
                        std::to_string(c + 1) + ")");
  }
  const auto column_of = [&](const std::string& name, const char* role) {
    const auto found = std::find(data.columns.begin(), data.columns.end(), name);
    if (found == data.columns.end())
      throw input_error(path + ": no column " + in_quotes(name) + " for the " + role + " (the columns are " +
                        joined(data.columns, ", ") + ")");
    return static_cast<std::size_t>(found - data.columns.begin());
  };

  std::optional<std::size_t> target_column;
  if (request.target) {
    target_column = column_of(*request.target, "target");
    data.target = *request.target;
  }
  std::vector<std::size_t> feature_columns;
  if (request.features.empty()) {
    for (std::size_t c = 0; c < data.columns.size(); ++c)
      if (c != target_column) {
        feature_columns.push_back(c);
        data.features.push_back(data.columns[c]);
      }
    if (feature_columns.empty())
      throw input_error(path + ": no feature column besides the target " + in_quotes(data.target));
  } else {
    for (const auto& name : request.features) {
      if (std::count(request.features.begin(), request.features.end(), name) > 1)
        throw input_error("the feature " + in_quotes(name) + " is named twice");
      if (name == data.target) throw input_error("the target " + in_quotes(name) + " cannot also be a feature");
      feature_columns.push_back(column_of(name, request.feature_role));
    }
    data.features = request.features;
  }

  std::vector<std::string> cells;
  std::vector<float> row(feature_columns.size());
  data.x.resize(feature_columns.size());
  while (reader.next(cells)) {
    ++data.file_rows;
    const std::size_t line = reader.line();
    if (cells.size() != data.columns.size())
      throw input_error(path + ":" + std::to_string(line) + ": the row has " + std::to_string(cells.size()) +
                        " cells where the header has " + std::to_string(data.columns.size()));
    const auto value_of = [&](std::size_t column) -> std::optional<double> {
      const number n = parse_number(cells[column]);
      const char* fault = n.fault;
      if (!fault && column != target_column && std::abs(n.value) > std::numeric_limits<float>::max())
        fault = "is out of single precision's range";
      if (!fault) return n.value;
      if (request.drop_invalid) return std::nullopt;
      throw input_error(path + ":" + std::to_string(line) + ": column " + std::to_string(column + 1) + " (" +
                        in_quotes(data.columns[column]) + "): the cell " + in_quotes(cells[column]) + " " + fault +
                        " (--drop-invalid drops such rows)");
    };
    bool valid = true;
    for (std::size_t f = 0; f < feature_columns.size() && valid; ++f) {
      const auto value = value_of(feature_columns[f]);
      valid = value.has_value();
      if (valid) row[f] = static_cast<float>(*value);
    }
    std::optional<double> target = 0.0;
    if (valid && target_column) target = value_of(*target_column);
    if (!valid || !target) {
      ++data.dropped;
      continue;
    }
    for (std::size_t f = 0; f < row.size(); ++f) data.x[f].push_back(row[f]);
    if (target_column) data.y.push_back(*target);
    data.lines.push_back(line);
    data.indexes.push_back(data.file_rows - 1);
  }
  if (data.file_rows == 0) throw input_error(path + ": the file has a header but no rows");
  if (data.rows() == 0)
    throw input_error(path + ": every one of the " + std::to_string(data.file_rows) + " rows has an invalid cell");
  return data;
}

dataset select_rows(const dataset& data, const std::vector<std::size_t>& rows) {
  dataset out;
  out.file = data.file;
  out.columns = data.columns;
  out.features = data.features;
  out.target = data.target;
  out.file_rows = data.file_rows;
  out.dropped = data.dropped;
  out.x.resize(data.x.size());
  for (std::size_t f = 0; f < data.x.size(); ++f) {
    out.x[f].reserve(rows.size());
    for (const std::size_t r : rows) out.x[f].push_back(data.x[f][r]);
  }
  for (const std::size_t r : rows) {
    if (!data.y.empty()) out.y.push_back(data.y[r]);
    out.lines.push_back(data.lines[r]);
    out.indexes.push_back(data.indexes[r]);
  }
  return out;
}

row_split split_rows(std::size_t rows, double fraction, std::uint64_t seed, const std::string& file, const char* what,
                     const char* purpose) {
  std::size_t test = static_cast<std::size_t>(std::llround(static_cast<double>(rows) * fraction));
  if (fraction > 0 && test == 0) test = 1;
  if (rows < test + 2)
    throw input_error(file + ": " + std::to_string(rows) + " rows are too few for a " + what + " fraction of " +
                      shortest(fraction) + " (" + std::to_string(test + 2) + " needed: " + std::to_string(test) + " " +
                      purpose + " and 2 to train on)");
  std::vector<std::size_t> order(rows);
  for (std::size_t i = 0; i < rows; ++i) order[i] = i;
  // Its own engine, so that the split does not move the run's draws.
  gp::random_t random(seed ^ 0x5bd1e9955bd1e995ull);
  for (std::size_t i = rows; i > 1; --i) std::swap(order[i - 1], order[random.get_index(i)]);
  row_split split;
  split.test.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(test));
  split.train.assign(order.begin() + static_cast<std::ptrdiff_t>(test), order.end());
  std::sort(split.test.begin(), split.test.end());
  std::sort(split.train.begin(), split.train.end());
  return split;
}

void check_target_varies(const dataset& data, const char* rows_name) {
  if (std::all_of(data.y.begin(), data.y.end(), [&](double v) { return v == data.y.front(); })) {
    throw input_error(data.file + ": the target " + in_quotes(data.target) + " is constant (" +
                      shortest(data.y.front()) + " on every " + rows_name + " row); there is nothing to fit");
  }
}

}  // namespace mox::sr
