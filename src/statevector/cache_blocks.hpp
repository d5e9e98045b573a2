#pragma once

#include <cstdint>
#include <functional>

#include "core/thread_pool.hpp"
#include "statevector/cache_passes.hpp"

namespace telm {

// Calls body(re, im, length) once for every block of `shape` in the state of 2^n_bits amplitudes
// in `re` and `im` (n_bits >= shape.block_bits()), the blocks shared out over up to `threads`
// threads. A block's amplitudes are contiguous in its local bit order: in place when the shape has
// no high bits, otherwise gathered into a buffer of the running thread and written back after the
// body. Each amplitude gets the body's arithmetic whichever thread runs its block, so the result
// does not depend on the thread count. A requested `cancel` skips the blocks not yet started.
void for_each_cache_block(double* re, double* im, unsigned n_bits, const CacheBlockShape& shape, unsigned threads,
                          Cancellation* cancel, const std::function<void(double*, double*, std::uint64_t)>& body);

}  // namespace telm
