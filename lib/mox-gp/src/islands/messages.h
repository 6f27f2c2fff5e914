#ifndef MOX_GP_SRC_ISLANDS_MESSAGES_H
#define MOX_GP_SRC_ISLANDS_MESSAGES_H

// The header that every island message starts with, for the codecs of
// messages.cpp and islands.cpp.

#include <mox/gp/islands.h>
#include <mox/gp/serialize.h>

namespace mox::gp::detail {

// The magic number, the format version, then the header's fields: kind,
// sender, generation and fingerprint.
void write_header(byte_writer& out, const message_header& header);

// Reads a header and checks it against `expected`: island_error naming the
// first field that differs, decode_error for too few bytes.
void read_header(byte_reader& in, const message_header& expected);

}  // namespace mox::gp::detail

#endif
