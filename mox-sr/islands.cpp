/*
 * Runs a fit as one rank of an MPI job: run_island_fit() settles the island and thread counts,
 * then hands run_fit() an island_fit that forwards to gp::island_model. attach() creates that
 * model, so it must precede evaluated(), gather(), largest(), sum() and merge(), which use it
 * unchecked. Built without MPI, run_island_fit() only throws.
 */
#include "islands.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "errors.h"
#include "fit.h"

#if MOX_SR_HAVE_MPI
#include <mox/gp/islands.h>
#endif

namespace mox::sr {

#if MOX_SR_HAVE_MPI
namespace {

class mpi_island_fit final : public island_fit {
 public:
  mpi_island_fit(const gp::mpi_session& mpi, const fit_config& config) : mpi(mpi), config(config) {}

  std::uint64_t program_seed(std::uint64_t seed) const override {
    return gp::island_model::island_seed(seed, mpi.rank());
  }

  void attach(gp::gp_program& engine) override {
    program = &engine;
    // The model takes the fit's own seed, not the one that program_seed() derives for this rank.
    islands.emplace(engine, config.seed,
                    gp::island_config{.migrate_every = config.migrate_every,
                                      .migrants = config.migrants,
                                      .timeout_seconds = config.island_timeout});
  }

  void evaluated() override {
    if (islands->migrates_at(program->get_current_generation())) (void)islands->migrate();
  }

  std::optional<population_figures> gather() override {
    std::optional<gp::generation_summary> summary = islands->gather();
    if (!summary) return std::nullopt;
    std::size_t individuals = 0;
    // The count spans all islands: four populations of 500 give 2000.
    for (const auto& island : summary->islands) individuals += island.population;
    return population_figures{std::move(summary->best), summary->average_fitness, summary->mean_size, individuals};
  }

  std::uint64_t largest(std::uint64_t value) override { return islands->largest(value); }
  std::uint64_t sum(std::uint64_t value) override { return islands->sum(value); }

  void merge(gp::pareto_archive_t& archive) override {
    std::vector<gp::individual> entries;
    for (const auto& entry : archive.entries()) entries.push_back(entry.ind);
    // Every rank has to make this call, as each contributes its entries; only then does reports()
    // limit the update to rank 0.
    const gp::population_t all = islands->gather_individuals(entries);
    if (reports()) archive.update(all, program->get_current_generation());
  }

  bool reports() const override { return mpi.rank() == 0; }

 private:
  // Both are references, so the session and the configuration must outlive this object; in
  // run_island_fit() they are declared before it.
  const gp::mpi_session& mpi;
  const fit_config& config;
  gp::gp_program* program = nullptr;
  std::optional<gp::island_model> islands;
};

}  // namespace
#endif

int run_island_fit(fit_config config) {
#if MOX_SR_HAVE_MPI
  // Thrown before the session exists and outside the try below, so it reaches the caller instead
  // of ending the job through abort_all_ranks().
  if (config.checkpoint || config.resume)
    throw input_error("--checkpoint and --resume keep the run of one process: they do not go with --islands");
  const gp::mpi_session mpi;
  config.islands = static_cast<std::size_t>(mpi.size());
  if (config.islands == 1)
    std::cerr << "mox-sr: --islands outside an MPI job: one island runs, as without --islands (start it as mpirun -n "
                 "N mox-sr fit ... --islands)\n";
  // Ranks on one machine divide its threads: 16 threads and 4 ranks give 4 each, while 4 threads
  // and 8 ranks divide to 0, which max() raises to 1.
  if (config.threads == 0)
    config.threads =
        std::max<std::size_t>(1, gp::hardware_threads() / static_cast<std::size_t>(mpi.ranks_on_this_machine()));
  mpi_island_fit islands(mpi, config);
  const std::string rank = "mox-sr: rank " + std::to_string(mpi.rank()) + ": ";
  // The other ranks would wait for this one: every failure ends them all.
  try {
    return run_fit(config, &islands);
  } catch (const input_error& e) {
    gp::abort_all_ranks(rank + e.what(), INPUT_ERROR_STATUS);
  } catch (const std::exception& e) {
    gp::abort_all_ranks(rank + e.what());
  }
#else
  (void)config;
  throw input_error("--islands: this mox-sr was built without MPI (libopenmpi-dev)");
#endif
}

std::size_t launched_ranks() {
  // The first variable that is set decides, so OMPI_COMM_WORLD_SIZE wins over PMI_SIZE where both
  // are present.
  for (const char* variable : {"OMPI_COMM_WORLD_SIZE", "PMI_SIZE"})
    if (const char* value = std::getenv(variable); value != nullptr) return std::strtoul(value, nullptr, 10);
  return 1;
}

}  // namespace mox::sr
