#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/complex.hpp"
#include "statevector/dense_block_kernel.hpp"

namespace telm {

// Gates applied as one dense gate: the union of their target bits (ascending) and the gates'
// positions in the sequence, in the order they are applied.
struct FusedBlock {
  unsigned k = 0;
  std::uint64_t bits[kMaxDenseTargets] = {};
  std::vector<std::uint32_t> members;
};

// Groups a sequence of gates, each given by its target bits, into blocks of at most `width`
// targets (a wider gate is a block of its own). A gate joins an earlier block only when no block
// after that one touches its bits, so applying the blocks in order, each as the product of its
// members in order, is applying the gates in order. Width 0 or 1 keeps every gate alone.
[[nodiscard]] std::vector<FusedBlock> plan_fusion(std::span<const DenseGate> gates, unsigned width);

// The 4^k-entry matrix of `block` (DenseGate convention) from the matrices of `gates`, which the
// block's members index.
void fuse_block_matrix(const FusedBlock& block, std::span<const DenseGate> gates, Complex* out);

}  // namespace telm
