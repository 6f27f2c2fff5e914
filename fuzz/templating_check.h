#ifndef MOX_FUZZ_TEMPLATING_CHECK_H
#define MOX_FUZZ_TEMPLATING_CHECK_H

// What the templating fuzzer asserts about any input, shared with the test that replays its seed corpus: an
// engine whose substitutions reach every production (names, concatenation, conditions, discarding, a broken
// value and cycles), and the properties every expansion must keep. The engine tests and the templating
// benchmark set up their engines with the same pieces.

#include <mox/parse/templating.h>

#include <span>
#include <string_view>

namespace mox::fuzz {

// A value to store under a name.
struct substitution {
  std::string_view name;
  std::string_view value;
};

// A plain name, one that expands further, a true and an empty condition and a discarding value.
inline constexpr substitution BASIC_SUBSTITUTIONS[] = {
    {"name", "World"}, {"greet", "Hello ${name}"}, {"flag", "yes"}, {"other", "Moon"},
    {"empty", ""},     {"drop", "${~DISCARD}"},
};

// add_substitutions()
//
// Stores each of `substitutions` in `engine`, in order, a later value of a name replacing an earlier one;
// returns `engine` so that calls chain.
inline template_engine_t& add_substitutions(template_engine_t& engine, std::span<const substitution> substitutions) {
  for (const auto& [name, value] : substitutions) engine.set(name, value);
  return engine;
}

// make_engine()
//
// The fuzzer's engine: the basic substitutions, a list, a broken value and cycles. A fresh one per input, so
// that names inserted by one input do not pile up across runs.
inline template_engine_t make_engine() {
  constexpr substitution more[] = {
      {"list", "${name + \", \" + greet}"},           {"bad", "${x"}, {"self", "${self}"}, {"ping", "${pong}"},
      {"pong", "${IF(flag){ping}ELSE{ping + ping}}"},
  };
  template_engine_t engine;
  add_substitutions(add_substitutions(engine, BASIC_SUBSTITUTIONS), more);
  return engine;
}

// check_template()
//
// Tokenizes and expands `text`; false when a property is broken: every token views `text`, and a text that
// tokenizes and holds no "${" comes back unchanged. A failure result is a fine answer.
inline bool check_template(std::string_view text) {
  const auto tokens = template_engine_t::process_string(text);
  if (tokens) {
    for (const auto& token : *tokens) {
      if (token.token.data() < text.data() || token.token.data() + token.token.size() > text.data() + text.size()) {
        return false;
      }
    }
  }
  template_engine_t engine = make_engine();
  const auto result = engine.evaluate(text);
  if (tokens && text.find("${") == std::string_view::npos) return result && *result == text;
  return true;
}

}  // namespace mox::fuzz

#endif
