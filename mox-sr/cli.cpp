/*
 * Checks the text of command-line values and looks for the known option nearest to a mistyped one.
 * Each function returns a piece of message text, empty when there is nothing to say.
 */
#include "cli.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "text.h"

namespace mox::sr {
namespace {

// How much of a mistyped value a message shows.
constexpr std::size_t SHOWN = 40;

// The edits (insertions, deletions, substitutions) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // A single row of the distance table: after round `i`, row[j] is the distance from the first `i`
  // characters of `a` to the first `j` of `b`. `diagonal` saves the value that the round before
  // left at j - 1, which is overwritten by then.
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

}  // namespace

std::string whole_number_problem(std::string_view text, std::uint64_t least) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must reach the end, which refuses "12x"; "-1" fails for an unsigned value, and a
  // number past 64 bits sets `error`.
  if (error == std::errc() && end == text.data() + text.size() && !text.empty() && value >= least) return {};
  return "must be a whole number from " + std::to_string(least) + " to " +
         std::to_string(std::numeric_limits<std::uint64_t>::max()) + " (got " + bounded(text, SHOWN) + ")";
}

std::string not_negative_problem(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty())
    return "must be a number (got " + bounded(text, SHOWN) + ")";
  return value >= 0 ? "" : "must not be negative (got " + bounded(text, SHOWN) + ")";
}

std::string option_suggestion(const std::vector<std::string>& given, const std::vector<std::string>& known) {
  for (const std::string& argument : given) {
    if (!argument.starts_with("--")) continue;
    // Cuts off a value, so "--sed=3" is compared as "--sed". The dashes count towards the length:
    // these 5 characters allow 1 edit, enough for "--seed", but not 2. If no option is that near,
    // the next argument is tried.
    const std::string name = argument.substr(0, argument.find('='));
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
