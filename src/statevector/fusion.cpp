#include "statevector/fusion.hpp"

#include <algorithm>
#include <bit>

namespace telm {
namespace {

std::uint64_t mask_of(const std::uint64_t* bits, unsigned k) {
  std::uint64_t mask = 0;
  for (unsigned j = 0; j < k; ++j) mask |= std::uint64_t{1} << bits[j];
  return mask;
}

void set_bits(FusedBlock& block, std::uint64_t mask) {
  block.k = 0;
  for (std::uint64_t rest = mask; rest != 0; rest &= rest - 1) {
    block.bits[block.k++] = static_cast<std::uint64_t>(std::countr_zero(rest));
  }
}

constexpr std::int64_t kSearchedBlocks = 32;

}  // namespace

std::vector<FusedBlock> plan_fusion(std::span<const DenseGate> gates, unsigned width) {
  std::vector<FusedBlock> blocks;
  std::vector<std::uint64_t> masks;  // one per block
  // The last block that touches each bit (none: -1).
  std::vector<std::int64_t> last(64, -1);
  for (std::uint32_t g = 0; g < gates.size(); ++g) {
    const DenseGate& gate = gates[g];
    const std::uint64_t mask = mask_of(gate.bits, gate.k);
    std::int64_t earliest = -1;
    for (unsigned j = 0; j < gate.k; ++j) earliest = std::max(earliest, last[gate.bits[j]]);
    // Among the blocks the gate may join, the one that grows least; a new block when none fits.
    std::int64_t chosen = -1;
    unsigned chosen_size = width + 1;
    if (width > 1 && gate.k <= width) {
      // Only the most recent blocks are searched, so planning stays linear in the gate count.
      const std::int64_t recent = static_cast<std::int64_t>(blocks.size()) - kSearchedBlocks;
      for (std::int64_t b = std::max<std::int64_t>({earliest, recent, 0}); b < static_cast<std::int64_t>(blocks.size()); ++b) {
        const unsigned size = static_cast<unsigned>(std::popcount(masks[b] | mask));
        if (size <= width && size < chosen_size && blocks[b].k <= width) {
          chosen = b;
          chosen_size = size;
        }
      }
    }
    if (chosen < 0) {
      chosen = static_cast<std::int64_t>(blocks.size());
      blocks.emplace_back();
      masks.push_back(0);
    }
    masks[chosen] |= mask;
    set_bits(blocks[chosen], masks[chosen]);
    blocks[chosen].members.push_back(g);
    for (unsigned j = 0; j < gate.k; ++j) last[gate.bits[j]] = chosen;
  }
  return blocks;
}

void fuse_block_matrix(const FusedBlock& block, std::span<const DenseGate> gates, Complex* out) {
  // The block's matrix as 2^k columns side by side: entry (r, c) at index c * 2^k + r, so a
  // member applied to the low k bits of this 2k-bit "state" multiplies every column at once.
  const unsigned k = block.k;
  const std::uint64_t dim = std::uint64_t{1} << k;
  std::vector<double> re(dim * dim, 0.0), im(dim * dim, 0.0);
  for (std::uint64_t c = 0; c < dim; ++c) re[c * dim + c] = 1.0;
  for (std::uint32_t g : block.members) {
    DenseGate local = gates[g];
    for (unsigned j = 0; j < local.k; ++j) {
      local.bits[j] = static_cast<std::uint64_t>(std::find(block.bits, block.bits + k, gates[g].bits[j]) - block.bits);
    }
    apply_dense_blocks(re.data(), im.data(), local, 0, (dim * dim) >> local.k);
  }
  for (std::uint64_t r = 0; r < dim; ++r) {
    for (std::uint64_t c = 0; c < dim; ++c) out[r * dim + c] = Complex{re[c * dim + r], im[c * dim + r]};
  }
}

}  // namespace telm
