#pragma once

#include <cstdint>

#include "core/complex.hpp"

namespace telm {

// The most targets a dense gate of the block kernel may have.
inline constexpr unsigned kMaxDenseTargets = 8;

// A gate as the block kernel applies it: `k` target bit positions of an amplitude index in
// ascending order, and a 2^k x 2^k row-major matrix whose row and column index has bit j for
// target bits[j]. The matrix is borrowed.
struct DenseGate {
  unsigned k = 0;
  std::uint64_t bits[kMaxDenseTargets] = {};
  const Complex* matrix = nullptr;

  [[nodiscard]] std::uint64_t highest_bit() const { return bits[k - 1]; }
};

// Applies `gate` to the blocks [block_begin, block_end) of a state split into re and im. A block
// is the 2^k amplitudes that differ only in the target bits; blocks are numbered by the index
// with the target bits taken out, so block ranges of different calls touch disjoint amplitudes.
// Row r of a block is the sum over ascending c of M(r, c) x[c], accumulated from 0.0, whatever
// range the block is applied in. Precondition: 1 <= k <= kMaxDenseTargets, bits ascending and
// below the state's bit count, the range within 2^(n - k).
void apply_dense_blocks(double* re, double* im, const DenseGate& gate, std::uint64_t block_begin,
                        std::uint64_t block_end);

}  // namespace telm
