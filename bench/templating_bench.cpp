#include <benchmark/benchmark.h>

#include <mox/parse/templating.h>

#include <string>

#include "templating_check.h"

namespace {

// One letter of a mail merge: names, concatenation with quoted text, conditions with groups, nested regions,
// substitutions that expand further and a ~DISCARD branch.
constexpr const char* BLOCK =
    "Dear ${title + \" \" + name},\n"
    "${IF(vip; && !(banned)){vip_line}ELSE{\"Welcome back, \" + name}}\n"
    "Your order ${order} ships to ${address}. ${IF((express || priority) && !(banned)){express_line}ELSE{"
    "standard_line}}\n"
    "${${footer}} ${IF(banned){~DISCARD}ELSE{signature}}\n\n";

constexpr int BLOCKS = 16;

// The letter's substitutions.
constexpr mox::fuzz::substitution LETTER[] = {
    {"title", "Dr."},
    {"name", "Ada Lovelace"},
    {"vip", "yes"},
    {"banned", ""},
    {"vip_line", "As a ${tier} member you get ${discount} off."},
    {"tier", "gold"},
    {"discount", "15%"},
    {"order", "#12345"},
    {"address", "12 Analytical Way"},
    {"express", ""},
    {"priority", "yes"},
    {"express_line", "It arrives tomorrow."},
    {"standard_line", "It arrives within a week."},
    {"footer", "-- ${name}"},
    {"signature", "Sent by ${company}"},
    {"company", "Mox"},
};

std::string make_template() {
  std::string text;
  for (int i = 0; i < BLOCKS; ++i) text += BLOCK;
  return text;
}

// Expands a template of a few kilobytes; bytes/s counts the template's bytes.
void BM_evaluate_template(benchmark::State& state) {
  mox::template_engine_t engine;
  mox::fuzz::add_substitutions(engine, LETTER);
  const std::string text = make_template();
  if (!engine.evaluate(text)) {
    state.SkipWithError("the template does not expand");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(engine.evaluate(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * static_cast<std::int64_t>(state.iterations()));
  state.counters["template_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_evaluate_template);

// The tokenizer's share of the expansion above.
void BM_tokenize_template(benchmark::State& state) {
  const std::string text = make_template();
  for (auto _ : state) benchmark::DoNotOptimize(mox::template_engine_t::process_string(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_tokenize_template);

}  // namespace
