#ifndef MOX_SR_INPUT_FILE_H
#define MOX_SR_INPUT_FILE_H

// What mox-sr reads its tables, models and templates from: a regular file,
// a FIFO or standard input ("-"), read whole up to a bound, so that a
// device such as /dev/zero is refused instead of read until memory runs out.

#include <cstddef>
#include <string>

namespace mox::sr {

// The most bytes read from one input.
inline constexpr std::size_t MAX_INPUT_BYTES = std::size_t{4} << 30;

// The name that messages give the input at `path`: "standard input" for "-".
[[nodiscard]] std::string input_name(const std::string& path);

// read_input()
//
// The whole content of the input at `path`. Throws input_error naming it
// for one that cannot be opened or read, a folder, anything else that is not
// a regular file or a FIFO (a device, looked at before it is opened), and
// one of more than `limit` bytes.
[[nodiscard]] std::string read_input(const std::string& path, std::size_t limit = MAX_INPUT_BYTES);

}  // namespace mox::sr

#endif
