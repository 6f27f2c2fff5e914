#ifndef MOX_FUZZ_SR_CHECKS_H
#define MOX_FUZZ_SR_CHECKS_H

// What the mox-sr fuzzers do with any input, shared with the test that
// replays their seed corpora: read it as mox-sr reads a table, a model or a
// checkpoint, and go on as far as the input lets it. A refusal (input_error,
// checkpoint_error) is a fine answer; a crash, a hang, a leak or undefined
// behaviour is not.

#include <memory>
#include <string>
#include <string_view>

namespace mox::fuzz {

// Reads `text` as a table with and without a header, then as a fit reads its
// data with the last column as the target: the dataset checks, the split of
// the rows and the selection of each part. Whether one of the two got
// through.
bool check_table(std::string_view text);

// Reads `text` as a model.json, its tree with the prefix reader, and
// evaluates and exports it on a few rows. Whether it got through.
bool check_model(std::string_view text);

// A fit's checkpoint (a fixed small table and settings) whose contents are
// fuzzed: check() seals them with a valid header and checksum, so that the
// input gets past the checksum, and resumes from them as mox-sr fit --resume
// does (its data check, the engine's reader, the fit's state).
class checkpoint_check {
 public:
  checkpoint_check();
  ~checkpoint_check();
  checkpoint_check(const checkpoint_check&) = delete;
  checkpoint_check& operator=(const checkpoint_check&) = delete;

  // The contents (all but the header) of a checkpoint of the fixed fit
  // after one generation: the seed of the fuzzer's corpus.
  [[nodiscard]] std::string seed_contents() const;

  // Resumes the fixed fit from `contents` under a valid header and
  // evaluates the population; whether that got through.
  bool check(std::string_view contents) const;

 private:
  struct fit;
  std::unique_ptr<fit> state;
};

}  // namespace mox::fuzz

#endif
