// The mox-sr fuzzers' checks on their seed corpora, and on a valid
// checkpoint and damaged ones, in the normal test run.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "sr_checks.h"

namespace mox::fuzz {
namespace {

// Maps each file's name to its raw bytes. Binary mode matters: the seeds include CRLF and invalid
// UTF-8, which must reach the checks unchanged.
std::map<std::string, std::string> corpus(const char* kind) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(MOX_SR_FUZZ_CORPUS) / kind)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return files;
}

TEST(SrFuzzChecks, TheSeedTablesAreReadOrRefused) {
  const std::map<std::string, bool> read = {
      {"01_comma", true},     {"02_semicolon", true},         {"03_tab_quoted", true}, {"04_bar", true},
      {"05_no_header", true}, {"06_bom_crlf_invalid", false}, {"07_duplicate", false}, {"08_not_utf8", false},
  };
  const auto files = corpus("table");
  // Stops here when a seed was added without an expected result, before read.at() would throw on
  // its unknown name.
  ASSERT_EQ(read.size(), files.size());
  for (const auto& [name, text] : files) EXPECT_EQ(read.at(name), check_table(text)) << name;
}

TEST(SrFuzzChecks, TheSeedModelsAreEvaluated) {
  for (const auto& [name, text] : corpus("model")) {
    EXPECT_TRUE(check_model(text)) << name;
    EXPECT_FALSE(check_model(text.substr(0, text.size() / 2))) << name;
  }
}

TEST(SrFuzzChecks, AValidCheckpointResumesAndDamagedOnesAreRefused) {
  const checkpoint_check check;
  const std::string seed = check.seed_contents();
  ASSERT_FALSE(seed.empty());
  // The untouched seed must pass first, or the refusals below would prove nothing about the
  // damage.
  EXPECT_TRUE(check.check(seed));
  // Resealed, a flipped byte meets the checks behind the checksum.
  std::size_t refused = 0;
  std::size_t tried = 0;
  // Samples one byte in 53: a seed of 200 bytes is tried at 0, 53, 106 and 159, so at least 3 of
  // the 4 must be refused.
  for (std::size_t at = 0; at < seed.size(); at += 53, ++tried) {
    std::string damaged = seed;
    // XOR with a nonzero mask changes the byte whatever its value.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
    refused += check.check(damaged) ? 0 : 1;
  }
  EXPECT_GT(refused, tried / 2);
  // Truncations start at the empty string and stay shorter than the whole seed, so none may pass.
  for (std::size_t size = 0; size < seed.size(); size += 97) EXPECT_FALSE(check.check(seed.substr(0, size))) << size;
}

}  // namespace
}  // namespace mox::fuzz
