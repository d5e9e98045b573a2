#include "session/batch_rows.hpp"

#include <atomic>
#include <mutex>
#include <optional>

#include "core/thread_pool.hpp"

namespace telm {

Status run_rows(std::uint64_t rows, unsigned threads, bool row_parallel, Cancellation* cancel,
                const std::function<Status(std::uint64_t row, unsigned row_threads)>& run_row) {
  std::atomic<std::uint64_t> first_failed{rows};
  std::mutex failure_mutex;
  std::optional<TelmError> failure;
  const auto record = [&](std::uint64_t row, Status status) {
    if (status) return;
    std::lock_guard lock(failure_mutex);
    if (row < first_failed.load()) {
      first_failed.store(row);
      failure = std::move(status).error();
    }
  };
  if (row_parallel) {
    parallel_for(rows, threads, [&](std::uint64_t row) {
      if (row < first_failed.load(std::memory_order_relaxed)) record(row, run_row(row, 1u));
    }, cancel);
  } else {
    for (std::uint64_t row = 0; row < first_failed.load() && !(cancel != nullptr && cancel->check()); ++row) {
      record(row, run_row(row, threads));
    }
  }
  if (failure) return fail(std::move(*failure));
  return {};
}

}  // namespace telm
