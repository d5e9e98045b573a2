#include "statevector/parallel_apply.hpp"

namespace telm {
namespace {

// Amplitudes per task of a gate that reaches above the cache block.
constexpr unsigned kTaskBits = 15;

bool stays_in_cache_block(const DenseGate& gate) { return gate.highest_bit() < kCacheBlockBits; }

}  // namespace

void apply_gates(double* re, double* im, unsigned n_bits, std::span<const DenseGate> gates, unsigned threads,
                 Cancellation* cancel) {
  if (n_bits <= kCacheBlockBits) {
    // The whole state is one cache block.
    for (const DenseGate& gate : gates) {
      if (cancel != nullptr && cancel->check()) return;
      apply_dense_blocks(re, im, gate, 0, std::uint64_t{1} << (n_bits - gate.k));
    }
    return;
  }
  std::size_t next = 0;
  while (next < gates.size()) {
    if (cancel != nullptr && cancel->check()) return;
    if (stays_in_cache_block(gates[next])) {
      std::size_t end = next;
      while (end < gates.size() && stays_in_cache_block(gates[end])) ++end;
      const std::span<const DenseGate> run = gates.subspan(next, end - next);
      parallel_for(std::uint64_t{1} << (n_bits - kCacheBlockBits), threads, [&](std::uint64_t block) {
        const std::uint64_t offset = block << kCacheBlockBits;
        for (const DenseGate& gate : run) {
          apply_dense_blocks(re + offset, im + offset, gate, 0, std::uint64_t{1} << (kCacheBlockBits - gate.k));
        }
      }, cancel);
      next = end;
      continue;
    }
    const DenseGate& gate = gates[next];
    const std::uint64_t blocks_per_task = std::uint64_t{1} << (kTaskBits - gate.k);
    const std::uint64_t n_blocks = std::uint64_t{1} << (n_bits - gate.k);
    parallel_for(n_blocks / blocks_per_task, threads, [&](std::uint64_t task) {
      apply_dense_blocks(re, im, gate, task * blocks_per_task, (task + 1) * blocks_per_task);
    }, cancel);
    ++next;
  }
}

}  // namespace telm
