#pragma once

#include <cstdint>
#include <functional>

#include "core/interrupt.hpp"
#include "core/result.hpp"

namespace telm {

// The one batch runner of the package: run_row(row, row_threads) for rows 0 .. rows - 1. With
// `row_parallel`, rows run on up to `threads` threads with one thread each, otherwise one after
// another with all of them. Returns the error of the first failing row in row order, whichever
// thread got there first; rows after a failed one may be skipped. A requested `cancel` skips the
// rows not started.
[[nodiscard]] Status run_rows(std::uint64_t rows, unsigned threads, bool row_parallel, Cancellation* cancel,
                              const std::function<Status(std::uint64_t row, unsigned row_threads)>& run_row);

}  // namespace telm
