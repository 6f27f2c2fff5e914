#ifndef MOX_FUZZ_TEMPLATING_CHECK_H
#define MOX_FUZZ_TEMPLATING_CHECK_H

// What the templating fuzzer asserts about any input, shared with the test that replays its seed corpus: an
// engine whose substitutions reach every production (names, concatenation, conditions, discarding, a broken
// value and cycles), and the properties every expansion must keep.

#include <mox/parse/templating.h>

#include <string_view>

namespace mox::fuzz {

// A fresh engine per input, so that names inserted by one input do not pile up across runs.
inline template_engine_t make_engine() {
  template_engine_t engine;
  engine.set("name", "World")
      .set("greet", "Hello ${name}")
      .set("flag", "yes")
      .set("other", "Moon")
      .set("empty", "")
      .set("drop", "${~DISCARD}")
      .set("list", "${name + \", \" + greet}")
      .set("bad", "${x")
      .set("self", "${self}")
      .set("ping", "${pong}")
      .set("pong", "${IF(flag){ping}ELSE{ping + ping}}");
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
