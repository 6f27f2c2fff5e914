// libFuzzer target: reads every input as a model.json, its tree with the
// prefix reader, and evaluates and exports it (sr_checks.h).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <mox/std/logging.h>

#include "sr_checks.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mox::logging::setLogToConsole(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)mox::fuzz::check_model(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
