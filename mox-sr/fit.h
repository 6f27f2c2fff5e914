#ifndef MOX_SR_FIT_H
#define MOX_SR_FIT_H

// The fit, in three steps that each face of it (the command line's fit
// subcommand, the Python package) runs: load_inputs() reads and splits the
// rows (the Python package hands over its own, through
// hold_out_validation()), fit_run::evolve() runs the search, telling the
// face of every generation and asking it whether to stop, and
// fit_run::assemble_result() measures the Pareto front and selects the
// model. run_fit() is the command line's whole fit.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config.h"
#include "dataset.h"
#include "fit_result.h"

namespace mox::sr {

// The rows of a fit: those the search fits, those it never fits but model
// selection measures on, and the test rows.
struct fit_inputs {
  dataset train;
  std::optional<dataset> validation;
  std::optional<dataset> test;
};

// load_inputs()
//
// The data file of `config` (and its test file) read, and its rows split
// into training, validation and test rows as the settings and the seed say;
// says on standard error how many invalid rows were dropped, unless quiet.
// Throws input_error for bad input.
[[nodiscard]] fit_inputs load_inputs(const fit_config& config);

// hold_out_validation()
//
// The inputs of a fit of the rows `train`, with the test rows `test`:
// config.validation_fraction of the rows of `train`, shuffled by the seed,
// become the validation rows. Throws input_error for too few rows, a target
// that does not vary or training rows that weigh nothing.
[[nodiscard]] fit_inputs hold_out_validation(dataset train, std::optional<dataset> test, const fit_config& config);

// What a face of the fit is told and asked while it runs; either may be
// empty (no progress, no stop).
struct fit_hooks {
  // The record of every generation, once it is evaluated (on rank 0 alone,
  // in a fit over islands).
  std::function<void(const generation_record&)> progress;
  // Asked before every generation, the first one too: a signal number asks
  // the fit to stop there, 0 lets it go on.
  std::function<int()> stop;
};

// The progress line of a generation, as the command line prints it (without
// the line break).
[[nodiscard]] std::string progress_line(const generation_record& r);

class island_fit;

// fit_run
//
// One fit: its program over the operator set of the settings, its fitness
// on the training rows, its Pareto archive and records. It runs on the
// thread that builds it (the engine's random engine is that thread's), and
// it shares nothing with another fit_run, so that several may run at once on
// several threads.
class fit_run {
 public:
  // The fit of `config` on `inputs`: builds the program, reads the seed
  // formulas and the export template and checks them. With `islands`, the
  // fit is one island of an MPI job's (islands.h). Throws input_error for bad
  // input.
  fit_run(const fit_config& config, fit_inputs inputs, island_fit* islands = nullptr);
  ~fit_run();
  fit_run(const fit_run&) = delete;
  fit_run& operator=(const fit_run&) = delete;

  // evolve()
  //
  // Runs the search: the first population (or the checkpoint of
  // config.resume), then generations until config.generations are done, the
  // time limit passes or hooks.stop asks to stop; saves the checkpoints of
  // config.checkpoint as it goes, and on a stop. Call it once. Throws
  // input_error for a checkpoint that cannot be resumed.
  void evolve(const fit_hooks& hooks);

  // The signal that stopped evolve(), or 0.
  [[nodiscard]] int stopped() const noexcept;
  // Whether evolve() evaluated a population, so that there is a result.
  [[nodiscard]] bool evaluated() const noexcept;
  // The last generation evolve() evaluated.
  [[nodiscard]] std::uint64_t generation() const;
  // The rows the fit measures on.
  [[nodiscard]] const fit_inputs& inputs() const noexcept;

  // assemble_result()
  //
  // The result of the fit that evolve() ran (evaluated() must hold; on
  // rank 0 alone, in a fit over islands): every entry of the Pareto front
  // measured on each split and written in every language, the selected
  // model and its predictions. Throws std::runtime_error when no tree of the
  // run had finite values on every training row, so that there is no model.
  [[nodiscard]] fit_result assemble_result();

 private:
  struct parts;
  std::unique_ptr<parts> run;
};

// run_fit()
//
// The whole fit of `config` as the command line runs it, with its progress
// lines on standard error, SIGINT and SIGTERM stopping it after the
// generation in progress (stop_signals.h), its report on standard output and
// its files in --out, also of the best so far after a signal: returns the
// exit status, 0 or 128 + the signal. Bad input throws input_error before
// anything is written. With `islands`, the fit is one island of an MPI job's
// (islands.h), and only rank 0 reports and writes.
int run_fit(const fit_config& config, island_fit* islands = nullptr);

}  // namespace mox::sr

#endif
