#ifndef MOX_GP_THREAD_POOL_H
#define MOX_GP_THREAD_POOL_H

// detail::thread_pool: the fixed set of threads that a gp_program evaluates
// (and creates) its populations on. The calling thread takes part as thread
// 0; the workers live from construction to destruction. Between jobs they
// spin for a short while and then sleep on an atomic counter that the caller
// raises to start the next job, so that a job starts on all of them within
// microseconds.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace mox::gp::detail {

class thread_pool {
 public:
  // Starts `threads` - 1 workers (`threads` is at least 1), which wait for
  // the first job.
  explicit thread_pool(std::size_t threads);
  // Ends every worker, whatever it is doing, and joins it.
  ~thread_pool();
  thread_pool(const thread_pool&) = delete;
  thread_pool& operator=(const thread_pool&) = delete;

  // The threads that run a job, the caller included.
  [[nodiscard]] std::size_t size() const noexcept { return std::size_t{worker_count} + 1; }

  // True once the pool is being destroyed.
  [[nodiscard]] bool terminating() const noexcept { return lifetime_over.load(); }

  // for_each_slice()
  //
  // Calls task(begin, end, thread) for slices of [0, count) of at most
  // `step` indexes (0 is taken as 1), claimed from the top down by the caller
  // (thread 0) and every worker, and returns when all are done. A pool of one
  // thread makes a single call for [0, count). When a task throws, no thread
  // starts another slice, every thread finishes the one in hand, and the
  // first exception is rethrown here; the pool stays usable.
  template <typename Task>
  void for_each_slice(std::size_t count, std::size_t step, Task&& task) {
    using task_t = std::remove_reference_t<Task>;
    run(count, step, &task, [](void* object, std::size_t begin, std::size_t end, std::size_t thread) {
      (*static_cast<task_t*>(object))(begin, end, thread);
    });
  }

 private:
  using call_t = void (*)(void* task, std::size_t begin, std::size_t end, std::size_t thread);

  void run(std::size_t count, std::size_t step, void* task, call_t call);
  void worker_loop(std::size_t thread);
  // Claims and runs slices until none is left; catches what a task throws.
  void work(std::size_t thread) noexcept;

  // Set before the workers start, which read it.
  const std::uint32_t worker_count;
  std::vector<std::thread> workers;
  std::atomic_bool lifetime_over = false;
  // Raised by the caller to start a job (and to end the workers); 32 bits,
  // which the platform waits on directly.
  std::atomic<std::uint32_t> started = 0;
  // Workers done with the current job.
  std::atomic<std::uint32_t> finished = 0;
  // The job, written by the caller before it raises `started` and read by
  // the workers after they see it raised.
  void* task = nullptr;
  call_t call = nullptr;
  std::uint64_t step = 1;
  // Indexes not yet claimed in the current job.
  std::atomic<std::uint64_t> left = 0;
  std::mutex error_control;
  std::exception_ptr error;
};

}  // namespace mox::gp::detail

#endif
