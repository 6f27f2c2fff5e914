#include <mox/gp/stack.h>
#include <mox/std/logging.h>

int main() {
  mox::gp::stack_allocator stack;
  stack.push(2.5f);
  MOX_INFO("consumer read %.1f", static_cast<double>(stack.pop<float>()));
  return 0;
}
