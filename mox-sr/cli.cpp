#include "cli.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#include "csv.h"
#include "text.h"

namespace mox::sr {
namespace {

// The edits (insertions, deletions, substitutions) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The long option names of `app` and of the subcommands the command line
// chose, with "--".
void long_names(const CLI::App& app, std::vector<std::string>& names) {
  for (const CLI::Option* option : app.get_options())
    for (const auto& name : option->get_lnames()) names.push_back("--" + name);
  for (const CLI::App* command : app.get_subcommands()) long_names(*command, names);
}

}  // namespace

CLI::Validator whole_number(std::uint64_t least) {
  return CLI::Validator(
      [least](std::string& text) -> std::string {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error == std::errc() && end == text.data() + text.size() && !text.empty() && value >= least) return {};
        return "must be a whole number from " + std::to_string(least) + " to " +
               std::to_string(std::numeric_limits<std::uint64_t>::max()) + " (got " + bounded(text, 40) + ")";
      },
      "UINT");
}

CLI::Validator not_negative() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc() || end != text.data() + text.size() || text.empty())
          return "must be a number (got " + bounded(text, 40) + ")";
        return value >= 0 ? "" : "must not be negative (got " + bounded(text, 40) + ")";
      },
      "NUMBER");
}

void add_format_options(CLI::App& command, table_format& format) {
  command
      .add_option_function<std::string>(
          "--delimiter",
          [&format](const std::string& text) {
            format.delimiter = parse_delimiter(text);
            if (!format.delimiter)
              throw CLI::ValidationError("--delimiter",
                                         "must be one character other than a quote or a line break, "
                                         "or tab (got " +
                                             in_quotes(text) + ")");
          },
          "The cells' delimiter: one character, or tab (default: a comma, semicolon, tab or bar, as the first lines "
          "show)")
      ->type_name("CHAR");
  command.add_flag_callback(
      "--no-header", [&format] { format.header = false; }, "The first line is data: the columns are named x0, x1, ...");
}

std::string parse_error_line(const CLI::App& app, const CLI::ParseError& error) {
  std::string line = error.what();
  // CLI11 lists unexpected arguments last first.
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    const std::vector<std::string> extras = app.remaining(true);
    line = (extras.size() > 1 ? "The following arguments were not expected: "
                              : "The following argument was not expected: ") +
           bounded(joined(extras, " "));
  }
  return line + option_suggestion(app);
}

std::string option_suggestion(const CLI::App& app) {
  std::vector<std::string> known;
  long_names(app, known);
  for (const std::string& given : app.remaining(true)) {
    if (!given.starts_with("--")) continue;
    const std::string name = given.substr(0, given.find('='));
    std::string nearest;
    std::size_t distance = std::numeric_limits<std::size_t>::max();
    for (const auto& option : known)
      if (const std::size_t d = edit_distance(name, option); d < distance) {
        nearest = option;
        distance = d;
      }
    // A third of the name may be mistyped.
    if (!nearest.empty() && distance * 3 <= name.size()) return " (did you mean " + nearest + "?)";
  }
  return {};
}

}  // namespace mox::sr
