#ifndef MOX_PARSE_TEMPLATING_H
#define MOX_PARSE_TEMPLATING_H

// The text template engine. template_engine_t expands the regions "${" statement "}" of a text: names of
// substitutions, "+" concatenation, nested regions, IF/ELSE conditionals and ~DISCARD. The text is first split
// into typed tokens (template_token_data_t) that view it; template_parser_t reads a region's tokens by recursive
// descent through template_token_consumer_t.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <mox/std/expected.h>
#include <mox/std/hashmap.h>

namespace mox {

enum class template_token_t : std::uint32_t {
  IDENT = 0,  // $
  ADD = 1,
  CURLY_OPEN = 2,
  CURLY_CLOSE = 3,
  IF = 4,
  ELSE = 5,
  PAR_OPEN = 6,
  PAR_CLOSE = 7,
  OR = 8,   // ||
  AND = 9,  // &&
  XOR = 10,
  NOT = 11,
  QUOTE = 12,
  SEMI = 13,
  COMMA = 14,
  PERIOD = 15,
  FUNCTION = 16,  // ~
  STRING = 17,    // a word, or the content of a quoted string inside a region
};

// One token. `token` views the tokenized text, which must outlive the token.
struct template_token_data_t {
  template_token_t type;
  // Brace nesting level when the token was made: a "{" carries the level before it opens, a "}" the level
  // before it closes.
  std::size_t level;
  std::string_view token;
  // For "(" and ")": the parenthesis count before the token; 0 for every other token.
  std::size_t paren_level;

  template_token_data_t(template_token_t type, std::size_t level, std::string_view token)
      : template_token_data_t(type, level, token, 0) {}
  template_token_data_t(template_token_t type, std::size_t level, std::string_view token, std::size_t paren_level)
      : type(type), level(level), token(token), paren_level(paren_level) {}
};

enum class template_tokenizer_failure_t : std::uint32_t {
  MISMATCHED_CURLY = 0,  // the text ended inside a region
  MISMATCHED_PAREN = 1,  // a region closed (or a "}" at level 0 came) with unbalanced parentheses
  MISMATCHED_QUOTE = 2,  // a quote inside a region has no closing quote
};

enum class template_parser_failure_t : std::uint32_t {
  SUBSTITUTION_NOT_FOUND = 0,  // declared; no operation produces it
  TOKENIZER_FAILURE = 1,
  NO_MATCHING_CURLY = 2,
  MISSING_IDENT_BRACES = 3,
  FUNCTION_EXPECTED_STRING = 4,
  FUNCTION_NOT_FOUND = 5,
  FUNCTION_DISCARD = 6,  // a request to leave the region out rather than an error
  STRING_EXPECTED_CONCAT = 7,
  IF_EXPECTED_PAREN = 8,
  IF_EXPECTED_CURLY = 9,
  BOOL_EXPECTED_PAREN = 10,
  BOOL_TYPE_NOT_FOUND = 11,
  UNKNOWN_STATEMENT_ERROR = 12,
  UNKNOWN_ERROR = 13,  // placeholder of an absent ELSE branch; never returned
  // Regions, conditions and substitution expansions nested deeper than template_engine_t::MAX_NESTING, as
  // when a substitution refers to itself.
  NESTING_TOO_DEEP = 14,
};

// A forward cursor over an indexable sequence, holding the sequence by value.
template <typename Storage, typename Consumable>
class template_consumer_base_t {
 public:
  explicit template_consumer_base_t(Storage storage) : storage(std::move(storage)) {}

  // Whether the element `offset` - 1 places after the current one exists: hasNext(1) asks for the current one.
  [[nodiscard]] bool hasNext(std::size_t offset) const noexcept { return current_index + offset - 1 < storage.size(); }

  // The element `offset` places after the current one, without moving; unchecked, so ask hasNext() first.
  [[nodiscard]] Consumable next(std::size_t offset) const { return storage[current_index + offset]; }

  // The current element; moves past it.
  Consumable consume() {
    Consumable element = next(0);
    advance(1);
    return element;
  }

  // Moves the cursor `offset` elements on, unchecked.
  void advance(std::size_t offset) noexcept { current_index += offset; }

  // The index of the current element.
  [[nodiscard]] std::size_t getCurrentIndex() const noexcept { return current_index; }

 protected:
  std::size_t current_index = 0;
  Storage storage;
};

// The character cursor of the tokenizer.
class template_char_consumer_t : public template_consumer_base_t<std::string_view, char> {
 public:
  explicit template_char_consumer_t(std::string_view text) : template_consumer_base_t(text) {}

  // The characters from index `start` up to, not including, `end`.
  [[nodiscard]] std::string_view from(std::size_t start, std::size_t end) const {
    return storage.substr(start, end - start);
  }
};

// Whether `c`, following a word character, ends the word: true for ! " $ & ( ) + , . ; ^ { | } and nothing else.
[[nodiscard]] bool isNonStringNext(char c) noexcept;

namespace detail {
// The keywords: "IF" and "ELSE", matched exactly and case-sensitively.
extern const hashmap_t<std::string_view, template_token_t> identifiers;
}  // namespace detail

// The token cursor of the parser, with the marker of literal text not yet copied to the output. The tokens must
// view `raw_string`: positions are found from their texts.
class template_token_consumer_t
    : public template_consumer_base_t<std::vector<template_token_data_t>, template_token_data_t> {
 public:
  template_token_consumer_t(const std::vector<template_token_data_t>& tokens, std::string_view raw_string)
      : template_consumer_base_t(tokens), raw_string(raw_string) {}

  // Moves the marker just past the last token consumed (after a region: past its closing brace).
  void set_marker();

  // The literal text from the marker up to the current token's last character (the "$" of the next region),
  // or to the end of the text when no token remains.
  [[nodiscard]] std::string_view from_last() const;

  // Moves the cursor back by one token.
  void back() noexcept { --current_index; }

  // The index of the "}" that closes the braces opened by the "{" at `open_index`: the first "}" after it one
  // level deeper. None when there is no such "}".
  [[nodiscard]] std::optional<std::size_t> closing_brace(std::size_t open_index) const;

 private:
  // Offset of `token`'s first character in raw_string.
  [[nodiscard]] std::size_t position(const template_token_data_t& token) const noexcept;

  std::string_view raw_string;
  std::size_t last_read_index = 0;
};

class template_engine_t;

// Recursive-descent parser of one region at a time; all productions share the consumer's cursor.
class template_parser_t {
 public:
  using estring = expected<std::string, template_parser_failure_t>;
  using ebool = expected<bool, template_parser_failure_t>;

  template_parser_t(template_engine_t& engine, template_token_consumer_t& consumer)
      : engine(engine), consumer(consumer) {}

  // parse()
  //
  // Reads the region "$" "{" statement "}" at the cursor and returns the statement's text, or the failure.
  // MISSING_IDENT_BRACES when the cursor is not at "$" "{"; NO_MATCHING_CURLY when the statement is not followed
  // by the region's "}".
  estring parse();

 private:
  // A name or quoted literal (string), "~" function, nested region or IF.
  estring statement();
  // "~DISCARD" gives FUNCTION_DISCARD; there is no other function.
  estring function();
  // IF (condition) {statement}, optionally ELSE {statement}; the branch not chosen is parsed, its failure ignored.
  estring if_func();
  // Names, quoted literals and other tokens joined by "+"; the names are expanded right to left.
  estring string();
  // A parenthesised group, "(" expression ")"; the IF's condition is one.
  ebool bool_statement();
  // An optional "!" and a group or a statement; true when the statement's text is not empty.
  ebool bool_value();
  // Values combined strictly left to right by ||, && and ^, up to the ")" (or "{") that ends them.
  ebool bool_expression();

  // The rest of a region or nested region, the cursor at its "{": the statement and the closing "}".
  estring region_rest();

  // An IF branch, "{" statement "}", its statement's result (success or failure) kept in `result`; false when
  // the braces are missing.
  bool branch(estring& result);

  // When `result` is FUNCTION_DISCARD or a failure of a substitution's expansion: steps past the "}" of the
  // braces opened at `open_index` and returns true, so that the braces end with that result wherever in them it
  // arose.
  bool skip_failed(std::size_t open_index, const estring& result);

  // Whether the current token exists and is of `kind`.
  [[nodiscard]] bool at(template_token_t kind) const;

  // Consumes the current token, if any; whether it was of `kind`.
  bool consume_is(template_token_t kind);

  template_engine_t& engine;
  template_token_consumer_t& consumer;
  // Set when a substitution's expansion failed, until the braces around it have been skipped.
  bool substitution_failed = false;
};

// template_engine_t
//
// Named substitutions, whose values are templates in turn, and the expansion of templates. Used by one thread
// at a time: get() may insert names. Where a template could reasonably be read more than one way, this engine
// reads it so:
// - evaluate() expands with discard off: a top-level ~DISCARD drops only its own region, while one inside a
//   substitution's value drops every region that uses the substitution.
// - A ~DISCARD, or a failure of a substitution's expansion, ends the braces around it wherever in them it arises,
//   as in IF(drop) where drop discards: the parser steps to their closing brace, so the region is dropped (or
//   fails with the substitution's own code) instead of failing with NO_MATCHING_CURLY.
// - An empty condition, as in IF(){...}, is false (after the warning "This is not possible!").
// - A statement that runs out of tokens, because it took its region's closing brace as in ${a + } or ${~}, fails
//   with NO_MATCHING_CURLY.
// - A quoted literal, "text", is a value like a name whose expansion is its content as it stands: it is ended
//   and joined with "+" the same way.
// - A name or literal may also be ended by ||, && or ^, so IF(a || b) needs no ";".
// - A parenthesised group in a condition ends at its own ")": IF((a || b) && c); the IF's condition is itself
//   such a group.
// - Nesting deeper than MAX_NESTING (regions, conditions and substitution expansions together, as a
//   substitution that refers to itself) fails the whole expansion with NESTING_TOO_DEEP, also when it happens in
//   an IF branch that is not chosen: so a cycle costs linear work however it branches.
// - A "$" opens a region only when "{" follows it directly in the text; "$ {" is literal text.
class template_engine_t {
 public:
  using estring = template_parser_t::estring;

  static constexpr std::size_t MAX_NESTING = 128;

  // Stores `value` under `name`, replacing an earlier value; returns the engine so that calls chain.
  template_engine_t& set(std::string_view name, std::string_view value);

  // The value of `name`, inserted empty when absent.
  std::string& operator[](const std::string& name);
  std::string& operator[](std::string_view name);
  // A string literal would match both forms above equally well.
  std::string& operator[](const char* name) { return (*this)[std::string_view(name)]; }

  // Whether `name` has a value (an empty one included).
  [[nodiscard]] bool contains(std::string_view name) const;

  // get()
  //
  // The expansion of `name`'s value; an absent name is inserted with an empty value. A ~DISCARD in the value
  // fails it with FUNCTION_DISCARD. The value is copied first, so names inserted during its expansion cannot
  // move the text under expansion.
  estring get(std::string_view name);

  // evaluate()
  //
  // The expansion of the template `str`: literal text copied unchanged, every region replaced by its statement's
  // text, a region whose statement asks for ~DISCARD left out. Any other failure of a region fails the whole
  // expansion; a tokenizer failure is logged at ERROR and returned as TOKENIZER_FAILURE.
  estring evaluate(std::string_view str);

  // process_string()
  //
  // The tokens of `str` in text order, each viewing `str`, or the first tokenizer failure. Reentrant.
  static expected<std::vector<template_token_data_t>, template_tokenizer_failure_t> process_string(
      std::string_view str);

 private:
  friend class template_parser_t;

  // The expansion itself; `discard` true returns a ~DISCARD as FUNCTION_DISCARD instead of dropping the region.
  estring internal_evaluate(std::string_view str, bool discard);

  hashmap_t<std::string, std::string> substitutions;
  // Levels of nesting open in the current expansion, and whether it has gone deeper than MAX_NESTING.
  std::size_t nesting = 0;
  bool too_deep = false;
};

}  // namespace mox

#endif
