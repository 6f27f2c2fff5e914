#ifndef MOX_GP_TREE_EXPORT_H
#define MOX_GP_TREE_EXPORT_H

// Writes trees in other languages (infix, C, LaTeX, Python, ...). An
// export_language is one text of templates (mox/parse/templating.h) that
// gives every operator's form as a substitution, as "${a} + ${b}" for add,
// with its precedence, so that an argument is put in parentheses only where
// precedence needs them; export_tree() writes a tree through it.
//
// A language text is read line by line. A line starting with '%' is a
// directive; "%%" lines and empty lines are comments:
//
//   %language NAME              the language's name
//   %extension EXT              the file name extension of its output
//   %op NAME PREC ASSOC FORM    the form of operator NAME, whose arguments are
//                               ${a}, ${b}, ${c}, ... in argument order. PREC
//                               is an integer, larger binding tighter, and
//                               ASSOC is left, right or none; PREC "atom"
//                               (without ASSOC) marks a form that delimits its
//                               arguments itself, as a call does: sin(${a}).
//   %literal FORM               a literal, ${value}; default ${value}
//   %negative PREC              the precedence of a literal whose text starts
//                               with '-'; by default an atom
//   %variable FORM              any other terminal, ${name} or ${index} (its
//                               place among the table's terminals that are
//                               not literals, in registration order); default
//                               ${name}
//   %escape C TEXT              in variable names, character C becomes TEXT
//   %group FORM                 an argument that binds too loosely, ${inner};
//                               default (${inner})
//   %set NAME                   the lines up to "%end" are the substitution
//                               NAME, usable in every form and the document
//   %document                   the rest of the text is the template of the
//                               whole output, with ${formula} and
//                               ${formula_grouped} (in the group form unless
//                               it is an atom); default ${formula}
//
// An argument of a form of precedence P is grouped when its own precedence
// is below P (the first argument of a left, the last of a right associative
// form) or below P + 1 (every other), so that the output keeps the tree's
// structure exactly. Every form and the document may also test
// ${uses_NAME}, which is not empty when the tree holds operator NAME, and
// use the values that the caller passes, which are inserted as they are
// (never expanded as templates); the names a to z are the arguments' own.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <mox/gp/fwdecl.h>
#include <mox/gp/tree_io.h>
#include <mox/std/expected.h>
#include <mox/std/hashmap.h>

namespace mox::gp {

// One form of a language: its template and how tightly it binds.
struct export_form {
  enum class associativity { LEFT, RIGHT, NONE };

  std::string text;
  int precedence = 0;
  associativity assoc = associativity::NONE;
};

class export_language {
 public:
  // The precedence of a form that never needs grouping.
  static constexpr int ATOM = 1 << 30;

  // parse()
  //
  // The language that `text` defines (see above), or a one-line error that
  // names the line: an unknown directive, a malformed %op, %negative or
  // %escape, a %set without %end, or a text holding the character 0x1f,
  // which the export uses internally.
  [[nodiscard]] static expected<export_language, std::string> parse(std::string_view text);

  // The name and file name extension given by %language and %extension;
  // empty when not given.
  [[nodiscard]] const std::string& name() const noexcept { return language_name; }
  [[nodiscard]] const std::string& extension() const noexcept { return file_extension; }

  // Whether %op gives operator `name` a form.
  [[nodiscard]] bool has_form(std::string_view name) const { return operators.contains(name); }

 private:
  friend class language_exporter;

  std::string language_name;
  std::string file_extension;
  hashmap_t<std::string, export_form> operators;
  export_form literal{"${value}", ATOM};
  export_form variable{"${name}", ATOM};
  export_form group{"(${inner})", ATOM};
  int negative_precedence = ATOM;
  std::vector<std::pair<char, std::string>> escapes;
  std::vector<std::pair<std::string, std::string>> substitutions;
  std::string document = "${formula}";
};

// export_tree()
//
// `tree` written in `language`, literals through `codecs`, with `values`
// (name, text) available to every form and the document. Fails with a
// one-line error for an operator with arguments that the language gives no
// form, one with more than 26 arguments, or a template that does not expand.
// A malformed tree fails an assertion, as in argument_view().
[[nodiscard]] expected<std::string, std::string> export_tree(
    const operator_table& table, const tree_t& tree, const export_language& language, const literal_codecs& codecs,
    const std::vector<std::pair<std::string, std::string>>& values = {});
// export_tree() with the program's operator table.
[[nodiscard]] expected<std::string, std::string> export_tree(
    gp_program& program, const tree_t& tree, const export_language& language, const literal_codecs& codecs,
    const std::vector<std::pair<std::string, std::string>>& values = {});

}  // namespace mox::gp

#endif
