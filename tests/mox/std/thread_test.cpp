#include <mox/std/thread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace mox {
namespace {

TEST(BarrierTest, ZeroThreadsIsRefused) {
  try {
    barrier refused(0);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Barrier thread count cannot be 0", e.what());
  }
}

TEST(BarrierTest, OneThreadOpensOnEveryWait) {
  // A barrier that failed to open would block this thread for good: wait on
  // another one, which must finish long before the deadline.
  auto done = std::async(std::launch::async, [] {
    barrier single(1);
    for (int i = 0; i < 1000; ++i) single.wait();
    return true;
  });
  ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(30)));
  EXPECT_TRUE(done.get());
}

TEST(BarrierTest, NoThreadPassesBeforeAllArrive) {
  constexpr int THREADS = 6;
  constexpr int CYCLES = 300;
  barrier meeting(THREADS);
  std::atomic<int> arrived = 0;
  std::atomic<bool> early = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int cycle = 1; cycle <= CYCLES; ++cycle) {
        arrived.fetch_add(1);
        meeting.wait();
        if (arrived.load() < cycle * THREADS) early = true;
        // Every thread has read the count before anyone arrives again.
        meeting.wait();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(early.load());
  EXPECT_EQ(THREADS * CYCLES, arrived.load());
}

TEST(BarrierTest, ExitFlagReleasesSleepingWaiters) {
  std::atomic_bool exit = false;
  barrier never_full(3, std::ref(exit));
  std::vector<std::thread> waiters;
  for (int t = 0; t < 2; ++t) waiters.emplace_back([&] { never_full.wait(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  exit = true;
  never_full.notify_all();
  for (auto& waiter : waiters) waiter.join();
  // With the flag set every later wait returns at once.
  never_full.wait();
}

}  // namespace
}  // namespace mox
