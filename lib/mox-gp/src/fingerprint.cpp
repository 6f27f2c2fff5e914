/*
 * Takes a snapshot of an operator table, carries it through bytes, and finds the first point where
 * two snapshots differ. fingerprint_of() lists the value types by id and then the operations,
 * whose arguments and results refer to those types by index. write_fingerprint() and
 * read_fingerprint() handle the same fields in the same order with nothing between them to mark a
 * field, so a change to one needs the same change in the other. compare_fingerprints() names the
 * owners of both sides in its message and returns nothing when they agree.
 */
#include <mox/gp/fingerprint.h>

namespace mox::gp {
namespace {

// "name(argument types) -> return type", with " static" for a literal.
std::string describe(const operator_fingerprint::operation& op, const operator_fingerprint& print) {
  // read_fingerprint() does not check type ids against the type list, so an id past its end is
  // shown by number: with 3 types, id 7 becomes "type 7".
  const auto type_name = [&](std::uint64_t t) {
    return t < print.types.size() ? print.types[t].name : "type " + std::to_string(t);
  };
  // For example "add(float, float) -> float", or "<unnamed>() -> float static" for a literal
  // without a name.
  std::string text = op.named ? op.name : "<unnamed>";
  text += '(';
  for (std::size_t i = 0; i < op.arguments.size(); ++i) text += (i == 0 ? "" : ", ") + type_name(op.arguments[i]);
  return text + ") -> " + type_name(op.result) + (op.is_static ? " static" : "");
}

}  // namespace

operator_fingerprint fingerprint_of(const operator_table& table) {
  operator_fingerprint print;
  // Ids are walked upwards from 0 until has_type() says no, so a type's position in the list is
  // its id.
  for (type_id t = 0; table.has_type(t); t = t + 1)
    print.types.push_back({std::string(table.value_type(t).name()), table.value_type(t).size()});
  for (std::size_t id = 0; id < table.size(); ++id) {
    const auto& info = table.info(id);
    const auto name = table.name(id);
    // The flag records whether the table had a name at all; describe() goes by it and not by the
    // text.
    print.operations.push_back({name.has_value(),
                                std::string(name.value_or("")),
                                {info.argument_types.begin(), info.argument_types.end()},
                                info.return_type,
                                table.is_static(id)});
  }
  return print;
}

void write_fingerprint(byte_writer& out, const operator_fingerprint& print) {
  // Each count goes out ahead of its entries, so that the reader can size its vector before
  // filling it.
  out.u64(print.types.size());
  for (const auto& t : print.types) {
    out.string(t.name);
    out.u64(t.size);
  }
  out.u64(print.operations.size());
  for (const auto& op : print.operations) {
    out.u8(op.named ? 1 : 0);
    out.string(op.name);
    out.u64(op.arguments.size());
    for (const auto argument : op.arguments) out.u64(argument);
    out.u64(op.result);
    out.u8(op.is_static ? 1 : 0);
  }
}

operator_fingerprint read_fingerprint(byte_reader& in) {
  operator_fingerprint print;
  print.types.resize(in.count("value types"));
  for (auto& t : print.types) {
    t.name = in.string();
    t.size = in.u64();
  }
  print.operations.resize(in.count("operators"));
  for (auto& op : print.operations) {
    op.named = in.flag();
    op.name = in.string();
    op.arguments.resize(in.count("arguments"));
    for (auto& argument : op.arguments) argument = in.u64();
    op.result = in.u64();
    op.is_static = in.flag();
  }
  return print;
}

std::optional<fingerprint_difference> compare_fingerprints(const operator_fingerprint& theirs,
                                                           std::string_view their_owner,
                                                           const operator_fingerprint& own,
                                                           std::string_view own_owner) {
  using part = fingerprint_difference::part;
  const std::string them(their_owner);
  const std::string us(own_owner);
  if (theirs.types.size() != own.types.size())
    return fingerprint_difference{part::TYPES, "another type set: " + them + " has " +
                                                   std::to_string(theirs.types.size()) + " value types, " + us + " " +
                                                   std::to_string(own.types.size())};
  // The counts are equal from here on, so t is a valid index on both sides.
  for (std::size_t t = 0; t < own.types.size(); ++t)
    if (theirs.types[t] != own.types[t])
      return fingerprint_difference{
          part::TYPES, "another type set: type " + std::to_string(t) + " is '" + theirs.types[t].name + "' of " +
                           std::to_string(theirs.types[t].size) + " bytes in " + them + ", '" + own.types[t].name +
                           "' of " + std::to_string(own.types[t].size) + " bytes in " + us};
  // Operations are compared after the types, since only with equal type lists does a type index
  // mean the same on both sides.
  if (theirs.operations.size() != own.operations.size())
    return fingerprint_difference{part::OPERATORS, "another operator set: " + them + " has " +
                                                       std::to_string(theirs.operations.size()) + " operators, " + us +
                                                       " " + std::to_string(own.operations.size())};
  for (std::size_t id = 0; id < own.operations.size(); ++id)
    if (theirs.operations[id] != own.operations[id])
      return fingerprint_difference{part::OPERATORS, "another operator set: operator " + std::to_string(id) + " is '" +
                                                         describe(theirs.operations[id], theirs) + "' in " + them +
                                                         ", '" + describe(own.operations[id], own) + "' in " + us};
  return std::nullopt;
}

}  // namespace mox::gp
