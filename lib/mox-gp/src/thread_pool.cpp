#include <mox/gp/thread_pool.h>

#include <algorithm>

namespace mox::gp::detail {

thread_pool::thread_pool(std::size_t threads) : barrier(threads, std::ref(lifetime_over)) {
  workers.reserve(threads - 1);
  for (std::size_t i = 1; i < threads; ++i) workers.emplace_back([this, i] { worker_loop(i); });
}

thread_pool::~thread_pool() {
  lifetime_over.store(true);
  barrier.notify_all();
  for (auto& worker : workers)
    if (worker.joinable()) worker.join();
}

void thread_pool::run(std::size_t count, std::size_t slice, void* job, call_t job_call) {
  if (workers.empty()) {
    job_call(job, 0, count, 0);
    return;
  }
  task = job;
  call = job_call;
  step = std::max<std::size_t>(slice, 1);
  left.store(count, std::memory_order_release);
  barrier.wait();
  work(0);
  // Every thread reaches this barrier, also after an exception, so that the
  // next job starts with all of them in step.
  barrier.wait();
  std::exception_ptr failure;
  {
    std::lock_guard lock(error_control);
    failure = std::exchange(error, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

void thread_pool::worker_loop(std::size_t thread) {
  for (;;) {
    barrier.wait();
    if (terminating()) return;
    work(thread);
    barrier.wait();
  }
}

void thread_pool::work(std::size_t thread) noexcept {
  std::uint64_t end = left.load(std::memory_order_relaxed);
  while (end > 0) {
    const std::uint64_t size = std::min(end, step);
    if (!left.compare_exchange_weak(end, end - size, std::memory_order_relaxed)) continue;
    try {
      call(task, end - size, end, thread);
    } catch (...) {
      {
        std::lock_guard lock(error_control);
        if (!error) error = std::current_exception();
      }
      left.store(0, std::memory_order_relaxed);
    }
    end = left.load(std::memory_order_relaxed);
  }
}

}  // namespace mox::gp::detail
