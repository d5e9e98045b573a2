#include "core/thread_pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace telm {
namespace {

// Set on the pool's workers; touching it allocates this library's thread-local storage.
thread_local volatile bool in_pool_worker = false;

// Workers that sleep until a job is published, claim its tasks from a shared counter, and report
// when they leave it. Workers are started when a job first asks for them and live as long as the
// process.
class WorkerPool {
 public:
  // Runs the job on the caller and up to threads - 1 workers; false when another job holds them.
  bool run(std::uint64_t n_tasks, unsigned threads, const std::function<void(std::uint64_t)>& body,
           Cancellation* cancel) {
    std::unique_lock job_lock(job_mutex_, std::try_to_lock);
    if (!job_lock.owns_lock()) return false;
    unsigned helpers = threads - 1;
    {
      std::lock_guard lock(mutex_);
      try {
        while (workers_.size() < helpers) {
          const unsigned id = static_cast<unsigned>(workers_.size());
          workers_.emplace_back([this, id] { work(id); });
          workers_.back().detach();  // the pool lives until the process ends
        }
      } catch (const std::system_error&) {
        // No thread to be had (a process or memory limit): the job runs on the workers there are.
      }
      helpers = std::min<unsigned>(helpers, static_cast<unsigned>(workers_.size()));
      body_ = &body;
      cancel_ = cancel;
      n_tasks_ = n_tasks;
      next_task_.store(0);
      failure_ = nullptr;
      failed_.store(false);
      helpers_ = helpers;
      busy_ = helpers;
      ++generation_;
    }
    wake_.notify_all();
    claim_tasks(/*caller=*/true);
    std::exception_ptr failure;
    {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [this] { return busy_ == 0; });
      body_ = nullptr;
      failure = std::exchange(failure_, nullptr);
    }
    // Every started task has finished and the workers have left the job: the caller may now
    // unwind the data the tasks used.
    if (failure) std::rethrow_exception(failure);
    return true;
  }

 private:
  // Runs tasks until none is left, a stop is requested or a task of this job has thrown. An
  // exception never leaves a thread of the pool: the first one is kept for the caller, the
  // others are dropped (they are usually the same failure met by another thread).
  void claim_tasks(bool caller) {
    try {
      while (!failed_.load(std::memory_order_relaxed)) {
        if (cancel_ != nullptr && (caller ? cancel_->check() : cancel_->requested())) return;
        const std::uint64_t task = next_task_.fetch_add(1, std::memory_order_relaxed);
        if (task >= n_tasks_) return;
        (*body_)(task);
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      failed_.store(true, std::memory_order_relaxed);
    }
  }

  [[noreturn]] void work(unsigned id) {
    // A library loaded at run time (a Python extension, and the C++ runtime it brings) gets its
    // thread-local storage on a thread's first use of it. Left to the first task, or to the first
    // exception thrown, that allocation could fail under a tight memory limit, and the C library
    // aborts the process when it does: both blocks are taken here, as the thread starts.
    (void)std::uncaught_exceptions();
    in_pool_worker = true;
    std::uint64_t seen = 0;
    while (true) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
        if (id >= helpers_) continue;
      }
      claim_tasks(/*caller=*/false);
      std::lock_guard lock(mutex_);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::mutex job_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;
  std::uint64_t generation_ = 0;
  unsigned helpers_ = 0;
  unsigned busy_ = 0;
  const std::function<void(std::uint64_t)>* body_ = nullptr;
  Cancellation* cancel_ = nullptr;
  std::uint64_t n_tasks_ = 0;
  std::atomic<std::uint64_t> next_task_{0};
  // The first exception a task of the current job threw, and whether one did.
  std::exception_ptr failure_;
  std::atomic<bool> failed_{false};
};

// A forked child has none of its parent's workers: it gets a fresh pool, and the parent's is left
// alone, since its locks may have been held at the fork.
WorkerPool* shared_pool = nullptr;

WorkerPool& pool() {
  static const bool registered = [] {
    pthread_atfork(nullptr, nullptr, [] { shared_pool = new WorkerPool(); });
    shared_pool = new WorkerPool();
    return true;
  }();
  (void)registered;
  return *shared_pool;
}

}  // namespace

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

void parallel_for(std::uint64_t n_tasks, unsigned threads, const std::function<void(std::uint64_t)>& body,
                  Cancellation* cancel) {
  if (threads > n_tasks) threads = static_cast<unsigned>(n_tasks);
  if (threads > 1 && pool().run(n_tasks, threads, body, cancel)) return;
  for (std::uint64_t task = 0; task < n_tasks; ++task) {
    if (cancel != nullptr && cancel->check()) return;
    body(task);
  }
}

}  // namespace telm
