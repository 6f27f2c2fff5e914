// libFuzzer target: expands every input as a template. A failure result is a fine answer; a crash, a hang, a
// leak or a broken property is not.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <mox/std/logging.h>

#include "templating_check.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Tokenizer failures are logged; thousands of lines a second would only slow the run.
  mox::logging::loggingFormat.logToConsole = false;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!mox::fuzz::check_template(text)) __builtin_trap();
  return 0;
}
