// The pool runs every task exactly once for any thread count, also when jobs start from several
// threads at once, and a requested cancellation skips the tasks not yet started.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/thread_pool.hpp"

namespace telm {
namespace {

TEST(ThreadPool, EveryTaskRunsOnceForAnyThreadCount) {
  for (unsigned threads : {1u, 2u, 3u, 7u, 64u}) {
    for (std::uint64_t n_tasks : {0u, 1u, 5u, 1000u}) {
      std::vector<std::atomic<int>> runs(n_tasks);
      parallel_for(n_tasks, threads, [&](std::uint64_t task) { runs[task].fetch_add(1); });
      for (std::uint64_t t = 0; t < n_tasks; ++t) ASSERT_EQ(runs[t].load(), 1) << threads << " threads, task " << t;
    }
  }
}

TEST(ThreadPool, JobsFromSeveralThreadsAtOnceAllComplete) {
  std::vector<std::thread> callers;
  std::vector<std::uint64_t> sums(4, 0);
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&, c] {
      for (int job = 0; job < 50; ++job) {
        std::vector<std::uint64_t> values(100, 0);
        parallel_for(100, 3, [&](std::uint64_t task) { values[task] = task; });
        for (std::uint64_t v : values) sums[c] += v;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (std::uint64_t sum : sums) EXPECT_EQ(sum, 50u * 4950u);
}

TEST(ThreadPool, CancellationSkipsTheRemainingTasks) {
  for (unsigned threads : {1u, 2u}) {
    Cancellation cancel;
    cancel.poll = [] { return true; };  // stop at the first poll
    cancel.poll_every_ns = 0;
    std::atomic<std::uint64_t> ran{0};
    // Each task waits for the stop, so a worker that starts before the caller's first poll (a
    // busy machine may delay the caller) holds one task, not all of them. The deadline only
    // bounds the wait should the stop never come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    parallel_for(
        100000, threads,
        [&](std::uint64_t) {
          while (!cancel.requested() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
          ran.fetch_add(1);
        },
        &cancel);
    EXPECT_TRUE(cancel.requested());
    EXPECT_LE(ran.load(), threads) << threads << " threads";
  }
}

TEST(ThreadPool, AvailableCoresIsAtLeastOne) { EXPECT_GE(available_cores(), 1u); }

}  // namespace
}  // namespace telm
