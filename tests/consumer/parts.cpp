// A client of the optional libraries, found as components of the installed
// package: SLEEF's operators in an operator table of its own, literal
// optimisation, and the islands' seeds and message fingerprints.

#include <cmath>
#include <cstdio>
#include <vector>

#include <mox/gp/fingerprint.h>
#include <mox/gp/float_ops.h>
#include <mox/gp/generators.h>
#include <mox/gp/islands.h>
#include <mox/gp/literal_optimiser.h>
#include <mox/gp/literals.h>
#include <mox/gp/sleef_ops.h>
#include <mox/gp/tree_io.h>

namespace {

struct row {
  float x, y;
};

// Takes no operand from the tree: the value comes from the row being evaluated.
const mox::gp::operation_t x([](const row& r) { return r.x; }, "x");
const mox::gp::operation_t lit([] { return mox::gp::generation_random().get_float(-1, 1); }, "lit");

}  // namespace

int main() {
  using namespace mox::gp;

  type_provider types;
  // float has to be registered before the operators are built over `types`, since x and lit return
  // float.
  const type_id real = types.register_type<float>().id();
  operator_builder<row> builder(types);
  builder.add_operator(float_ops::mul).add_operator(sleef::sin).add_operator(lit, true).add_operator(x);
  const operator_table table(types, builder.build());
  const literal_codecs codecs(types);

  auto tree = read_prefix(table, "(mul 0.5 (sin x))", real, codecs);
  if (!tree) return 1;
  std::vector<row> rows;
  for (int i = 0; i < 20; ++i) {
    const float at = 0.1f * static_cast<float>(i);
    // The targets are twice the sine, so the literal 0.5 read above has to move to about 2 for the
    // formula to fit.
    rows.push_back({at, 2.0f * std::sin(at)});
  }
  // Generic over the prediction's type, so the optimiser may pass something other than a plain
  // float.
  const auto difference = [](auto prediction, const row& r) { return prediction - r.y; };
  (void)optimise_literals<row>(*tree, rows, difference, {.iterations = 20});
  float factor = 0;
  // The tree holds one literal, so a span over the single float takes them all.
  read_float_literals(*tree, {&factor, 1});
  std::printf("consumer parts fitted %.3f\n", static_cast<double>(factor));

  const bool seeds_differ = island_model::island_seed(7, 0) != island_model::island_seed(7, 1);
  const bool fingerprinted = fingerprint_checksum(fingerprint_of(table)) != 0;
  std::printf("consumer parts islands %s\n", seeds_differ && fingerprinted ? "seeded" : "broken");
  return 0;
}
