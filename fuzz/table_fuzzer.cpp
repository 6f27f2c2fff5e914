// libFuzzer target: reads every input as mox-sr reads a table, with the
// checks and the split of a fit (sr_checks.h).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sr_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)mox::fuzz::check_table(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
