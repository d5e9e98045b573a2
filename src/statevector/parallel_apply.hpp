#pragma once

#include <cstdint>
#include <span>

#include "core/thread_pool.hpp"
#include "statevector/dense_block_kernel.hpp"

namespace telm {

// Amplitudes per cache block: consecutive gates on bits below this count are applied one block of
// the state at a time (re and im of 2^14 amplitudes, 256 KiB, stay in a core's L2 cache).
inline constexpr unsigned kCacheBlockBits = 14;

// Applies `gates` in order to the 2^n_bits amplitudes in re and im on up to `threads` threads.
// Work is split into pieces that depend only on n_bits and the gates, and each amplitude is
// computed by the same operations in every piece, so the result has the same bits for every
// thread count. A requested `cancel` stops between pieces and leaves the state partly updated.
void apply_gates(double* re, double* im, unsigned n_bits, std::span<const DenseGate> gates, unsigned threads,
                 Cancellation* cancel);

}  // namespace telm
