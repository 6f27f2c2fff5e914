#include <mox/std/thread.h>

#include <stdexcept>

namespace mox {

barrier::barrier(std::size_t threads, std::optional<std::reference_wrapper<std::atomic_bool>> exit_cond)
    : thread_count(threads), exit_cond(exit_cond) {
  if (threads == 0) throw std::runtime_error("Barrier thread count cannot be 0");
}

void barrier::wait() {
  std::unique_lock lock(count_mutex);
  const std::size_t current_uses = use_count.load();
  if (++threads_waiting == thread_count) {
    threads_waiting = 0;
    use_count.fetch_add(1);
    cv.notify_all();
    return;
  }
  lock.unlock();

  // The gap between two meetings is usually short: poll before sleeping.
  for (std::size_t i = 0; i < BUSY_LOOP_WAIT; ++i)
    if (use_count.load() != current_uses || exiting()) return;

  lock.lock();
  cv.wait(lock, [&] { return use_count.load() != current_uses || exiting(); });
}

void barrier::notify_all() {
  // Under the mutex, so that a waiter between testing its condition and
  // sleeping cannot miss the wake-up.
  std::lock_guard lock(count_mutex);
  cv.notify_all();
}

}  // namespace mox
