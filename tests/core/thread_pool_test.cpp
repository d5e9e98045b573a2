// The pool runs every task exactly once for any thread count, also when jobs start from several
// threads at once, a requested cancellation skips the tasks not yet started, and an exception
// thrown by a task reaches the caller after the job has stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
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

// The exceptions a failing task may throw, thrown by the task that the thread pool's caller or
// one of its workers happens to run: each reaches the caller with its type, later tasks are
// skipped, and the pool runs the next job completely.
TEST(ThreadPool, ATaskThatThrowsStopsTheJobAndItsExceptionReachesTheCaller) {
  for (unsigned threads : {1u, 2u, 7u}) {
    for (std::uint64_t failing : {0u, 1u, 37u}) {
      constexpr std::uint64_t kTasks = 4000;
      std::atomic<std::uint64_t> ran{0};
      std::atomic<int> running{0};
      const auto body = [&](std::uint64_t task) {
        running.fetch_add(1);
        ran.fetch_add(1);
        if (task == failing) {
          running.fetch_sub(1);
          if (failing == 37) throw std::runtime_error("task 37 failed");
          throw std::bad_alloc();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        running.fetch_sub(1);
      };
      if (failing == 37) {
        try {
          parallel_for(kTasks, threads, body);
          ADD_FAILURE() << threads << " threads: no exception";
        } catch (const std::runtime_error& e) {
          EXPECT_EQ(std::string(e.what()), "task 37 failed");
        }
      } else {
        EXPECT_THROW(parallel_for(kTasks, threads, body), std::bad_alloc) << threads << " threads";
      }
      // Every started task finished before the exception reached the caller.
      EXPECT_EQ(running.load(), 0) << threads << " threads, task " << failing;
      // 4000 tasks of 0.2 ms take 0.8 s on one thread: the stop came long before.
      EXPECT_LT(ran.load(), kTasks / 2) << threads << " threads, task " << failing;

      std::vector<std::atomic<int>> runs(1000);
      parallel_for(runs.size(), threads, [&](std::uint64_t task) { runs[task].fetch_add(1); });
      for (std::size_t t = 0; t < runs.size(); ++t) ASSERT_EQ(runs[t].load(), 1) << threads << " threads, task " << t;
    }
  }
}

// Every task throws: one exception arrives, the others are dropped, and nothing is left running.
TEST(ThreadPool, ManyTasksThrowingAtOnceGiveOneException) {
  for (unsigned threads : {2u, 7u}) {
    EXPECT_THROW(parallel_for(500, threads, [](std::uint64_t) { throw std::bad_alloc(); }), std::bad_alloc);
    std::atomic<std::uint64_t> sum{0};
    parallel_for(100, threads, [&](std::uint64_t task) { sum.fetch_add(task); });
    EXPECT_EQ(sum.load(), 4950u) << threads << " threads";
  }
}

TEST(ThreadPool, AvailableCoresIsAtLeastOne) { EXPECT_GE(available_cores(), 1u); }

}  // namespace
}  // namespace telm
