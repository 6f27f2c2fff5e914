#ifndef MOX_SR_RUN_STATE_H
#define MOX_SR_RUN_STATE_H

// run_state: what a fit keeps besides the engine's run, carried in the
// engine's checkpoint file as the client's state, so that a resumed fit
// ends exactly as one that was never stopped: the generations so far, the
// evaluations they cost and the Pareto archive.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <mox/gp/pareto.h>
#include <mox/gp/tree.h>

#include "config.h"
#include "dataset.h"
#include "fit_result.h"
#include "ops.h"

namespace mox::sr {

// What a fit's data is, as its checkpoints record it: the target, the
// features in order, and the training and test rows with a CRC-32 of their
// values, so that the same data resumes from any path and other data does
// not.
struct data_identity {
  std::string target;
  std::vector<std::string> features;
  std::size_t rows = 0;
  std::uint32_t checksum = 0;
};

// The identity of the rows of `train`, then of `validation` and `test`.
[[nodiscard]] data_identity identify(const dataset& train, const std::optional<dataset>& validation,
                                     const std::optional<dataset>& test);

struct run_state {
  data_identity data;
  std::vector<generation_record> generations;
  // Evaluations of whole populations, and of literal optimisation, so far.
  std::size_t evaluations = 0;
  std::uint64_t literal_evaluations = 0;
  // Seconds the fit had run before it was saved.
  double seconds = 0;
};

// encode_state()
//
// The bytes that hold `state`, the archive's entries and the settings of
// `config` that shape the run, for gp_program::save_checkpoint.
[[nodiscard]] std::vector<std::byte> encode_state(const fit_config& config, sr_program& sr, const run_state& state,
                                                  const gp::pareto_archive_t& archive);

// check_checkpoint_data()
//
// Throws input_error "<file>: made from other data: <what differs>" when the
// checkpoint at `file` was made from other data than `now`, whatever paths
// the data was read from, and "--resume: <why>" when the file is no
// checkpoint. It reads only the checkpoint's own state, so that it tells
// before the engine compares the operators that the features make.
void check_checkpoint_data(const std::string& file, const data_identity& now);

// decode_state()
//
// The state in `bytes`, its archive entries added to `archive`. Throws
// input_error naming `file` when the bytes are not a fit's state, or when a
// setting that shapes the run differs from `config`'s (only the number of
// generations, the time limit, the threads and the output may differ).
[[nodiscard]] run_state decode_state(std::span<const std::byte> bytes, const fit_config& config, sr_program& sr,
                                     gp::pareto_archive_t& archive, const std::string& file);

}  // namespace mox::sr

#endif
