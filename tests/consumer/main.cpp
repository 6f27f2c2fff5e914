// A client of the installed or embedded libraries: a value stack, a log
// record and a template. The run that the README outlines is a client of its
// own (tests/readme/run.cpp), built beside it.

#include <cstdio>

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
