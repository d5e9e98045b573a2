#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "core/thread_pool.hpp"
#include "statevector/cache_passes.hpp"
#include "statevector/complex_buffer.hpp"

// Whole-state helpers of the backward sweep, which carries several state vectors of the same
// length through the same cache blocks.
namespace telm {

// A cache block of every state: re[s] and im[s] are state s's amplitudes in the block's local bit
// order, `length` of them.
struct StateBlocks {
  std::uint64_t index = 0;  // the block's number, the same for every state
  std::uint64_t length = 0;
  std::span<double* const> re;
  std::span<double* const> im;
};

// Calls body(blocks) once for every block of `shape` (as for_each_cache_block) with the same
// block of each of `states` (all of 2^n_bits amplitudes), gathered into buffers of the running
// thread when the shape has high bits and written back after the body. Blocks are shared out over
// up to `threads` threads; a requested `cancel` skips the blocks not yet started.
void for_each_block_of_states(std::span<ComplexBuffer* const> states, unsigned n_bits, const CacheBlockShape& shape,
                              unsigned threads, Cancellation* cancel,
                              const std::function<void(const StateBlocks&)>& body);

}  // namespace telm
