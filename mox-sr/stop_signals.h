#ifndef MOX_SR_STOP_SIGNALS_H
#define MOX_SR_STOP_SIGNALS_H

// stop_signals: what SIGINT and SIGTERM do to a fit. Until the run is armed
// (its input is read) a signal ends the process at once, with a line on
// standard error and the status 128 + the signal: nothing is lost, and
// nothing that waits (a FIFO without a writer) keeps it alive. Once armed,
// a first signal asks the run to stop after the generation in progress, so
// that it reports and saves what it has, and a second one ends the process
// at once.

#include <cstdint>
#include <optional>
#include <string>

namespace mox::sr {

class stop_signals {
 public:
  // Takes over SIGINT and SIGTERM; at most one may live at a time.
  stop_signals();
  // Gives them back their earlier handling.
  ~stop_signals();
  stop_signals(const stop_signals&) = delete;
  stop_signals& operator=(const stop_signals&) = delete;

  // From now on, a first signal asks the run to stop.
  void arm() noexcept;

  // The signal that asked the run to stop, or 0.
  [[nodiscard]] int caught() const noexcept;
};

// "SIGINT" or "SIGTERM".
[[nodiscard]] const char* signal_name(int signal) noexcept;

// The line that says a run stopped by `signal` after `generation`, and where
// it goes on from: the checkpoint, or nothing but the report of the best so far.
[[nodiscard]] std::string stopped_line(int signal, std::uint64_t generation,
                                       const std::optional<std::string>& checkpoint);

}  // namespace mox::sr

#endif
