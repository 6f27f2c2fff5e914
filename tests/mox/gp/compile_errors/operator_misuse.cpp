// Operators that must not compile, one per MISUSE value; MISUSE 0 is a valid
// operator, which shows that the others fail for their own reason.

#include <mox/gp/program.h>

namespace {

struct context {
  float x;
};

#if MISUSE == 0
const mox::gp::operation_t op([](const context& c, float a) { return c.x + a; }, "fine");
#elif MISUSE == 1
const mox::gp::operation_t op([](const context& a, const context& b) { return a.x + b.x; }, "two_contexts");
#elif MISUSE == 2
const mox::gp::operation_t op([](float a, const context& c) { return a + c.x; }, "context_second");
#endif

}  // namespace

int main() {
  mox::gp::type_provider types;
  types.register_type<float>();
  mox::gp::operator_builder<context> builder(types);
  builder.add_operator(op);
  return 0;
}
