#ifndef MOX_STD_THREAD_H
#define MOX_STD_THREAD_H

// barrier: the meeting point of a fixed number of threads, reusable cycle
// after cycle, with an optional exit flag that releases every waiter.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

namespace mox {

class barrier {
 public:
  // Polls of the opening before a waiter sleeps.
  static constexpr std::size_t BUSY_LOOP_WAIT = 200;

  // Throws std::runtime_error("Barrier thread count cannot be 0") for 0.
  explicit barrier(std::size_t threads,
                   std::optional<std::reference_wrapper<std::atomic_bool>> exit_cond = std::nullopt);
  barrier(const barrier&) = delete;
  barrier& operator=(const barrier&) = delete;

  // wait()
  //
  // Blocks until `threads` threads have called wait() in this cycle, or the
  // exit flag is set. The last thread to arrive opens the barrier for all.
  void wait();

  // Wakes every sleeping waiter to test its condition again; call it after
  // setting the exit flag.
  void notify_all();

 private:
  [[nodiscard]] bool exiting() const { return exit_cond && exit_cond->get().load(); }

  std::size_t thread_count;
  std::size_t threads_waiting = 0;
  // Read by polling waiters without the mutex.
  std::atomic<std::size_t> use_count = 0;
  std::optional<std::reference_wrapper<std::atomic_bool>> exit_cond;
  std::mutex count_mutex;
  std::condition_variable cv;
};

}  // namespace mox

#endif
