/*
 * Converts trees between the engine's flat operation list with its value stack, a vector of nodes
 * that refer to their arguments by index, and a parenthesised prefix text. Writing goes through
 * argument_view and then write_prefix; reading goes from the tokenizer through prefix_reader to
 * tree_from_arguments. The list holds a node's arguments last to first, and the two conversions at
 * the node vector turn that order round, so the text code sees them first to last. Both text
 * directions use the same literal_codecs, which must agree on what counts as a literal. Bad text
 * is reported as a prefix_error, while a malformed tree trips an assertion.
 */
#include <mox/gp/tree_io.h>

#include <mox/std/assert.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

namespace mox::gp {
namespace {

template <typename T>
literal_codec number_codec() {
  return {[](const std::byte* value, std::string& out) {
            T number;
            std::memcpy(&number, value, sizeof(T));
            // Without a precision, to_chars gives the shortest text that reads back as the same
            // value, which for the types registered below fits well within 64 characters.
            char text[64];
            const auto end = std::to_chars(text, text + sizeof(text), number).ptr;
            const std::string_view written(text, static_cast<std::size_t>(end - text));
            out += written;
            // A floating value printed as bare digits gets a fraction: 3 becomes 3.0, while 0.5,
            // 1e+20, inf and nan hold some other character and stay as they are.
            if constexpr (std::is_floating_point_v<T>)
              if (written.find_first_not_of("-0123456789") == std::string_view::npos) out += ".0";
          },
          [](std::string_view text, std::byte* value) {
            T number{};
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
            // The whole word must be the number: for int, 3.0 stops at the point and is refused,
            // as are 12x, +3 and a number out of range. The value's bytes are then left untouched.
            if (error != std::errc() || end != text.data() + text.size()) return false;
            std::memcpy(value, &number, sizeof(T));
            return true;
          }};
}

literal_codec bool_codec() {
  return {[](const std::byte* value, std::string& out) {
            bool b;
            std::memcpy(&b, value, sizeof(bool));
            out += b ? "true" : "false";
          },
          [](std::string_view text, std::byte* value) {
            // Refusing everything else, such as 1 or True, lets the reader go on and look the word
            // up as an operator name.
            if (text != "true" && text != "false") return false;
            const bool b = text == "true";
            std::memcpy(value, &b, sizeof(bool));
            return true;
          }};
}

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Bytes go out in memory order, high digit first, so 0x0a, 0xff gives <0aff>. The text of a
// multi-byte value thus depends on the machine's byte order.
void write_hex(std::size_t size, const std::byte* value, std::string& out) {
  out += '<';
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned>(value[i]);
    out += HEX_DIGITS[byte >> 4];
    out += HEX_DIGITS[byte & 15];
  }
  out += '>';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For size 2 the text must have 6 characters, with the digits of byte i at 1 + 2i and 2 + 2i. A
// bad digit ends the read with the earlier bytes already stored, so the buffer means nothing after
// false.
bool read_hex(std::size_t size, std::string_view text, std::byte* value) {
  if (text.size() != 2 * size + 2 || text.front() != '<' || text.back() != '>') return false;
  for (std::size_t i = 0; i < size; ++i) {
    const int high = hex_value(text[1 + 2 * i]);
    const int low = hex_value(text[2 + 2 * i]);
    if (high < 0 || low < 0) return false;
    value[i] = static_cast<std::byte>(high * 16 + low);
  }
  return true;
}

// Every operator of the table, by name.
hashmap_t<std::string, std::vector<operator_id>> operators_by_name(const operator_table& table) {
  hashmap_t<std::string, std::vector<operator_id>> names;
  const auto add = [&](std::span<const operator_id> ids) {
    for (const operator_id id : ids) names[std::string(table.print_name(id))].push_back(id);
  };
  // Type ids are taken to run from 0 without a gap, as the loop ends at the first unregistered
  // one. The order of insertion matters: named() keeps the first of equally good operators.
  for (type_id t = 0; table.has_type(t); t = t + 1) {
    add(table.terminals(t));
    add(table.non_terminals(t));
  }
  return names;
}

// The size of type `t`; 0 for a type that is not registered.
std::size_t type_size(const operator_table& table, type_id t) {
  return table.has_type(t) ? table.value_type(t).size() : 0;
}

// Shared by needs_quotes and the tokenizer, so that a name is quoted exactly where a space would
// split it; unlike std::isspace it does not depend on the locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Whether a name must be quoted: one the reader would split, take for a
// literal of `t` or not see at all.
bool needs_quotes(const operator_table& table, const literal_codecs& codecs, std::string_view name, type_id t) {
  if (name.empty()) return true;
  for (const char c : name)
    if (is_space(c) || c == '(' || c == ')' || c == '"' || c == '\\') return true;
  // A trial read into a throwaway buffer: an unquoted operator named inf that returns float, or
  // true that returns bool, would come back as a literal.
  std::vector<std::byte> scratch(stack_allocator::aligned_size(type_size(table, t)));
  return codecs.read(t, type_size(table, t), name, scratch.data());
}

void write_name(const operator_table& table, const literal_codecs& codecs, operator_id id, std::string& out) {
  const std::string_view name = table.print_name(id);
  if (!needs_quotes(table, codecs, name, table.info(id).return_type)) {
    out += name;
    return;
  }
  out += '"';
  for (const char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// The tokens of the prefix form.
struct token {
  // QUOTED is kept apart from WORD because a quoted name is not tried as a literal.
  enum kind_t { OPEN, CLOSE, WORD, QUOTED, END, UNCLOSED_QUOTE } kind;
  std::string text;
  std::size_t offset;
};

class tokenizer {
 public:
  explicit tokenizer(std::string_view text) : text(text) {}

  token next() {
    while (at < text.size() && is_space(text[at])) ++at;
    const std::size_t start = at;
    if (at == text.size()) return {token::END, {}, start};
    const char c = text[at];
    if (c == '(' || c == ')') {
      ++at;
      return {c == '(' ? token::OPEN : token::CLOSE, std::string(1, c), start};
    }
    if (c == '"') return quoted(start);
    while (at < text.size() && !is_space(text[at]) && text[at] != '(' && text[at] != ')' && text[at] != '"') ++at;
    // A word also ends before a quote, so ab"c" is the word ab followed by the quoted name c.
    return {token::WORD, std::string(text.substr(start, at - start)), start};
  }

 private:
  token quoted(std::size_t start) {
    std::string name;
    for (++at; at < text.size(); ++at) {
      if (text[at] == '"') {
        ++at;
        return {token::QUOTED, std::move(name), start};
      }
      // Undoes the escapes of write_name: the character after a backslash is taken as it is, even
      // a quote. A backslash that ends the text is kept, and the quote then counts as unclosed.
      if (text[at] == '\\' && at + 1 < text.size()) ++at;
      name += text[at];
    }
    return {token::UNCLOSED_QUOTE, std::move(name), start};
  }

  std::string_view text;
  std::size_t at = 0;
};

// A node whose arguments are being read: its "(" was at `offset`.
struct open_node {
  // An index rather than a reference, since `nodes` grows while this node is open and may move its
  // elements.
  std::size_t node;
  std::size_t offset;
  // Points into the table's own record of the operator, so the table must not change during a
  // read.
  const std::vector<type_id>* argument_types;
};

// Serves a single read, as it uses up its tokens and collects nodes. `open` is the path from the
// root to the innermost unclosed node. In (f x (g y)) the nodes are f 0, x 1, g 2 and y 3: y goes
// to node 2, the first ')' gives node 2 to node 0, and the second makes node 0 the root.
class prefix_reader {
 public:
  prefix_reader(const operator_table& table, std::string_view text, const literal_codecs& codecs)
      : table(table), codecs(codecs), tokens(text), names(operators_by_name(table)) {}

  expected<tree_t, prefix_error> read(type_id root_type) {
    std::optional<std::size_t> root;
    while (!root) {
      token t = tokens.next();
      if (t.kind == token::UNCLOSED_QUOTE) return fail(t.offset, "the quote is not closed");
      if (t.kind == token::END) {
        if (open.empty()) return fail(t.offset, "no tree: the text is empty");
        return fail(t.offset, "the text ends inside " + describe_open(open.back()));
      }
      if (t.kind == token::CLOSE) {
        if (open.empty()) return fail(t.offset, "')' closes nothing");
        const open_node& node = open.back();
        const std::size_t got = nodes[node.node].arguments.size();
        // Too few arguments show up here; a surplus one is caught below, when it starts.
        if (got != node.argument_types->size()) return argument_count(node, got);
        // Copied before the pop, which ends the life of what `node` refers to. The pop must come
        // before attach, which would otherwise make the node its own argument.
        const std::size_t done = node.node;
        open.pop_back();
        root = attach(done);
        continue;
      }
      type_id expected_type = root_type;
      if (!open.empty()) {
        const open_node& parent = open.back();
        const std::size_t got = nodes[parent.node].arguments.size();
        // Checked before the lookup below, which has no type to offer past the last argument.
        if (got == parent.argument_types->size()) return argument_count(parent, got + 1);
        expected_type = (*parent.argument_types)[got];
      }
      auto node = t.kind == token::OPEN ? open_operator(expected_type, t.offset) : leaf(t, expected_type);
      if (!node) return unexpected(std::move(node.error()));
      // An opened operator is attached at its ')' instead, once its argument count is known to be
      // right.
      if (t.kind != token::OPEN) root = attach(*node);
    }
    const token rest = tokens.next();
    if (rest.kind != token::END) return fail(rest.offset, "text after the tree: '" + rest.text + "'");
    return tree_from_arguments(table, nodes, *root);
  }

 private:
  static unexpected<prefix_error> fail(std::size_t offset, std::string what) {
    // The offset counts from 0 and the column from 1, both over the whole text: a line break does
    // not restart them.
    return unexpected(prefix_error{offset, "column " + std::to_string(offset + 1) + ": " + std::move(what)});
  }

  [[nodiscard]] std::string quoted_name(operator_id id) const { return "'" + std::string(table.print_name(id)) + "'"; }

  [[nodiscard]] std::string describe_open(const open_node& node) const {
    return quoted_name(nodes[node.node].id) + " opened at column " + std::to_string(node.offset + 1);
  }

  unexpected<prefix_error> argument_count(const open_node& node, std::size_t got) const {
    const std::size_t wanted = node.argument_types->size();
    // Reading stops at the first surplus argument, so the real total is unknown and the message
    // says "more".
    return fail(node.offset, quoted_name(nodes[node.node].id) + " takes " + std::to_string(wanted) + " argument" +
                                 (wanted == 1 ? "" : "s") + ", got " + (got > wanted ? "more" : std::to_string(got)));
  }

  // The node as an argument of the innermost open node; its index when it
  // is the root.
  std::optional<std::size_t> attach(std::size_t node) {
    if (open.empty()) return node;
    nodes[open.back().node].arguments.push_back(node);
    return std::nullopt;
  }

  [[nodiscard]] std::string type_name(type_id t) const {
    return "'" + std::string(table.has_type(t) ? table.value_type(t).name() : "") + "'";
  }

  // The operator named `name` that returns `t`. Where several do (a
  // variable named like a function), one with arguments when
  // `with_arguments`, and one that is not static, is preferred.
  expected<operator_id, prefix_error> named(std::string_view name, type_id t, std::size_t offset, bool with_arguments) {
    const auto found = names.find(name);
    if (found == names.end()) return fail(offset, "unknown operator '" + std::string(name) + "'");
    std::optional<operator_id> best;
    int best_rank = 4;
    for (const operator_id id : found->second) {
      const auto& info = table.info(id);
      if (info.return_type != t) continue;
      // The lowest rank wins, and being static weighs more than the wrong kind of arity. With
      // arguments wanted, a function ranks 0, a variable of the same name 1 and a static terminal
      // 3; the starting value 4 loses to them all.
      const int rank = (table.is_static(id) ? 2 : 0) + (info.argc.is_terminal() == with_arguments ? 1 : 0);
      if (rank < best_rank) {
        best = id;
        best_rank = rank;
      }
    }
    if (!best) {
      const type_id other = table.info(found->second.front()).return_type;
      return fail(offset, "'" + std::string(name) + "' returns " + type_name(other) + " where " + type_name(t) +
                              " is expected");
    }
    // A static operator wins only when no other of this name returns `t`.
    if (table.is_static(*best))
      return fail(offset, "'" + std::string(name) + "' is a literal operator: write its value instead");
    return *best;
  }

  expected<std::size_t, prefix_error> open_operator(type_id t, std::size_t offset) {
    const token name = tokens.next();
    if (name.kind == token::UNCLOSED_QUOTE) return fail(name.offset, "the quote is not closed");
    if (name.kind != token::WORD && name.kind != token::QUOTED)
      return fail(name.offset, "an operator name must follow '('");
    // Passing true states a preference, not a demand: a terminal is still opened if nothing better
    // fits, and the count at its ')' decides.
    auto id = named(name.text, t, name.offset, true);
    if (!id) return unexpected(std::move(id.error()));
    nodes.push_back({*id, {}, {}});
    open.push_back({nodes.size() - 1, offset, &table.info(*id).argument_types});
    return nodes.size() - 1;
  }

  expected<std::size_t, prefix_error> leaf(const token& t, type_id expected_type) {
    if (t.kind == token::WORD) {
      const std::size_t size = type_size(table, expected_type);
      // Rounded up to a whole stack slot, the size argument_view gives a literal too; the padding
      // starts as zeros.
      std::vector<std::byte> value(stack_allocator::aligned_size(size));
      // Literals come before names, so an operator whose name reads as a literal has to be quoted.
      // Codecs see single unquoted words here, so the text a codec writes must hold no space,
      // parenthesis or quote.
      if (codecs.read(expected_type, size, t.text, value.data())) {
        const auto literal = literal_operator(expected_type);
        if (!literal) return fail(t.offset, "no literal operator returns " + type_name(expected_type));
        nodes.push_back({*literal, {}, std::move(value)});
        return nodes.size() - 1;
      }
    }
    auto id = named(t.text, expected_type, t.offset, false);
    if (!id) return unexpected(std::move(id.error()));
    const std::size_t wanted = table.info(*id).argc.argc;
    // named() falls back to an operator with arguments when no terminal fits; that one needs its
    // '('.
    if (wanted != 0)
      return fail(t.offset, quoted_name(*id) + " takes " + std::to_string(wanted) + " argument" +
                                (wanted == 1 ? "" : "s") + ", got 0");
    nodes.push_back({*id, {}, {}});
    return nodes.size() - 1;
  }

  // The first static operator registered for `t`.
  [[nodiscard]] std::optional<operator_id> literal_operator(type_id t) const {
    for (const operator_id id : table.terminals(t))
      if (table.is_static(id)) return id;
    return std::nullopt;
  }

  const operator_table& table;
  const literal_codecs& codecs;
  tokenizer tokens;
  hashmap_t<std::string, std::vector<operator_id>> names;
  std::vector<argument_node> nodes;
  std::vector<open_node> open;
};

template <typename T>
void add_number_codec(const type_provider& types, literal_codecs& codecs) {
  if (const type* t = types.find_type<T>()) codecs.set(t->id(), number_codec<T>());
}

}  // namespace

// Walks the list from its end, so that a node's arguments are already pending when it is reached.
// For the list sub, y, x the stack holds x (2) and then y (1) on top; sub pops y as argument 1 and
// x as argument 0, which gives sub(x, y).
std::vector<argument_node> argument_view(const operator_table& table, const tree_t& tree) {
  const auto& operations = tree.get_operations();
  MOX_ASSERT(!operations.empty() && "An empty tree has no nodes!");
  std::vector<argument_node> nodes(operations.size());
  // Subtrees after the current operation, as evaluation stacks their
  // values: the one nearest in the list, a node's last argument, on top.
  std::vector<std::size_t> pending;
  // The top literal belongs to the last literal operation of the list, so reading top first keeps
  // step with the backward walk.
  stack_allocator::top_reader literals(tree.get_values());
  for (std::size_t i = operations.size(); i-- > 0;) {
    const auto& operation = operations[i];
    argument_node& node = nodes[i];
    node.id = operation.id;
    if (operation.is_value) {
      const std::byte* slot = literals.next(operation.type_size);
      node.literal.assign(slot, slot + stack_allocator::aligned_size(operation.type_size));
    } else {
      const std::size_t argc = table.info(operation.id).argc.argc;
      MOX_ASSERT(pending.size() >= argc && "The tree's list ends inside an operation!");
      node.arguments.resize(argc);
      for (std::size_t a = argc; a-- > 0;) {
        node.arguments[a] = pending.back();
        pending.pop_back();
      }
    }
    pending.push_back(i);
  }
  // What remains is the root, at index 0, where write_prefix starts.
  MOX_ASSERT(pending.size() == 1 && "The tree's list holds more than one tree!");
  return nodes;
}

// Only nodes reachable from `root` are written, and one named as an argument twice is written
// twice. The indices must form no cycle, or the loop would not end.
tree_t tree_from_arguments(const operator_table& table, const std::vector<argument_node>& nodes, std::size_t root) {
  // The list in the engine's order: a node, then its arguments' subtrees
  // from the last argument to the first; literals on the value stack in
  // list order.
  tree_t tree;
  std::vector<std::size_t> work{root};
  while (!work.empty()) {
    const argument_node& node = nodes[work.back()];
    work.pop_back();
    tree.get_operations().push_back(make_node(table, node.id));
    const op_container_t& added = tree.get_operations().back();
    MOX_ASSERT(added.is_value != node.literal.empty() && "A literal node needs its bytes, and only a literal one!");
    if (added.is_value) tree.get_values().push_bytes(node.literal.data(), added.type_size);
    // Pushed first to last and popped last to first: sub(x, y) becomes the list sub, y, x, which
    // argument_view reads back as sub(x, y).
    for (const std::size_t argument : node.arguments) work.push_back(argument);
  }
  return tree;
}

// Types that are not registered are skipped; a registered type without a codec is written as hex
// bytes.
literal_codecs::literal_codecs(const type_provider& types) {
  if (const type* t = types.find_type<bool>()) set(t->id(), bool_codec());
  add_number_codec<float>(types, *this);
  add_number_codec<double>(types, *this);
  add_number_codec<signed char>(types, *this);
  add_number_codec<unsigned char>(types, *this);
  add_number_codec<short>(types, *this);
  add_number_codec<unsigned short>(types, *this);
  add_number_codec<int>(types, *this);
  add_number_codec<unsigned>(types, *this);
  add_number_codec<long>(types, *this);
  add_number_codec<unsigned long>(types, *this);
  add_number_codec<long long>(types, *this);
  add_number_codec<unsigned long long>(types, *this);
}

// Replaces any codec the type already has, built-in ones included. For a round trip, its read must
// accept what its write appends.
literal_codecs& literal_codecs::set(type_id t, literal_codec codec) {
  codecs[t] = std::move(codec);
  return *this;
}

void literal_codecs::write(type_id t, std::size_t size, const std::byte* value, std::string& out) const {
  if (const auto found = codecs.find(t); found != codecs.end())
    found->second.write(value, out);
  else
    write_hex(size, value, out);
}

bool literal_codecs::read(type_id t, std::size_t size, std::string_view text, std::byte* value) const {
  // A codec's refusal is final: hex is not tried for a type that has one.
  if (const auto found = codecs.find(t); found != codecs.end()) return found->second.read(text, value);
  return read_hex(size, text, value);
}

// Keeps its own stack of half-written nodes, so a deep tree costs no call stack. For sub(x, y) it
// writes (sub x y).
std::string write_prefix(const operator_table& table, const tree_t& tree, const literal_codecs& codecs) {
  const std::vector<argument_node> nodes = argument_view(table, tree);
  std::string out;
  // Nodes being written and the index of the argument to write next.
  std::vector<std::pair<std::size_t, std::size_t>> work{{0, 0}};
  while (!work.empty()) {
    // These references hold until the emplace_back below, which may move the elements; `next` is
    // therefore advanced before it.
    auto& [index, next] = work.back();
    const argument_node& node = nodes[index];
    // True on the first visit only, since `next` grows before an argument is begun and a leaf is
    // popped at once.
    if (next == 0) {
      // Separates this node from the one before it; the first node and one right after '(' need no
      // space.
      if (!out.empty() && out.back() != '(') out += ' ';
      if (node.arguments.empty()) {
        if (node.literal.empty()) {
          write_name(table, codecs, node.id, out);
        } else {
          const type_id t = table.info(node.id).return_type;
          codecs.write(t, type_size(table, t), node.literal.data(), out);
        }
        work.pop_back();
        continue;
      }
      out += '(';
      write_name(table, codecs, node.id, out);
    }
    if (next == node.arguments.size()) {
      out += ')';
      work.pop_back();
      continue;
    }
    const std::size_t argument = node.arguments[next++];
    work.emplace_back(argument, 0);
  }
  return out;
}

expected<tree_t, prefix_error> read_prefix(const operator_table& table, std::string_view text, type_id root_type,
                                           const literal_codecs& codecs) {
  return prefix_reader(table, text, codecs).read(root_type);
}

}  // namespace mox::gp
