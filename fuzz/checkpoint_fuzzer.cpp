// libFuzzer target: every input is the contents of a checkpoint of a fixed
// fit, sealed with a valid header and checksum and resumed as mox-sr fit
// --resume does (sr_checks.h). With MOX_FUZZ_SEED_DIR set, the contents of a
// valid checkpoint are written there first, as a seed for the corpus.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <mox/std/logging.h>

#include "sr_checks.h"

namespace {

std::unique_ptr<mox::fuzz::checkpoint_check> checker;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mox::logging::setLogToConsole(false);
  checker = std::make_unique<mox::fuzz::checkpoint_check>();
  if (const char* folder = std::getenv("MOX_FUZZ_SEED_DIR"); folder != nullptr) {
    const std::string seed = checker->seed_contents();
    std::ofstream(std::filesystem::path(folder) / "valid_checkpoint", std::ios::binary)
        .write(seed.data(), static_cast<std::streamsize>(seed.size()));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)checker->check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
