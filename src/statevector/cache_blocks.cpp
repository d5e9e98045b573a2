/*
 * Runs a caller's body over every cache block of a state and shares the blocks out over threads.
 * When the shape has no high bits, each block is a contiguous slice handed over in place.
 * Otherwise each block is gathered segment by segment into the running thread's buffer, passed to
 * the body, then scattered back to the same places.
 */
#include "statevector/cache_blocks.hpp"

#include <algorithm>
#include <vector>

namespace telm {
namespace {

// The running thread's gather buffer: a block's re and im side by side, kept between calls.
std::vector<double>& gather_buffer(std::uint64_t amplitudes) {
  thread_local std::vector<double> buffer;
  // The buffer only grows, so it may be longer than needed; re sits at the start and im at offset
  // `length`.
  if (buffer.size() < 2 * amplitudes) buffer.resize(2 * amplitudes);
  return buffer;
}

}  // namespace

void for_each_cache_block(double* re, double* im, unsigned n_bits, const CacheBlockShape& shape, unsigned threads,
                          Cancellation* cancel, const std::function<void(double*, double*, std::uint64_t)>& body) {
  const std::uint64_t length = std::uint64_t{1} << shape.block_bits();
  const std::uint64_t n_blocks = std::uint64_t{1} << (n_bits - shape.block_bits());
  if (shape.n_high == 0) {
    // The block bits are the lowest ones: block b is the b-th run of `length` amplitudes.
    if (n_blocks == 1) {
      // A single block skips parallel_for, so the cancel check happens once here instead.
      if (cancel == nullptr || !cancel->check()) body(re, im, length);
      return;
    }
    parallel_for(n_blocks, threads, [&](std::uint64_t block) {
      body(re + block * length, im + block * length, length);
    }, cancel);
    return;
  }
  const std::uint64_t high_mask = shape.high_mask();
  const std::uint64_t outer_mask = shape.outer_mask(n_bits);
  const std::uint64_t segment = std::uint64_t{1} << shape.low_bits;
  const std::uint64_t n_segments = std::uint64_t{1} << shape.n_high;
  parallel_for(n_blocks, threads, [&](std::uint64_t block) {
    // Fetched inside the task, so each worker uses its own thread_local buffer.
    std::vector<double>& buffer = gather_buffer(length);
    double* local_re = buffer.data();
    double* local_im = buffer.data() + length;
    const std::uint64_t base = deposit_bits(block, outer_mask);
    for (std::uint64_t s = 0; s < n_segments; ++s) {
      // With low_bits 3 and n_high 2 there are 4 segments of 8 amplitudes (length 32), and segment
      // s lands at local offset s * 8.
      const std::uint64_t at = base + deposit_bits(s, high_mask);
      std::copy_n(re + at, segment, local_re + s * segment);
      std::copy_n(im + at, segment, local_im + s * segment);
    }
    body(local_re, local_im, length);
    for (std::uint64_t s = 0; s < n_segments; ++s) {
      const std::uint64_t at = base + deposit_bits(s, high_mask);
      std::copy_n(local_re + s * segment, segment, re + at);
      std::copy_n(local_im + s * segment, segment, im + at);
    }
  }, cancel);
}

}  // namespace telm
