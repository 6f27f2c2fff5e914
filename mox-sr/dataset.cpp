/*
 * Turns the text of a table into typed columns and picks rows out of them. Parsing first settles
 * the delimiter and the column names, then resolves the requested names to positions, and only
 * then reads the rows, checking each cell that is used. A row is stored whole or not at all, so
 * the feature columns, the target, the weights, the lines and the indexes stay parallel; the row
 * selection relies on that and preserves it. The split works on row numbers alone, and its two
 * lists are in the form select_rows() takes.
 */
#include "dataset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <mox/gp/random.h>

#include <mox/std/hashmap.h>

#include "csv.h"
#include "errors.h"
#include "input_file.h"
#include "text.h"

namespace mox::sr {
namespace {

// The result is a view into `text`. A blank text has no first character to keep and gives an empty
// view; otherwise the second search always finds something.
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
  // from_chars stops at the first character it cannot use, so "12kg" reads as 12 without an error;
  // comparing `end` is what refuses it.
  if (error != std::errc() || end != cell.data() + cell.size()) return {0, "is not a number"};
  // from_chars accepts "inf" and "nan" as numbers.
  if (!std::isfinite(value)) return {0, "is not a finite number"};
  return {value, nullptr};
}

// The header's names, x0, x1, ... without one; refuses a name that is not
// UTF-8 and a name given twice.
std::vector<std::string> column_names(const std::string& name, const std::vector<std::string>& first, bool header,
                                      std::size_t line) {
  std::vector<std::string> names;
  for (std::size_t c = 0; c < first.size(); ++c)
    names.push_back(header ? std::string(trim(first[c])) : "x" + std::to_string(c));
  // The keys are views into `names`, which must not change while `seen` is in use.
  hashmap_t<std::string_view, std::size_t> seen;
  for (std::size_t c = 0; c < names.size(); ++c) {
    if (!is_utf8(names[c]))
      throw input_error(name + ":" + std::to_string(line) + ": column " + std::to_string(c + 1) + ": the name " +
                        in_quotes(names[c]) + " is not UTF-8 text");
    if (const auto [first_seen, added] = seen.emplace(names[c], c); !added)
      throw input_error(name + ":" + std::to_string(line) + ": the column name " + in_quotes(names[c]) +
                        " appears twice (columns " + std::to_string(first_seen->second + 1) + " and " +
                        std::to_string(c + 1) + ")");
  }
  return names;
}

// What a message about a missing column adds when every name of the header
// is a number: the file likely has none.
std::string header_hint(const std::vector<std::string>& columns, bool header) {
  const bool numbers =
      std::all_of(columns.begin(), columns.end(), [](const std::string& c) { return !parse_number(c).fault; });
  if (!header || !numbers) return {};
  return "; its first line holds numbers, as if the file had no header: with --no-header its columns are x0, x1, ...";
}

}  // namespace

dataset read_dataset(const std::string& path, const column_request& request) {
  return parse_dataset(path, read_input(path), request);
}

dataset parse_dataset(const std::string& path, std::string_view text, const column_request& request) {
  const std::string name = input_name(path);
  dataset data;
  data.file = path;
  data.header = request.format.header;
  data.delimiter = request.format.delimiter ? *request.format.delimiter : detect_delimiter(text);
  csv_reader reader(name, text, data.delimiter);
  std::vector<std::string> cells;
  if (!reader.next(cells)) throw input_error(name + ": the file is empty");
  data.columns = column_names(name, cells, data.header, reader.line());
  hashmap_t<std::string_view, std::size_t> index;
  // The keys view the strings of data.columns, so that vector must stay as it is while column_of()
  // is used. The names are already known to be distinct.
  for (std::size_t c = 0; c < data.columns.size(); ++c) index.emplace(data.columns[c], c);
  const auto column_of = [&](const std::string& column, const char* role) {
    const auto found = index.find(column);
    if (found == index.end())
      throw input_error(name + ": no column " + in_quotes(column) + " for the " + role + " (the columns are " +
                        listed(data.columns) + header_hint(data.columns, data.header) + ")");
    return found->second;
  };

  std::optional<std::size_t> target_column;
  if (request.target) {
    target_column = column_of(*request.target, "target");
    data.target = *request.target;
  }
  std::optional<std::size_t> weights_column;
  if (request.weights) {
    weights_column = column_of(*request.weights, "weights");
    // Without a target this compares a position with an empty optional, which is never equal; the
    // test in the feature loop below relies on the same.
    if (weights_column == target_column)
      throw input_error("the target " + in_quotes(data.target) + " cannot also be the weights");
  }
  std::vector<std::size_t> feature_columns;
  if (request.features.empty()) {
    for (std::size_t c = 0; c < data.columns.size(); ++c)
      if (c != target_column && c != weights_column) {
        feature_columns.push_back(c);
        data.features.push_back(data.columns[c]);
      }
    if (feature_columns.empty())
      throw input_error(name + ": no feature column besides the target " + in_quotes(data.target));
  } else {
    hashset_t<std::string_view> named;
    for (const auto& feature : request.features) {
      if (!named.insert(feature).second) throw input_error("the feature " + in_quotes(feature) + " is named twice");
      if (feature == data.target) throw input_error("the target " + in_quotes(feature) + " cannot also be a feature");
      if (request.weights && feature == *request.weights)
        throw input_error("the weights " + in_quotes(feature) + " cannot also be a feature");
      feature_columns.push_back(column_of(feature, request.feature_role));
    }
    data.features = request.features;
  }

  // Without a header, the first line is the first row.
  bool pending = !data.header;
  // Values wait here until the whole row is known to be good: pushing them straight into the
  // columns would leave these at different lengths when a later cell is refused.
  std::vector<float> row(feature_columns.size());
  data.x.resize(feature_columns.size());
  // On the first pass without a header, `cells` still holds the line read for the names; calling
  // next() there would lose it.
  while (pending || reader.next(cells)) {
    pending = false;
    ++data.file_rows;
    const std::size_t line = reader.line();
    // A wrong cell count is refused even when invalid rows may be dropped, and it is checked
    // before cells[column] is used with positions taken from the first line.
    if (cells.size() != data.columns.size())
      throw input_error(name + ":" + std::to_string(line) + ": the row has " + std::to_string(cells.size()) +
                        " cells where the header has " + std::to_string(data.columns.size()));
    const auto value_of = [&](std::size_t column) -> std::optional<double> {
      const number n = parse_number(cells[column]);
      const char* fault = n.fault;
      // The target is kept in double precision but fitted in single.
      if (!fault && std::abs(n.value) > std::numeric_limits<float>::max()) fault = "is out of single precision's range";
      if (!fault && column == weights_column && n.value < 0) fault = "is negative: a weight is 0 or more";
      if (!fault) return n.value;
      if (request.drop_invalid) return std::nullopt;
      throw input_error(name + ":" + std::to_string(line) + ": column " + std::to_string(column + 1) + " (" +
                        in_quotes(data.columns[column]) + "): the cell " + in_quotes(cells[column]) + " " + fault +
                        (request.offers_drop ? " (--drop-invalid drops such rows)" : ""));
    };
    bool valid = true;
    for (std::size_t f = 0; f < feature_columns.size() && valid; ++f) {
      const auto value = value_of(feature_columns[f]);
      valid = value.has_value();
      if (valid) row[f] = static_cast<float>(*value);
    }
    // Starts with a value so that a table read without a target passes the check below; this 0 is
    // never stored. The weight's 1 works the same way.
    std::optional<double> target = 0.0;
    if (valid && target_column) target = value_of(*target_column);
    std::optional<double> weight = 1.0;
    if (valid && target && weights_column) weight = value_of(*weights_column);
    if (!valid || !target || !weight) {
      ++data.dropped;
      continue;
    }
    for (std::size_t f = 0; f < row.size(); ++f) data.x[f].push_back(row[f]);
    if (target_column) data.y.push_back(*target);
    if (weights_column) data.w.push_back(*weight);
    data.lines.push_back(line);
    // file_rows was already raised for this row. When the third of four rows is dropped, the
    // indexes are 0, 1 and 3.
    data.indexes.push_back(data.file_rows - 1);
  }
  if (data.file_rows == 0) throw input_error(name + ": the file has a header but no rows");
  if (data.rows() == 0)
    throw input_error(name + ": every one of the " + std::to_string(data.file_rows) + " rows has an invalid cell");
  return data;
}

// Each entry of `rows` must be below data.rows(). file_rows and dropped are carried over as
// figures of the whole file, so they do not add up with the number of rows selected.
dataset select_rows(const dataset& data, const std::vector<std::size_t>& rows) {
  dataset out;
  out.file = data.file;
  out.delimiter = data.delimiter;
  out.header = data.header;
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
    if (!data.w.empty()) out.w.push_back(data.w[r]);
    out.lines.push_back(data.lines[r]);
    out.indexes.push_back(data.indexes[r]);
  }
  return out;
}

row_split split_rows(std::size_t rows, double fraction, std::uint64_t seed, const std::string& file, const char* what,
                     const char* purpose) {
  // llround() takes halves away from zero: 10 rows at 0.25 give 2.5 and so 3 test rows, leaving 7.
  // At 0.9 they give 9, and the split is refused because 11 rows would be needed.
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
  // A shuffle from the end: position i - 1 receives one of the first i entries and is not touched
  // again. The order depends on `seed` and `rows` but not on `fraction`, so a larger fraction with
  // the same seed extends the test set instead of replacing it.
  for (std::size_t i = rows; i > 1; --i) std::swap(order[i - 1], order[random.get_index(i)]);
  row_split split;
  // The test rows are the front of the shuffled order and the training rows the rest, so every row
  // lands in exactly one list.
  split.test.assign(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(test));
  split.train.assign(order.begin() + static_cast<std::ptrdiff_t>(test), order.end());
  std::sort(split.test.begin(), split.test.end());
  std::sort(split.train.begin(), split.train.end());
  return split;
}

// Needs at least one target value, since the message reads y.front(). The values are compared
// exactly, so a target that varies by the smallest amount passes.
void check_target_varies(const dataset& data, const char* rows_name) {
  if (std::all_of(data.y.begin(), data.y.end(), [&](double v) { return v == data.y.front(); })) {
    throw input_error(input_name(data.file) + ": the target " + in_quotes(data.target) + " is constant (" +
                      shortest(data.y.front()) + " on every " + rows_name + " row); there is nothing to fit");
  }
}

}  // namespace mox::sr
