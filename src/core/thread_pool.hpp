#pragma once

#include <cstdint>
#include <functional>

#include "core/interrupt.hpp"

namespace telm {

// The number of cores this process may run on (its CPU affinity), at least 1.
[[nodiscard]] unsigned available_cores();

// Runs body(task) for every task in [0, n_tasks) on up to `threads` threads, the calling thread
// being one of them, and returns when every started task has finished. Which thread runs a task
// is unspecified, so tasks must write disjoint data. One job at a time uses the library's
// workers; a job that starts while another holds them runs on its calling thread alone. A
// `cancel` that is requested makes the remaining tasks be skipped.
//
// A task that throws stops the job: no thread starts another task, and once every started task
// has finished the first exception thrown (by a worker or by the calling thread's share) is
// rethrown to the caller. The pool stays usable for the next job.
void parallel_for(std::uint64_t n_tasks, unsigned threads, const std::function<void(std::uint64_t)>& body,
                  Cancellation* cancel = nullptr);

}  // namespace telm
