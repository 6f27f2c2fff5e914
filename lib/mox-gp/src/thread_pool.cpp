#include <mox/gp/thread_pool.h>

#include <algorithm>
#include <chrono>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace mox::gp::detail {
namespace {

// How long a thread polls before it sleeps: jobs usually follow each other
// within this, and waking a sleeping thread costs tens of microseconds.
constexpr auto SPIN_TIME = std::chrono::microseconds(100);

void relax() noexcept {
#if defined(__x86_64__)
  _mm_pause();
#endif
}

// Waits until `counter` differs from `old` (or `done()` holds), polling
// first and then sleeping on it.
template <typename Done>
void wait_for(const std::atomic<std::uint32_t>& counter, Done done) {
  const auto give_up = std::chrono::steady_clock::now() + SPIN_TIME;
  for (unsigned polls = 0; !done(); ++polls) {
    if (polls % 64 == 63 && std::chrono::steady_clock::now() > give_up) {
      for (std::uint32_t seen = counter.load(std::memory_order_acquire); !done();
           seen = counter.load(std::memory_order_acquire))
        counter.wait(seen, std::memory_order_acquire);
      return;
    }
    relax();
  }
}

}  // namespace

thread_pool::thread_pool(std::size_t threads) : worker_count(static_cast<std::uint32_t>(threads - 1)) {
  workers.reserve(worker_count);
  for (std::size_t i = 1; i < threads; ++i) workers.emplace_back([this, i] { worker_loop(i); });
}

thread_pool::~thread_pool() {
  lifetime_over.store(true);
  started.fetch_add(1, std::memory_order_release);
  started.notify_all();
  for (auto& worker : workers)
    if (worker.joinable()) worker.join();
}

void thread_pool::run(std::size_t count, std::size_t slice, void* job, call_t job_call) {
  if (worker_count == 0) {
    job_call(job, 0, count, 0);
    return;
  }
  task = job;
  call = job_call;
  step = std::max<std::size_t>(slice, 1);
  left.store(count, std::memory_order_relaxed);
  finished.store(0, std::memory_order_relaxed);
  started.fetch_add(1, std::memory_order_release);
  started.notify_all();
  work(0);
  // Every worker reports, also after an exception, so that the next job
  // starts with all of them waiting.
  wait_for(finished, [&] { return finished.load(std::memory_order_acquire) == worker_count; });
  std::exception_ptr failure;
  {
    std::lock_guard lock(error_control);
    failure = std::exchange(error, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

void thread_pool::worker_loop(std::size_t thread) {
  std::uint32_t seen = 0;
  for (;;) {
    wait_for(started, [&] { return started.load(std::memory_order_acquire) != seen; });
    seen = started.load(std::memory_order_acquire);
    if (terminating()) return;
    work(thread);
    if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == worker_count) finished.notify_one();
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
