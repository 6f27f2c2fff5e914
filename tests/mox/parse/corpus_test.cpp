#include <mox/std/logging.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "templating_check.h"

namespace mox {
namespace {

// Replays the fuzzer's seed corpus, with the fuzzer's own checks, in every build.
TEST(TemplatingCorpus, EverySeedKeepsTheFuzzerProperties) {
  const logging::log_format saved = logging::loggingFormat;
  logging::loggingFormat.logToConsole = false;
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(MOX_TEMPLATING_CORPUS)) {
    std::ifstream file(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    EXPECT_TRUE(fuzz::check_template(text.str())) << entry.path();
    ++seeds;
  }
  logging::loggingFormat = saved;
  EXPECT_GE(seeds, 12);
}

}  // namespace
}  // namespace mox
