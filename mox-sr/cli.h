#ifndef MOX_SR_CLI_H
#define MOX_SR_CLI_H

// What mox-sr's command line checks beyond CLI11, which clamps
// 99999999999999999999 and wraps -1 into an unsigned option, prints
// 300-digit bounds and suggests nothing for a mistyped option. main.cpp
// hands these checks to CLI11; they need none of it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mox::sr {

// Why `text` is no whole number from `least` to 2^64 - 1 in decimal digits
// alone ("must be a whole number from 1 to 18446744073709551615 (got -1)"),
// or empty.
[[nodiscard]] std::string whole_number_problem(std::string_view text, std::uint64_t least);

// Why `text` is no number that is not negative ("must not be negative (got
// -1)"), or empty.
[[nodiscard]] std::string not_negative_problem(std::string_view text);

// For the first of `given` (the arguments a parse did not match) that looks
// like an option, the nearest of the `known` options: " (did you mean
// --generations?)"; empty when none is near.
[[nodiscard]] std::string option_suggestion(const std::vector<std::string>& given,
                                            const std::vector<std::string>& known);

}  // namespace mox::sr

#endif
