#ifndef MOX_SR_ISLANDS_H
#define MOX_SR_ISLANDS_H

// A fit over islands: `mpirun -n N mox-sr fit ... --islands` evolves one
// population per rank, which send each other emigrants every
// --migrate-every generations (mox/gp/islands.h). island_fit is what run_fit
// calls where an island does something else than a fit alone.

#include <cstddef>
#include <cstdint>
#include <optional>

#include <mox/gp/pareto.h>
#include <mox/gp/program.h>

#include "config.h"
#include "fit_result.h"

namespace mox::sr {

class island_fit {
 public:
  virtual ~island_fit() = default;

  // The seed of this rank's program in a fit seeded with `seed`.
  [[nodiscard]] virtual std::uint64_t program_seed(std::uint64_t seed) const = 0;
  // Once `program` has its operators: joins the islands of the other ranks,
  // whose operators and settings must be rank 0's.
  virtual void attach(gp::gp_program& program) = 0;
  // After every evaluation of the population: migrates when it is due.
  virtual void evaluated() = 0;
  // The figures of every island's generation, on rank 0; nothing on the
  // other ranks, which report nothing.
  [[nodiscard]] virtual std::optional<population_figures> gather() = 0;
  // The largest, respectively the sum, of every rank's `value`.
  [[nodiscard]] virtual std::uint64_t largest(std::uint64_t value) = 0;
  [[nodiscard]] virtual std::uint64_t sum(std::uint64_t value) = 0;
  // Rank 0's archive takes in every island's entries.
  virtual void merge(gp::pareto_archive_t& archive) = 0;
  // Whether this rank reports the fit and writes its output: rank 0.
  [[nodiscard]] virtual bool reports() const = 0;
};

// run_island_fit()
//
// The fit of `config` as one island of the MPI job that this process is a
// rank of, with --threads 0 taken as this machine's cores shared among its
// ranks: the exit status, on every rank. A failure on any rank ends every
// rank with a message, with status 2 for bad input. Throws input_error for a
// mox-sr built without MPI, and for --checkpoint or --resume.
int run_island_fit(fit_config config);

// The ranks of the MPI job that started this process, as its launcher says
// (Open MPI's OMPI_COMM_WORLD_SIZE, or PMI_SIZE); 1 outside a job.
[[nodiscard]] std::size_t launched_ranks();

}  // namespace mox::sr

#endif
