#ifndef MOX_SR_CLI_H
#define MOX_SR_CLI_H

// What mox-sr's command line adds to CLI11: strict number checks (CLI11
// clamps 99999999999999999999 and wraps -1 into an unsigned option, and its
// ranges print 300 digits), the options of a table's layout, and a
// suggestion for a mistyped option.

#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

#include "dataset.h"

namespace mox::sr {

// A check of a whole number from `least` to 2^64 - 1, written in decimal
// digits alone: "must be a whole number from 1 to 18446744073709551615 (got
// -1)".
[[nodiscard]] CLI::Validator whole_number(std::uint64_t least = 0);

// A check of a number that is not negative: "must not be negative (got -1)".
[[nodiscard]] CLI::Validator not_negative();

// Adds --delimiter and --no-header to `command`, which set `format`.
void add_format_options(CLI::App& command, table_format& format);

// For the first argument that `app` did not match (App::remaining()) and
// that looks like an option, the nearest option of `app` and of the
// subcommand chosen: " (did you mean --generations?)"; empty when none is
// near.
[[nodiscard]] std::string option_suggestion(const CLI::App& app);

// The line that says what `error`, thrown by `app`'s parse, found wrong, the
// unexpected arguments in their order, with option_suggestion().
[[nodiscard]] std::string parse_error_line(const CLI::App& app, const CLI::ParseError& error);

}  // namespace mox::sr

#endif
