#ifndef MOX_SR_RUN_STATE_H
#define MOX_SR_RUN_STATE_H

// run_state: what a fit keeps besides the engine's run, carried in the
// engine's checkpoint file as the client's state, so that a resumed fit
// ends exactly as one that was never stopped: the generations so far, the
// evaluations they cost and the Pareto archive.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <mox/gp/pareto.h>
#include <mox/gp/tree.h>

#include "config.h"
#include "fit.h"
#include "ops.h"

namespace mox::sr {

struct run_state {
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
