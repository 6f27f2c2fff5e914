#include <mox/gp/stack.h>
#include <mox/parse/templating.h>
#include <mox/std/logging.h>

int main() {
  mox::gp::stack_allocator stack;
  stack.push(2.5f);
  MOX_INFO("consumer read %.1f", static_cast<double>(stack.pop<float>()));

  mox::template_engine_t engine;
  engine.set("name", "World").set("greet", "Hello ${name}");
  const auto text = engine.evaluate("consumer says ${IF(name){greet}ELSE{name}}!");
  if (!text) return 1;
  MOX_INFO("%s", text->c_str());
  return 0;
}
