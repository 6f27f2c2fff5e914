/*
 * Signal handling goes through file-level state: the constructor installs one handler for both
 * signals, arm() switches what that handler does, and caught() lets the run poll for the signal it
 * recorded. The destructor puts the saved handling back. The handler itself does little more than
 * set a flag, write a fixed line or end the process.
 */
#include "stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace mox::sr {
namespace {

// The signal that asked the run to stop, and whether the run was armed.
volatile std::sig_atomic_t stop_signal = 0;
volatile std::sig_atomic_t armed = 0;

// Fixed text, so that the handler needs no allocation or formatting, which are not allowed inside
// a signal handler.
constexpr const char EARLY_INTERRUPT[] = "mox-sr: stopped by SIGINT before the run began\n";
constexpr const char EARLY_TERMINATE[] = "mox-sr: stopped by SIGTERM before the run began\n";

struct sigaction previous_interrupt {};
struct sigaction previous_terminate {};

extern "C" void on_stop_signal(int signal) {
  if (armed == 0) {
    const char* line = signal == SIGINT ? EARLY_INTERRUPT : EARLY_TERMINATE;
    (void)!::write(STDERR_FILENO, line, std::strlen(line));
    ::_exit(128 + signal);
  }
  if (stop_signal != 0) {
    // The signal is blocked while the handler runs, so the raised one stays pending and ends the
    // process by default action once the handler returns.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  stop_signal = signal;
}

}  // namespace

// Each handler runs with both signals blocked, so that a second signal is
// always seen as the second.
stop_signals::stop_signals() {
  // The flags are reset before the handler is installed, so a signal that arrives during
  // construction is not wiped out.
  stop_signal = 0;
  armed = 0;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  // System calls that can be restarted resume after a first signal instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, &previous_interrupt);
  sigaction(SIGTERM, &action, &previous_terminate);
}

stop_signals::~stop_signals() {
  sigaction(SIGINT, &previous_interrupt, nullptr);
  sigaction(SIGTERM, &previous_terminate, nullptr);
}

void stop_signals::arm() noexcept { armed = 1; }

int stop_signals::caught() const noexcept { return stop_signal; }

const char* signal_name(int signal) noexcept { return signal == SIGINT ? "SIGINT" : "SIGTERM"; }

std::string stopped_line(int signal, std::uint64_t generation, const std::optional<std::string>& checkpoint) {
  return std::string("mox-sr: stopped by ") + signal_name(signal) + " after generation " + std::to_string(generation) +
         (checkpoint ? "; the checkpoint is " + *checkpoint
                     : "; the results are the best so far, and no checkpoint was asked for (--checkpoint)");
}

}  // namespace mox::sr
