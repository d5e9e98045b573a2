#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace telm {

// `value`'s bits placed, lowest first, at the positions of `positions`' set bits: where a
// block's or a gathered run's index lies in the state.
[[nodiscard]] inline std::uint64_t deposit_bits(std::uint64_t value, std::uint64_t positions) {
  std::uint64_t out = 0;
  for (std::uint64_t rest = positions; rest != 0 && value != 0; rest &= rest - 1, value >>= 1) {
    if ((value & 1) != 0) out |= rest & (~rest + 1);
  }
  return out;
}

// The most bits above the low ones that one cache block gathers.
inline constexpr unsigned kMaxGatheredBits = 12;

// The amplitude bits one cache block holds: the `low_bits` lowest bits in place and `n_high`
// bits above them (ascending), whose 2^n_high combinations are gathered side by side, so local
// bit low_bits + j is state bit high[j]. A block has 2^(low_bits + n_high) amplitudes; the
// blocks are numbered by the remaining bits.
struct CacheBlockShape {
  unsigned low_bits = 0;
  unsigned n_high = 0;
  std::array<std::uint8_t, kMaxGatheredBits> high = {};

  [[nodiscard]] unsigned block_bits() const { return low_bits + n_high; }
  // The state bits gathered above the low ones, and the bits of a state of n_bits that number
  // the blocks (neither low nor gathered): where deposit_bits places a segment's and a block's index.
  [[nodiscard]] std::uint64_t high_mask() const {
    std::uint64_t mask = 0;
    for (unsigned j = 0; j < n_high; ++j) mask |= std::uint64_t{1} << high[j];
    return mask;
  }
  [[nodiscard]] std::uint64_t outer_mask(unsigned n_bits) const {
    const std::uint64_t state_mask = n_bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n_bits) - 1;
    const std::uint64_t low_mask = (std::uint64_t{1} << low_bits) - 1;
    return state_mask & ~high_mask() & ~low_mask;
  }
  // The bit of a block's local index that holds state bit `bit` (one of the block's bits).
  [[nodiscard]] unsigned local_bit(unsigned bit) const;
};

// Gates applied one cache block at a time: gates[i] indexes the caller's sequence.
struct CachePass {
  CacheBlockShape shape;
  std::vector<std::uint32_t> gates;
};

// Cuts a sequence of gates, each given by the mask of the state bits it touches, into passes whose
// gates all lie inside the blocks of `block_bits` bits of a state of `n_bits` bits. Precondition:
// no gate touches more than block_bits - low_bits_min bits. A gate may move ahead of earlier gates
// that touch none of its bits (they commute): once a gate does not fit, a pass still takes what
// fits from the next `lookahead` gates (0: circuit order); gates that share a bit keep their
// order. A state of at most block_bits bits is one pass holding every gate in order.
[[nodiscard]] std::vector<CachePass> plan_cache_passes(std::span<const std::uint64_t> gate_masks, unsigned n_bits,
                                                       unsigned block_bits, unsigned low_bits_min,
                                                       std::size_t lookahead);

}  // namespace telm
