#ifndef MOX_GP_FINGERPRINT_H
#define MOX_GP_FINGERPRINT_H

// operator_fingerprint: the value types and operators that the ids of encoded
// trees refer to (fingerprint_of() takes a table's), so that bytes
// made by another program, a checkpoint file or a message from another
// process, are checked to come from the same ones before they are decoded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <mox/gp/operator_table.h>
#include <mox/gp/serialize.h>

namespace mox::gp {

struct operator_fingerprint {
  struct value_type {
    std::string name;
    std::uint64_t size;
    bool operator==(const value_type&) const = default;
  };
  struct operation {
    bool named;
    std::string name;
    std::vector<std::uint64_t> arguments;
    std::uint64_t result;
    bool is_static;
    bool operator==(const operation&) const = default;
  };
  // Both in id order.
  std::vector<value_type> types;
  std::vector<operation> operations;

  bool operator==(const operator_fingerprint&) const = default;
};

// The value types and operators of `table`, in id order.
[[nodiscard]] operator_fingerprint fingerprint_of(const operator_table& table);

// Where two fingerprints first differ.
struct fingerprint_difference {
  // TYPES: the value types; OPERATORS: the operators, over the same types.
  enum class part { TYPES, OPERATORS };
  part where;
  // "another type set: ..." or "another operator set: ...", naming the type
  // or operator and how each owner has it.
  std::string what;
};

// Appends `print`: the type count, each type's name and size, the operator
// count, then per operator whether it has a name, the name, its argument type
// ids, its return type id and whether it is static.
void write_fingerprint(byte_writer& out, const operator_fingerprint& print);

// What write_fingerprint appended; decode_error for counts that the bytes
// left cannot hold, a flag other than 0 or 1, or too few bytes.
[[nodiscard]] operator_fingerprint read_fingerprint(byte_reader& in);

// compare_fingerprints()
//
// Nothing when `theirs` and `own` are equal; otherwise the first difference,
// the value types before the operators (whose descriptions name the types).
// The owners name where each comes from in the text: with "the file" and
// "the program", "another operator set: operator 3 is 'mul(float, float) ->
// float' in the file, 'div(float, float) -> float' in the program".
[[nodiscard]] std::optional<fingerprint_difference> compare_fingerprints(const operator_fingerprint& theirs,
                                                                         std::string_view their_owner,
                                                                         const operator_fingerprint& own,
                                                                         std::string_view own_owner);

}  // namespace mox::gp

#endif
