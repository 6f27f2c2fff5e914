#include <mox/gp/tree_export.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>

#include <mox/parse/templating.h>

namespace mox::gp {
namespace {

// Slots are marked in an expansion as 0x1f, the slot's number, 0x1f: a
// character no language text holds, so that what is inserted at a slot is
// never expanded as a template.
constexpr char MARK = '\x1f';
// Slots from here on hold the caller's values; those below, a form's own.
constexpr std::size_t VALUE_SLOTS = 1000;
constexpr std::string_view ARGUMENT_NAMES = "abcdefghijklmnopqrstuvwxyz";

std::string marker(std::size_t slot) { return MARK + std::to_string(slot) + MARK; }

std::string_view trim(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// The first word of `text` and the rest, trimmed.
std::pair<std::string_view, std::string_view> split_word(std::string_view text) {
  text = trim(text);
  const auto end = text.find_first_of(" \t");
  if (end == std::string_view::npos) return {text, {}};
  return {text.substr(0, end), trim(text.substr(end))};
}

std::optional<int> parse_int(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

const char* failure_name(template_parser_failure_t failure) {
  switch (failure) {
    case template_parser_failure_t::TOKENIZER_FAILURE:
      return "unbalanced braces, parentheses or quotes";
    case template_parser_failure_t::NO_MATCHING_CURLY:
      return "a region without its closing brace";
    case template_parser_failure_t::FUNCTION_NOT_FOUND:
    case template_parser_failure_t::FUNCTION_EXPECTED_STRING:
      return "an unknown function";
    case template_parser_failure_t::IF_EXPECTED_PAREN:
    case template_parser_failure_t::IF_EXPECTED_CURLY:
    case template_parser_failure_t::BOOL_EXPECTED_PAREN:
      return "a malformed IF";
    case template_parser_failure_t::NESTING_TOO_DEEP:
      return "substitutions nested too deep";
    default:
      return "a malformed region";
  }
}

// A form expanded once: text between the slots of its arguments.
struct pattern {
  // One more text than slots: texts[0], slots[0], texts[1], ...
  std::vector<std::string> texts{""};
  std::vector<std::size_t> slots;

  void append(std::string& out, const std::vector<const std::string*>& arguments) const {
    out += texts[0];
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i] < arguments.size()) out += *arguments[slots[i]];
      out += texts[i + 1];
    }
  }

  [[nodiscard]] bool uses(std::size_t slot) const { return std::find(slots.begin(), slots.end(), slot) != slots.end(); }
};

}  // namespace

expected<export_language, std::string> export_language::parse(std::string_view text) {
  const auto fail = [](std::size_t line, const std::string& what) {
    return unexpected("line " + std::to_string(line) + ": " + what);
  };
  if (const auto at = text.find(MARK); at != std::string_view::npos)
    return fail(static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n')) + 1,
                "the character 0x1f is not allowed");
  export_language language;
  std::size_t line_number = 0;
  std::optional<std::pair<std::string, std::size_t>> open_set;
  std::string set_text;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(at, next - at);
    at = next;
    ++line_number;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (open_set) {
      if (trim(line) == "%end") {
        language.substitutions.emplace_back(open_set->first, std::move(set_text));
        set_text.clear();
        open_set.reset();
      } else {
        set_text += line;
        set_text += '\n';
      }
      continue;
    }
    if (trim(line).empty() || line.starts_with("%%")) continue;
    if (!line.starts_with('%'))
      return fail(line_number, "text outside a directive (the output's text follows %document)");
    const auto [directive, rest] = split_word(line.substr(1));
    if (directive == "document") {
      language.document = std::string(text.substr(at));
      return language;
    }
    if (directive == "language") {
      language.language_name = std::string(rest);
    } else if (directive == "extension") {
      language.file_extension = std::string(rest);
    } else if (directive == "literal" || directive == "variable" || directive == "group") {
      export_form& form = directive == "literal"    ? language.literal
                          : directive == "variable" ? language.variable
                                                    : language.group;
      form.text = std::string(rest);
    } else if (directive == "negative") {
      const auto precedence = parse_int(rest);
      if (!precedence) return fail(line_number, "%negative needs an integer precedence");
      language.negative_precedence = *precedence;
    } else if (directive == "escape") {
      const auto [from, to] = split_word(rest);
      if (from.size() != 1) return fail(line_number, "%escape needs one character and its replacement");
      language.escapes.emplace_back(from.front(), std::string(to));
    } else if (directive == "set") {
      if (rest.empty()) return fail(line_number, "%set needs a name");
      open_set.emplace(std::string(rest), line_number);
    } else if (directive == "op") {
      const auto [name, after_name] = split_word(rest);
      const auto [precedence, after_precedence] = split_word(after_name);
      if (name.empty() || precedence.empty())
        return fail(line_number, "%op needs a name, a precedence (or atom) and a form");
      export_form form;
      if (precedence == "atom") {
        form.precedence = ATOM;
        form.text = std::string(after_precedence);
      } else {
        const auto value = parse_int(precedence);
        if (!value) return fail(line_number, "the precedence of '" + std::string(name) + "' is not an integer");
        const auto [assoc, form_text] = split_word(after_precedence);
        if (assoc == "left")
          form.assoc = export_form::associativity::LEFT;
        else if (assoc == "right")
          form.assoc = export_form::associativity::RIGHT;
        else if (assoc != "none")
          return fail(line_number, "the associativity of '" + std::string(name) + "' is not left, right or none");
        form.precedence = *value;
        form.text = std::string(form_text);
      }
      language.operators[std::string(name)] = std::move(form);
    } else {
      return fail(line_number, "unknown directive '%" + std::string(directive) + "'");
    }
  }
  if (open_set) return fail(open_set->second, "%set " + open_set->first + " has no %end");
  return language;
}

// One export: the expansions of the forms it needs, then the output written
// in one pass over the tree. Every node's text goes straight into the output
// (never into a text of its own that its parent copies), so that the time and
// memory of an export grow with the output, not with its square for a deep
// tree; the walk keeps its own stack, so that depth costs no call stack.
class language_exporter {
 public:
  language_exporter(const operator_table& table, const export_language& language, const literal_codecs& codecs)
      : table(table), language(language), codecs(codecs) {}

  expected<std::string, std::string> run(const tree_t& tree,
                                         const std::vector<std::pair<std::string, std::string>>& values) {
    nodes = argument_view(table, tree);
    for (const auto& [name, value] : language.substitutions) engine.set(name, value);
    for (std::size_t i = 0; i < values.size(); ++i) {
      engine.set(values[i].first, marker(VALUE_SLOTS + i));
      value_texts.push_back(values[i].second);
    }
    for (const auto& node : nodes) engine.set("uses_" + std::string(name_of(node.id)), "yes");

    leaf_texts.resize(nodes.size());
    precedences.resize(nodes.size());
    grouped.assign(nodes.size(), 0);
    // A node's precedence needs its arguments', which lie after it in the
    // list: the last node first.
    for (std::size_t i = nodes.size(); i-- > 0;)
      if (auto error = prepare_node(i)) return unexpected(std::move(*error));
    auto document = compile(language.document, {"formula", "formula_grouped"}, "the document", false);
    if (!document) return unexpected(std::move(document.error()));
    if (!document->uses(0) && !document->uses(1))
      return unexpected(std::string("the document uses neither ${formula} nor ${formula_grouped}"));
    if (precedences[0] < export_language::ATOM) {
      if (auto group = cached(group_pattern, language.group, {"inner"}, "the group form"); !group)
        return unexpected(std::move(group.error()));
    }
    return write(*document);
  }

 private:
  // What a frame of the walk writes: a node in its form, a node in the
  // group form, or the document.
  enum class frame_kind { NODE, GROUP, DOCUMENT };

  // A form being written: its texts and its slots alternate, text first;
  // `step` counts what of them is written.
  struct frame {
    const pattern* form;
    frame_kind kind;
    std::size_t node;
    std::size_t step = 0;
  };

  [[nodiscard]] std::string_view name_of(operator_id id) const { return table.print_name(id); }

  // Compiles what node `i` needs and notes its precedence, which arguments
  // it groups and, for a leaf, its text; the error, if any.
  std::optional<std::string> prepare_node(std::size_t i) {
    const argument_node& node = nodes[i];
    const std::string name(name_of(node.id));
    if (const auto found = language.operators.find(name); found != language.operators.end())
      return prepare_operator(i, found->second);
    if (!node.arguments.empty())
      return "the language '" + language.name() + "' has no form for the operator '" + name + "'";
    if (!node.literal.empty()) {
      const type_id t = table.info(node.id).return_type;
      std::string value;
      codecs.write(t, table.value_type(t).size(), node.literal.data(), value);
      auto literal = cached(literal_pattern, language.literal, {"value"}, "the literal form");
      if (!literal) return std::move(literal.error());
      (*literal)->append(leaf_texts[i], {&value});
      precedences[i] = value.starts_with('-') ? language.negative_precedence : export_language::ATOM;
      return std::nullopt;
    }
    auto variable = cached(variable_pattern, language.variable, {"name", "index"}, "the variable form", false);
    if (!variable) return std::move(variable.error());
    const std::string escaped = escape(name);
    const std::string index = std::to_string(variable_index(node.id));
    (*variable)->append(leaf_texts[i], {&escaped, &index});
    precedences[i] = export_language::ATOM;
    return std::nullopt;
  }

  std::optional<std::string> prepare_operator(std::size_t i, const export_form& form) {
    const argument_node& node = nodes[i];
    const std::size_t argc = node.arguments.size();
    if (argc > ARGUMENT_NAMES.size())
      return "the operator '" + std::string(name_of(node.id)) + "' takes more than " +
             std::to_string(ARGUMENT_NAMES.size()) + " arguments";
    if (!operator_patterns.contains(node.id)) {
      std::vector<std::string> slots;
      for (std::size_t a = 0; a < argc; ++a) slots.emplace_back(1, ARGUMENT_NAMES[a]);
      auto compiled = compile(form.text, slots, "the form of '" + std::string(name_of(node.id)) + "'");
      if (!compiled) return std::move(compiled.error());
      operator_patterns.emplace(node.id, std::move(*compiled));
    }
    for (std::size_t a = 0; a < argc; ++a) {
      if (form.precedence == export_language::ATOM || precedences[node.arguments[a]] >= needed(form, a, argc)) continue;
      auto group = cached(group_pattern, language.group, {"inner"}, "the group form");
      if (!group) return std::move(group.error());
      grouped[i] |= std::uint32_t{1} << a;
    }
    precedences[i] = form.precedence;
    return std::nullopt;
  }

  // Writes node `node`, in the group form when `in_group`: a leaf's text
  // at once, anything else as a new frame.
  void begin(std::size_t node, bool in_group, std::vector<frame>& frames, std::string& out) {
    if (in_group) {
      frames.push_back({&*group_pattern, frame_kind::GROUP, node});
    } else if (nodes[node].arguments.empty() && !operator_patterns.contains(nodes[node].id)) {
      out += leaf_texts[node];
    } else {
      frames.push_back({&operator_patterns.find(nodes[node].id)->second, frame_kind::NODE, node});
    }
  }

  std::string write(const pattern& document) {
    std::string out;
    std::vector<frame> frames{{&document, frame_kind::DOCUMENT, 0}};
    while (!frames.empty()) {
      frame& top = frames.back();
      const pattern& form = *top.form;
      if (top.step == 2 * form.slots.size() + 1) {
        frames.pop_back();
        continue;
      }
      const std::size_t step = top.step++;
      if (step % 2 == 0) {
        out += form.texts[step / 2];
        continue;
      }
      const std::size_t slot = form.slots[step / 2];
      const std::size_t node = top.node;
      // `top` is not used below: a new frame may move it.
      switch (top.kind) {
        case frame_kind::DOCUMENT:
          if (slot <= 1) begin(0, slot == 1 && precedences[0] < export_language::ATOM, frames, out);
          break;
        case frame_kind::GROUP:
          if (slot == 0) begin(node, false, frames, out);
          break;
        case frame_kind::NODE:
          if (slot < nodes[node].arguments.size())
            begin(nodes[node].arguments[slot], ((grouped[node] >> slot) & 1) != 0, frames, out);
          break;
      }
    }
    return out;
  }

  // The precedence that argument `a` of `argc` needs so as not to be grouped.
  static int needed(const export_form& form, std::size_t a, std::size_t argc) {
    const bool binds_at_own_level = (form.assoc == export_form::associativity::LEFT && a == 0) ||
                                    (form.assoc == export_form::associativity::RIGHT && a + 1 == argc);
    return binds_at_own_level ? form.precedence : form.precedence + 1;
  }

  expected<const pattern*, std::string> cached(std::optional<pattern>& slot, const export_form& form,
                                               const std::vector<std::string>& names, const std::string& what,
                                               bool all_needed = true) {
    if (!slot) {
      auto compiled = compile(form.text, names, what, all_needed);
      if (!compiled) return unexpected(std::move(compiled.error()));
      slot = std::move(*compiled);
    }
    return &*slot;
  }

  // The expansion of `text` with `names` as the slots 0, 1, ...; the
  // caller's values already in place. Unless `all_needed` is false, every
  // name must be used.
  expected<pattern, std::string> compile(const std::string& text, const std::vector<std::string>& names,
                                         const std::string& what, bool all_needed = true) {
    for (const char name : ARGUMENT_NAMES) engine.set(std::string(1, name), "");
    for (std::size_t i = 0; i < names.size(); ++i) engine.set(names[i], marker(i));
    const auto expanded = engine.evaluate(text);
    if (!expanded) return unexpected(what + " does not expand: " + failure_name(expanded.error()));
    pattern result;
    const std::string& out = *expanded;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i] != MARK) {
        result.texts.back() += out[i];
        continue;
      }
      const std::size_t close = out.find(MARK, i + 1);
      const std::size_t slot = std::stoul(out.substr(i + 1, close - i - 1));
      i = close;
      if (slot >= VALUE_SLOTS) {
        result.texts.back() += value_texts[slot - VALUE_SLOTS];
      } else {
        result.slots.push_back(slot);
        result.texts.emplace_back();
      }
    }
    for (std::size_t i = 0; all_needed && i < names.size(); ++i)
      if (!result.uses(i)) return unexpected(what + " does not use ${" + names[i] + "}");
    return result;
  }

  [[nodiscard]] std::string escape(std::string_view name) const {
    std::string out;
    for (const char c : name) {
      const auto found = std::find_if(language.escapes.begin(), language.escapes.end(),
                                      [c](const auto& escape) { return escape.first == c; });
      if (found == language.escapes.end())
        out += c;
      else
        out += found->second;
    }
    return out;
  }

  // The place of `id` among the table's terminals that are not literals.
  std::size_t variable_index(operator_id id) {
    if (variables.empty()) {
      for (type_id t = 0; table.has_type(t); t = t + 1)
        for (const operator_id terminal : table.terminals(t))
          if (!table.is_static(terminal)) variables.push_back(terminal);
      std::sort(variables.begin(), variables.end(), [](operator_id a, operator_id b) { return a.id < b.id; });
    }
    return static_cast<std::size_t>(std::find(variables.begin(), variables.end(), id) - variables.begin());
  }

  const operator_table& table;
  const export_language& language;
  const literal_codecs& codecs;
  std::vector<argument_node> nodes;
  // Per node: a leaf's text, the precedence, and a bit for every argument
  // that goes in the group form.
  std::vector<std::string> leaf_texts;
  std::vector<int> precedences;
  std::vector<std::uint32_t> grouped;
  template_engine_t engine;
  std::vector<std::string> value_texts;
  hashmap_t<operator_id, pattern> operator_patterns;
  std::optional<pattern> literal_pattern;
  std::optional<pattern> variable_pattern;
  std::optional<pattern> group_pattern;
  std::vector<operator_id> variables;
};

expected<std::string, std::string> export_tree(const operator_table& table, const tree_t& tree,
                                               const export_language& language, const literal_codecs& codecs,
                                               const std::vector<std::pair<std::string, std::string>>& values) {
  return language_exporter(table, language, codecs).run(tree, values);
}

}  // namespace mox::gp
