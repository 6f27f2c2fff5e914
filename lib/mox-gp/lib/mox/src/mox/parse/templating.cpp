/*
 * Expands "${...}" regions in a text, using a table of named substitutions whose values may hold
 * regions of their own. The tokenizer first cuts the text into tokens that are views into it.
 * expand() then walks them, copies the literal stretches from the raw text and hands each region
 * to a recursive-descent parser. A name met there goes back to the engine's get(), which evaluates
 * the stored value with a new token list and parser, so evaluation recurses through engine and
 * parser. The engine's nesting counter and too_deep flag are shared by this whole recursion and
 * bound it, even for a value that refers to itself.
 */
#include <mox/parse/templating.h>

#include <cctype>
#include <optional>
#include <utility>

#include <mox/std/logging.h>

namespace mox {

using kind = template_token_t;
using parser_failure = template_parser_failure_t;
using tokenizer_failure = template_tokenizer_failure_t;
using token_list = std::vector<template_token_data_t>;

// Tells which characters end a word when they come directly after it. The test looks one character
// ahead, so the word is emitted before the token of the character that ended it. A bar or
// ampersand counts even when single: "a|b" gives the words "a" and "|b".
bool isNonStringNext(char c) noexcept {
  switch (c) {
    case '!':
    case '"':
    case '$':
    case '&':
    case '(':
    case ')':
    case '+':
    case ',':
    case '.':
    case ';':
    case '^':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

namespace detail {
// Looked up with the whole text of a word, so a longer name that merely starts with IF stays a
// name.
const hashmap_t<std::string_view, template_token_t> identifiers = {{"IF", kind::IF}, {"ELSE", kind::ELSE}};
}  // namespace detail

namespace {

// isspace() is only defined for the values of unsigned char.
bool is_space(char c) noexcept { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The kind of a token made of the one character `c` alone, when it is one.
std::optional<kind> single_character_kind(char c) noexcept {
  switch (c) {
    case '+':
      return kind::ADD;
    case ',':
      return kind::COMMA;
    case '.':
      return kind::PERIOD;
    case ';':
      return kind::SEMI;
    case '!':
      return kind::NOT;
    case '^':
      return kind::XOR;
    case '~':
      return kind::FUNCTION;
    default:
      return std::nullopt;
  }
}

// The state of splitting one text into tokens.
class tokenizer {
 public:
  explicit tokenizer(std::string_view text) : text(text), chars(text) {}

  // Reads the text once and can run only once per object, because the token list is moved out at
  // the end.
  expected<token_list, tokenizer_failure> run() {
    while (chars.hasNext(1)) {
      const std::size_t current_start = chars.getCurrentIndex();
      const char c = chars.consume();
      if (const auto failure = step(c, current_start)) return unexpected(*failure);
    }
    // A word is normally emitted when the character after it is seen, so one that reaches the end
    // of the text is still pending here.
    if (start) emit(kind::STRING, *start, text.size());
    // Keywords are retyped in a separate pass that also hits quoted contents; string() therefore
    // accepts the token between two quotes whatever its kind.
    for (auto& token : tokens) {
      if (token.type != kind::STRING) continue;
      if (const auto keyword = detail::identifiers.find(token.token); keyword != detail::identifiers.end()) {
        token.type = keyword->second;
      }
    }
    if (level != 0) return unexpected(tokenizer_failure::MISMATCHED_CURLY);
    return std::move(tokens);
  }

 private:
  std::optional<tokenizer_failure> step(char c, std::size_t current_start) {
    switch (c) {
      case '$':
        emit(kind::IDENT, current_start, current_start + 1);
        if (next_is('{')) {
          // Only the outer region restarts the count: a nested "${" sits inside parentheses being counted.
          if (!open) paren_level = 0;
          // Set before the brace itself is read, so that the "{" handled in the next step already
          // counts towards the level.
          open = true;
        }
        return std::nullopt;
      case '{':
        // The opening brace is emitted before the increment and the closing one before the
        // decrement, so a "}" carries the level of its "{" plus one. In "${IF(a){b}}" the braces
        // carry 0, 1, 2, 1; closing_brace() depends on this.
        emit(kind::CURLY_OPEN, current_start, current_start + 1);
        if (open) ++level;
        return std::nullopt;
      case '}':
        emit(kind::CURLY_CLOSE, current_start, current_start + 1);
        if (open) --level;
        if (level == 0) {
          open = false;
          if (paren_level != 0) return tokenizer_failure::MISMATCHED_PAREN;
        }
        return std::nullopt;
      case '(':
        // Built directly rather than through emit() to record the parenthesis count as well, taken
        // before the change: "(a)" gives 0 for the opening and 1 for the closing one.
        tokens.emplace_back(kind::PAR_OPEN, level, text.substr(current_start, 1), paren_level);
        ++paren_level;
        return std::nullopt;
      case ')':
        // Below zero the count wraps, which a region's close reports like any other imbalance.
        tokens.emplace_back(kind::PAR_CLOSE, level, text.substr(current_start, 1), paren_level);
        --paren_level;
        return std::nullopt;
      case '"':
        return quote(current_start);
      case '|':
        pair_or_word(kind::OR, c, current_start);
        return std::nullopt;
      case '&':
        pair_or_word(kind::AND, c, current_start);
        return std::nullopt;
      default:
        break;
    }
    if (const auto single = single_character_kind(c)) {
      emit(*single, current_start, current_start + 1);
    } else if (!is_space(c)) {
      word_character(current_start);
    }
    return std::nullopt;
  }

  // Outside a region a quote is a token of its own; inside, it opens a literal read up to the next quote.
  std::optional<tokenizer_failure> quote(std::size_t current_start) {
    emit(kind::QUOTE, current_start, current_start + 1);
    if (!open) return std::nullopt;
    // The content is skipped without being tokenized, so braces and parentheses inside quotes do
    // not touch the counts. There is no escape for a quote within a literal.
    const std::size_t content_start = chars.getCurrentIndex();
    while (chars.hasNext(1) && chars.next(0) != '"') chars.advance(1);
    if (!chars.hasNext(1)) return tokenizer_failure::MISMATCHED_QUOTE;
    const std::size_t closing = chars.getCurrentIndex();
    // Emitted even when empty, so that "" still yields the quote, content, quote triple that
    // string() expects.
    emit(kind::STRING, content_start, closing);
    chars.advance(1);
    emit(kind::QUOTE, closing, closing + 1);
    return std::nullopt;
  }

  // "||" and "&&" are tokens; a lone bar or ampersand begins a word instead.
  void pair_or_word(kind pair, char c, std::size_t current_start) {
    if (next_is(c)) {
      chars.advance(1);
      emit(pair, current_start, current_start + 2);
    } else {
      start = current_start;
    }
  }

  // Remembers where a word began and emits it once the next character ends it; otherwise the word
  // stays pending for a later character or for the end of run().
  void word_character(std::size_t current_start) {
    if (!start) start = current_start;
    if (chars.hasNext(1) && (isNonStringNext(chars.next(0)) || is_space(chars.next(0)))) {
      emit(kind::STRING, *start, chars.getCurrentIndex());
      start.reset();
    }
  }

  [[nodiscard]] bool next_is(char c) const { return chars.hasNext(1) && chars.next(0) == c; }

  // Takes a half-open byte range. Tokens point into the text instead of copying it, so the text
  // has to outlive them.
  void emit(kind type, std::size_t from, std::size_t to) { tokens.emplace_back(type, level, chars.from(from, to)); }

  std::string_view text;
  template_char_consumer_t chars;
  token_list tokens;
  std::optional<std::size_t> start;  // where a pending word began
  std::size_t paren_level = 0;
  // Counts braces only while a region is open; braces in literal text leave it at 0.
  std::size_t level = 0;
  bool open = false;  // inside a region
};

// Counts one level of nesting while it lives; latches `too_deep` past MAX_NESTING.
class nesting_scope {
 public:
  // The counter belongs to the engine, so nested evaluations with their own parsers add to the
  // same depth. Exactly MAX_NESTING levels are allowed. The flag is not cleared when the scope
  // ends, because an inner error may be dropped on the way out, for example in a branch that is
  // not taken.
  nesting_scope(std::size_t& nesting, bool& too_deep) : nesting(nesting) {
    if (++nesting > template_engine_t::MAX_NESTING) too_deep = true;
  }
  ~nesting_scope() { --nesting; }
  nesting_scope(const nesting_scope&) = delete;
  nesting_scope& operator=(const nesting_scope&) = delete;

 private:
  std::size_t& nesting;
};

// The tokens that end a name or a quoted literal without being joined to it with "+".
bool ends_value(kind type) noexcept {
  switch (type) {
    case kind::SEMI:
    case kind::ELSE:
    case kind::CURLY_CLOSE:
    case kind::PAR_CLOSE:
    case kind::OR:
    case kind::AND:
    case kind::XOR:
      return true;
    default:
      return false;
  }
}

template_parser_t::estring fail(parser_failure failure) { return unexpected(failure); }

// The ERROR message of each tokenizer failure, indexed by its value.
constexpr const char* TOKENIZER_MESSAGES[] = {"Mismatched curly braces", "Mismatched parentheses", "Mismatched quotes"};

// Whether the current token is "$" with "{" directly after it in the text: the opening of a region.
bool at_region(const template_token_consumer_t& consumer) {
  const template_token_data_t dollar = consumer.next(0);
  const template_token_data_t brace = consumer.next(1);
  return dollar.type == kind::IDENT && brace.type == kind::CURLY_OPEN &&
         brace.token.data() == dollar.token.data() + dollar.token.size();
}

// Copies the literal text of `str` and replaces each region by its result.
template_parser_t::estring expand(template_engine_t& engine, std::string_view str, const token_list& tokens,
                                  bool discard) {
  std::string output;
  output.reserve(str.size());
  template_token_consumer_t consumer(tokens, str);
  template_parser_t parser(engine, consumer);
  while (consumer.hasNext(1)) {
    while (consumer.hasNext(2)) {
      if (at_region(consumer)) {
        // For "a ${b} c" this appends "a ", the region adds its result, set_marker() moves to
        // offset 6 just after "}", and the tail after the loop adds " c".
        output += consumer.from_last();
        break;
      }
      consumer.advance(1);
    }
    if (!consumer.hasNext(2)) break;
    auto region = parser.parse();
    if (region) {
      // A discarded region simply adds nothing to a top-level text. With `discard` set, as for a
      // substitution's value, it fails the whole value instead, and so the region that named it.
      output += *region;
    } else if (region.error() != parser_failure::FUNCTION_DISCARD || discard) {
      return region;
    }
    consumer.set_marker();
  }
  // With no token left to stop at, from_last() returns everything up to the end of the text,
  // including trailing spaces that no token covers.
  consumer.advance(tokens.size() - consumer.getCurrentIndex());
  output += consumer.from_last();
  return output;
}

}  // namespace

expected<token_list, tokenizer_failure> template_engine_t::process_string(std::string_view str) {
  return tokenizer(str).run();
}

// Pointer difference, valid only for tokens that are views into this consumer's raw string.
std::size_t template_token_consumer_t::position(const template_token_data_t& token) const noexcept {
  return static_cast<std::size_t>(token.token.data() - raw_string.data());
}

// Puts the marker directly behind the last token consumed, so that white space following a region
// is kept as literal text.
void template_token_consumer_t::set_marker() {
  if (current_index == 0 || storage.empty()) return;
  const template_token_data_t& last = storage[std::min(current_index, storage.size()) - 1];
  last_read_index = position(last) + last.token.size();
}

std::string_view template_token_consumer_t::from_last() const {
  const std::size_t marker = std::min(last_read_index, raw_string.size());
  if (!hasNext(1)) return raw_string.substr(marker);
  const template_token_data_t& current = storage[current_index];
  // The end is one short of the current token's last byte, which for the one-character "$" is
  // exactly where it starts; the "$" is thus left out.
  std::size_t end = position(current) + current.token.size();
  if (!current.token.empty()) --end;
  if (end <= marker) return {};
  return raw_string.substr(marker, end - marker);
}

// The first "}" after the opening brace whose level is one higher is its partner, since deeper
// pairs carry larger levels.
std::optional<std::size_t> template_token_consumer_t::closing_brace(std::size_t open_index) const {
  if (open_index >= storage.size()) return std::nullopt;
  const std::size_t inside = storage[open_index].level + 1;
  for (std::size_t i = open_index + 1; i < storage.size(); ++i) {
    if (storage[i].type == kind::CURLY_CLOSE && storage[i].level == inside) return i;
  }
  return std::nullopt;
}

bool template_parser_t::at(kind type) const { return consumer.hasNext(1) && consumer.next(0).type == type; }

// Consumes the token even when its kind does not match, so after false the position has usually
// moved on; use at() to look without consuming.
bool template_parser_t::consume_is(kind type) { return consumer.hasNext(1) && consumer.consume().type == type; }

// Recovers from a discard or a failed substitution by jumping behind the enclosing "}", so that
// parsing can go on as if the statement had been read completely. The result keeps its error. True
// means the closing brace is already consumed and the caller must not expect it again.
bool template_parser_t::skip_failed(std::size_t open_index, const estring& result) {
  if (result) return false;
  // Cleared on reading, so only the innermost enclosing braces skip because of it; outer ones see
  // an ordinary error with the position already behind the inner region.
  const bool from_substitution = std::exchange(substitution_failed, false);
  if (!from_substitution && result.error() != parser_failure::FUNCTION_DISCARD) return false;
  const auto close = consumer.closing_brace(open_index);
  // A statement that ran past the braces' "}" leaves them to the ordinary check.
  if (!close || *close + 1 < consumer.getCurrentIndex()) return false;
  consumer.advance(*close + 1 - consumer.getCurrentIndex());
  return true;
}

template_parser_t::estring template_parser_t::parse() {
  if (!consume_is(kind::IDENT) || !at(kind::CURLY_OPEN)) return fail(parser_failure::MISSING_IDENT_BRACES);
  return region_rest();
}

// Expects the "$" to be consumed and the "{" to be current; shared by parse() and by nested
// regions found in statement().
template_parser_t::estring template_parser_t::region_rest() {
  const std::size_t open_index = consumer.getCurrentIndex();
  consumer.advance(1);
  estring result = statement();
  if (skip_failed(open_index, result)) return result;
  if (!at(kind::CURLY_CLOSE)) return fail(parser_failure::NO_MATCHING_CURLY);
  consumer.advance(1);
  return result;
}

template_parser_t::estring template_parser_t::statement() {
  // The scope stays alive while names are expanded, so each step of a self-referring value costs
  // at least one level and the recursion ends.
  const nesting_scope scope(engine.nesting, engine.too_deep);
  if (engine.too_deep) return fail(parser_failure::NESTING_TOO_DEEP);
  if (!consumer.hasNext(1)) return fail(parser_failure::NO_MATCHING_CURLY);
  const template_token_data_t t = consumer.consume();
  switch (t.type) {
    case kind::STRING:
    case kind::QUOTE:
      // Handed back because string() reads the first piece itself.
      consumer.back();
      return string();
    case kind::FUNCTION:
      return function();
    case kind::IDENT:
      if (at(kind::CURLY_OPEN)) return region_rest();
      break;
    case kind::IF:
      return if_func();
    default:
      break;
  }
  return fail(parser_failure::UNKNOWN_STATEMENT_ERROR);
}

// Every path ends in a failure: DISCARD works by raising an error that skip_failed() and expand()
// recognise. An optional ";" after the name is consumed first.
template_parser_t::estring template_parser_t::function() {
  if (!consumer.hasNext(1)) return fail(parser_failure::NO_MATCHING_CURLY);
  const template_token_data_t t = consumer.consume();
  if (at(kind::SEMI)) consumer.advance(1);
  if (t.type != kind::STRING) return fail(parser_failure::FUNCTION_EXPECTED_STRING);
  if (t.token == "DISCARD") return fail(parser_failure::FUNCTION_DISCARD);
  return fail(parser_failure::FUNCTION_NOT_FOUND);
}

// Returns whether the braces were well formed; the outcome of the statement, error included, goes
// into `result` for if_func() to use or drop.
bool template_parser_t::branch(estring& result) {
  const std::size_t open_index = consumer.getCurrentIndex();
  if (!consume_is(kind::CURLY_OPEN)) return false;
  result = statement();
  if (skip_failed(open_index, result)) return true;
  return consume_is(kind::CURLY_CLOSE);
}

template_parser_t::estring template_parser_t::if_func() {
  if (!consume_is(kind::PAR_OPEN)) return fail(parser_failure::IF_EXPECTED_PAREN);
  // bool_statement() skips the opening parenthesis itself, so it is given back after the check.
  consumer.back();
  const ebool condition = bool_statement();
  if (!condition) return fail(condition.error());
  estring then_result = fail(parser_failure::UNKNOWN_ERROR);
  if (!branch(then_result)) return fail(parser_failure::IF_EXPECTED_CURLY);
  estring else_result = fail(parser_failure::UNKNOWN_ERROR);
  const bool has_else = at(kind::ELSE);
  if (has_else) {
    consumer.advance(1);
    if (!branch(else_result)) return fail(parser_failure::IF_EXPECTED_CURLY);
  }
  // Both branches have been parsed and expanded by now, whichever is chosen, and an error stored
  // for the other one is dropped. "${IF(a){b}ELSE{~DISCARD}}" with a non-empty `a` therefore gives
  // the value of `b`.
  if (*condition) return then_result;
  if (has_else) return else_result;
  return std::string();
}

// Collects the pieces first and expands names only once the whole concatenation is read, so a
// failing substitution leaves the position at the end of the statement.
template_parser_t::estring template_parser_t::string() {
  // A piece of a concatenation: literal text, or a name to expand (`optional`: only when it has a value).
  struct piece {
    std::string_view text;
    bool is_name;
    bool optional;
  };
  std::vector<piece> pieces;
  for (;;) {
    if (!consumer.hasNext(1)) return fail(parser_failure::NO_MATCHING_CURLY);
    const template_token_data_t t = consumer.consume();
    if (t.type != kind::STRING && t.type != kind::QUOTE) {
      pieces.push_back({t.token, false, false});
      if (!consumer.hasNext(1)) return fail(parser_failure::NO_MATCHING_CURLY);
      if (at(kind::SEMI)) {
        consumer.advance(1);
        break;
      }
      continue;
    }
    piece value{t.token, true, false};
    if (t.type == kind::QUOTE) {
      // Inside a region the tokenizer always gives quote, content, quote; anything else lies past the region.
      if (!consumer.hasNext(2) || consumer.next(1).type != kind::QUOTE) {
        return fail(parser_failure::NO_MATCHING_CURLY);
      }
      value = {consumer.consume().token, false, false};
      consumer.advance(1);
    }
    if (!consumer.hasNext(1)) return fail(parser_failure::NO_MATCHING_CURLY);
    const kind after = consumer.next(0).type;
    if (ends_value(after)) {
      // Only the semicolon belongs to the statement; other ending tokens stay for the caller,
      // which checks for its own brace, parenthesis or operator.
      if (after == kind::SEMI) consumer.advance(1);
      value.optional = true;
      pieces.push_back(value);
      break;
    }
    if (after != kind::ADD) return fail(parser_failure::STRING_EXPECTED_CONCAT);
    consumer.advance(1);
    pieces.push_back(value);
  }
  // Right to left: the rest of a concatenation is expanded before the name on its left.
  std::vector<std::string> expansions(pieces.size());
  for (std::size_t i = pieces.size(); i-- > 0;) {
    const piece& p = pieces[i];
    if (!p.is_name || (p.optional && !engine.contains(p.text))) continue;
    auto value = engine.get(p.text);
    if (!value) {
      // Lets skip_failed() tell an error from inside a substituted value, where this text itself
      // parsed, from a syntax error here.
      substitution_failed = true;
      return value;
    }
    expansions[i] = std::move(*value);
  }
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    out += pieces[i].is_name ? std::string_view(expansions[i]) : pieces[i].text;
  return out;
}

template_parser_t::ebool template_parser_t::bool_statement() {
  const nesting_scope scope(engine.nesting, engine.too_deep);
  if (engine.too_deep) return unexpected(parser_failure::NESTING_TOO_DEEP);
  consumer.advance(1);
  const ebool inner = bool_expression();
  if (!inner) return inner;
  if (!consume_is(kind::PAR_CLOSE)) return unexpected(parser_failure::BOOL_EXPECTED_PAREN);
  return inner;
}

// One operand, optionally negated by a single "!": a parenthesised expression, or a statement that
// counts as true when its text is not empty.
template_parser_t::ebool template_parser_t::bool_value() {
  const bool invert = at(kind::NOT);
  if (invert) consumer.advance(1);
  ebool value = false;
  if (at(kind::PAR_OPEN)) {
    value = bool_statement();
  } else {
    const estring text = statement();
    if (!text) return unexpected(text.error());
    value = !text->empty();
  }
  if (!value) return value;
  return *value != invert;
}

// Evaluates strictly left to right without precedence: "a || b && c" is (a || b) && c, which is
// false for true, true, false. Every operand is evaluated, so a failing one fails the expression
// even if the result was already settled.
template_parser_t::ebool template_parser_t::bool_expression() {
  std::optional<bool> value;
  std::optional<template_token_data_t> op;
  while (consumer.hasNext(1) && !at(kind::CURLY_OPEN) && !at(kind::PAR_CLOSE)) {
    const ebool next = bool_value();
    if (!next) return next;
    if (!value) {
      value = *next;
    } else if (op->type == kind::OR) {
      value = *value || *next;
    } else if (op->type == kind::AND) {
      value = *value && *next;
    } else if (op->type == kind::XOR) {
      value = *value != *next;
    } else {
      MOX_WARN("Unexpected token '%s'", std::string(op->token).c_str());
      return unexpected(parser_failure::BOOL_TYPE_NOT_FOUND);
    }
    if (!consumer.hasNext(1) || at(kind::CURLY_OPEN) || at(kind::PAR_CLOSE)) break;
    op = consumer.consume();
  }
  // Reached for empty parentheses, which read as false.
  if (!value) {
    MOX_WARN("This is not possible!");
    return false;
  }
  return *value;
}

// Stores the text unexpanded and replaces an earlier value; regions in it are resolved anew on
// each get().
template_engine_t& template_engine_t::set(std::string_view name, std::string_view value) {
  substitutions.insert_or_assign(std::string(name), std::string(value));
  return *this;
}

std::string& template_engine_t::operator[](const std::string& name) { return substitutions[name]; }

std::string& template_engine_t::operator[](std::string_view name) { return substitutions[name]; }

bool template_engine_t::contains(std::string_view name) const { return substitutions.contains(name); }

template_engine_t::estring template_engine_t::get(std::string_view name) {
  // Copied because the tokens are views into this text while nested get() calls index the same
  // table.
  const std::string value = substitutions[name];
  return internal_evaluate(value, true);
}

template_engine_t::estring template_engine_t::evaluate(std::string_view str) { return internal_evaluate(str, false); }

template_engine_t::estring template_engine_t::internal_evaluate(std::string_view str, bool discard) {
  // Nested evaluations run inside a statement's nesting scope, so a count of 0 marks the outermost
  // call, the only one that may reset the flag.
  const bool outermost = nesting == 0;
  if (outermost) too_deep = false;
  const auto tokens = process_string(str);
  if (!tokens) {
    MOX_ERROR("%s", TOKENIZER_MESSAGES[static_cast<std::size_t>(tokens.error())]);
    return fail(parser_failure::TOKENIZER_FAILURE);
  }
  auto result = expand(*this, str, *tokens, discard);
  // Overrides even a successful result, since the depth error may have been dropped with an unused
  // branch.
  if (outermost && too_deep) return fail(parser_failure::NESTING_TOO_DEEP);
  return result;
}

}  // namespace mox
