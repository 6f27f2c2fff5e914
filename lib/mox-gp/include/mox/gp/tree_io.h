#ifndef MOX_GP_TREE_IO_H
#define MOX_GP_TREE_IO_H

// Trees as text with every node's arguments in argument order, the order a
// reader expects: x - 2 is "(sub x 2)". (The stored list, and so
// tree_t::print, holds a node's children last argument first.)
// argument_view() gives a tree's nodes in that order, literal_codecs write and
// read literal values so that they round-trip to the same bytes, and
// write_prefix() and read_prefix() turn a tree into its prefix form and back.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <mox/gp/fwdecl.h>
#include <mox/gp/operator_table.h>
#include <mox/gp/tree.h>
#include <mox/gp/typesystem.h>
#include <mox/std/expected.h>
#include <mox/std/hashmap.h>

namespace mox::gp {

// One node of a tree, with its arguments in argument order.
struct argument_node {
  operator_id id;
  // Indexes of the argument nodes in the view, the first argument first.
  std::vector<std::size_t> arguments;
  // A literal's value: its type's bytes, zero-padded to whole stack slots;
  // empty for any other node.
  std::vector<std::byte> literal;
};

// argument_view()
//
// The nodes of `tree` in list order, so that node i is operation i and the
// root is node 0, each with its arguments first to last. An empty tree, or a
// list that does not hold exactly one whole tree, fails an assertion.
[[nodiscard]] std::vector<argument_node> argument_view(const operator_table& table, const tree_t& tree);
// argument_view() with the program's operator table.
[[nodiscard]] std::vector<argument_node> argument_view(gp_program& program, const tree_t& tree);

// tree_from_arguments()
//
// The tree whose root is `nodes[root]`, each node's arguments taken from
// `nodes` by index (argument_view's form; nodes that `root` does not reach
// are left out): the inverse of argument_view. Every argument must have the
// type the operator takes and every literal node (of a static operator) its
// type's bytes.
[[nodiscard]] tree_t tree_from_arguments(const operator_table& table, const std::vector<argument_node>& nodes,
                                         std::size_t root);
// tree_from_arguments() with the program's operator table.
[[nodiscard]] tree_t tree_from_arguments(gp_program& program, const std::vector<argument_node>& nodes,
                                         std::size_t root);

// How the values of one type are written and read.
struct literal_codec {
  // Appends the text of the value whose bytes start at `value`.
  std::function<void(const std::byte* value, std::string& out)> write;
  // Reads the whole of `text` into the type's bytes at `value`; false, with
  // `value` unspecified, when the text is not a value of the type.
  std::function<bool(std::string_view text, std::byte* value)> read;
};

// The codecs of the types a program's literals have. Floating-point values
// are written in the shortest form that reads back to the same bits (with
// ".0" after an integer, so that a C or Python reader takes it as floating
// point), integers in decimal, bool as true and false; a type without a
// codec of its own as its bytes in hex, <2a000000>.
class literal_codecs {
 public:
  // The codecs of float, double, bool and the standard integer types, for
  // those of them that `types` has registered.
  explicit literal_codecs(const type_provider& types);

  // set()
  //
  // Writes and reads values of type `t` with `codec` from now on.
  literal_codecs& set(type_id t, literal_codec codec);

  // Appends the text of the value of type `t` (`size` bytes) at `value`.
  void write(type_id t, std::size_t size, const std::byte* value, std::string& out) const;
  // Reads the whole of `text` as a value of type `t` (`size` bytes) into
  // `value`; false when it is not one.
  [[nodiscard]] bool read(type_id t, std::size_t size, std::string_view text, std::byte* value) const;

 private:
  hashmap_t<type_id, literal_codec> codecs;
};

// write_prefix()
//
// `tree` in argument-order prefix form: "(name argument ...)" for a node
// with arguments, a terminal's name, a literal's value through `codecs`,
// separated by single spaces. A name that holds a space, a parenthesis or a
// quote, is empty, or would be read as a literal of its type is written
// quoted, "body mass", with \" and \\ inside; an operator without a name
// writes NULL. read_prefix() gives back the same operations and literal
// bytes. A malformed tree fails an assertion, as in argument_view().
[[nodiscard]] std::string write_prefix(const operator_table& table, const tree_t& tree, const literal_codecs& codecs);
// write_prefix() with the program's operator table.
[[nodiscard]] std::string write_prefix(gp_program& program, const tree_t& tree, const literal_codecs& codecs);

// Where and why read_prefix() failed.
struct prefix_error {
  // Byte offset into the text of the token at fault (the text's size when it
  // ended too early).
  std::size_t offset = 0;
  // One line that names the position as "column N" (offset + 1) and the fault.
  std::string message;
};

// read_prefix()
//
// The tree of type `root_type` that `text` writes in argument-order prefix
// form: "(name argument ...)", bare terminal names, quoted names as
// write_prefix() quotes them, and literals. A bare word that the codec of the
// expected type reads is a literal of the first static operator registered
// for that type; any other word is the name of an operator of that type. A
// tree with a name of another type, an unknown name, a static operator's
// name, a wrong number of arguments, unbalanced parentheses, a literal where
// a name must follow "(", text after the tree or no text at all is refused
// with the position of the fault. Names are matched exactly as registered;
// where several operators of the expected type share a name (a variable
// named like a function), the one that takes arguments is chosen after "("
// and a terminal elsewhere.
[[nodiscard]] expected<tree_t, prefix_error> read_prefix(const operator_table& table, std::string_view text,
                                                         type_id root_type, const literal_codecs& codecs);
// read_prefix() with the program's operator table.
[[nodiscard]] expected<tree_t, prefix_error> read_prefix(gp_program& program, std::string_view text, type_id root_type,
                                                         const literal_codecs& codecs);

}  // namespace mox::gp

#endif
