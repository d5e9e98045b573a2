/*
 * Carries several state vectors of equal length through the same cache blocks, handing the body
 * one block of each state at a time. With no high bits in the shape, a block is a contiguous run,
 * passed by pointer into each state. Otherwise the block's segments are gathered into the running
 * thread's buffer, the body works on that copy, and the segments are written back.
 */
#include "statevector/adjoint_blocks.hpp"

#include <algorithm>
#include <vector>

namespace telm {
namespace {

// The running thread's gather buffers: every state's block, re and im, side by side, kept
// between calls.
std::vector<double>& gather_buffer(std::uint64_t doubles) {
  // thread_local gives each worker its own buffer, so blocks on different threads never share one.
  // It only grows, so later calls allocate nothing.
  thread_local std::vector<double> buffer;
  if (buffer.size() < doubles) buffer.resize(doubles);
  return buffer;
}

}  // namespace

void for_each_block_of_states(std::span<ComplexBuffer* const> states, unsigned n_bits, const CacheBlockShape& shape,
                              unsigned threads, Cancellation* cancel,
                              const std::function<void(const StateBlocks&)>& body) {
  const std::size_t n_states = states.size();
  const std::uint64_t length = std::uint64_t{1} << shape.block_bits();
  // 20 bits with 14 block bits give 64 blocks of 16384 amplitudes.
  const std::uint64_t n_blocks = std::uint64_t{1} << (n_bits - shape.block_bits());
  if (shape.n_high == 0) {
    // The block bits are the lowest ones: block b is the b-th run of `length` amplitudes.
    parallel_for(n_blocks, threads, [&](std::uint64_t block) {
      // The first n_states pointers are the real parts, the rest the imaginary ones.
      std::vector<double*> pointers(2 * n_states);
      for (std::size_t s = 0; s < n_states; ++s) {
        pointers[s] = states[s]->re() + block * length;
        pointers[n_states + s] = states[s]->im() + block * length;
      }
      body(StateBlocks{block, length, std::span(pointers).first(n_states), std::span(pointers).subspan(n_states)});
    }, cancel);
    return;
  }
  const std::uint64_t high_mask = shape.high_mask();
  const std::uint64_t outer_mask = shape.outer_mask(n_bits);
  const std::uint64_t segment = std::uint64_t{1} << shape.low_bits;
  const std::uint64_t n_segments = std::uint64_t{1} << shape.n_high;
  parallel_for(n_blocks, threads, [&](std::uint64_t block) {
    std::vector<double>& buffer = gather_buffer(2 * n_states * length);
    std::vector<double*> pointers(2 * n_states);
    for (std::size_t s = 0; s < 2 * n_states; ++s) pointers[s] = buffer.data() + s * length;
    const std::uint64_t base = deposit_bits(block, outer_mask);
    auto copy = [&](bool gather) {
      for (std::size_t s = 0; s < n_states; ++s) {
        double* parts[2] = {states[s]->re(), states[s]->im()};
        for (int part = 0; part < 2; ++part) {
          double* local = pointers[part * n_states + s];
          for (std::uint64_t g = 0; g < n_segments; ++g) {
            double* global = parts[part] + base + deposit_bits(g, high_mask);
            if (gather) {
              // Segment g of the block sits at g * segment in the local buffer.
              std::copy_n(global, segment, local + g * segment);
            } else {
              std::copy_n(local + g * segment, segment, global);
            }
          }
        }
      }
    };
    copy(true);
    body(StateBlocks{block, length, std::span(pointers).first(n_states), std::span(pointers).subspan(n_states)});
    // Writing back after the body carries its changes into the states. It must run on the same
    // thread as the gather, since the buffer is that thread's.
    copy(false);
  }, cancel);
}

}  // namespace telm
