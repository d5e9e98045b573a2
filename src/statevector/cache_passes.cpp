#include "statevector/cache_passes.hpp"

#include <algorithm>
#include <bit>

namespace telm {
namespace {

std::uint64_t below(unsigned bits) { return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1; }

// The shape holding the bits of `mask`, with as many low bits as the block has room for: the
// fewest high bits e such that the bits of mask above block_bits - e number at most e. False
// when even `block_bits - low_bits_min` high bits are too few.
bool shape_for(std::uint64_t mask, unsigned block_bits, unsigned low_bits_min, CacheBlockShape& shape) {
  const unsigned most = std::min(block_bits - low_bits_min, kMaxGatheredBits);
  for (unsigned e = 0; e <= most; ++e) {
    const unsigned low = block_bits - e;
    const std::uint64_t above = mask & ~below(low);
    if (static_cast<unsigned>(std::popcount(above)) > e) continue;
    shape.low_bits = low;
    shape.n_high = 0;
    for (std::uint64_t rest = above; rest != 0; rest &= rest - 1) {
      shape.high[shape.n_high++] = static_cast<std::uint8_t>(std::countr_zero(rest));
    }
    return true;
  }
  return false;
}

}  // namespace

unsigned CacheBlockShape::local_bit(unsigned bit) const {
  if (bit < low_bits) return bit;
  const auto* at = std::find(high.begin(), high.begin() + n_high, static_cast<std::uint8_t>(bit));
  return low_bits + static_cast<unsigned>(at - high.begin());
}

std::vector<CachePass> plan_cache_passes(std::span<const std::uint64_t> gate_masks, unsigned n_bits,
                                         unsigned block_bits, unsigned low_bits_min, std::size_t lookahead) {
  std::vector<CachePass> passes;
  if (gate_masks.empty()) return passes;
  if (n_bits <= block_bits) {
    CachePass whole;
    whole.shape.low_bits = n_bits;
    for (std::uint32_t g = 0; g < gate_masks.size(); ++g) whole.gates.push_back(g);
    passes.push_back(std::move(whole));
    return passes;
  }
  const std::uint64_t every_bit = below(n_bits);
  std::vector<std::uint32_t> waiting(gate_masks.size());
  for (std::uint32_t g = 0; g < waiting.size(); ++g) waiting[g] = g;
  std::vector<std::uint32_t> deferred;
  std::size_t next = 0;  // waiting[next..] are the gates not yet in a pass
  while (next < waiting.size()) {
    CachePass pass;
    std::uint64_t taken = 0;     // bits of the pass's gates
    std::uint64_t blocked = 0;   // bits of gates left behind: later gates on them must wait
    deferred.clear();
    std::size_t first_deferred = 0;
    std::size_t scan = next;
    for (; scan < waiting.size() && blocked != every_bit; ++scan) {
      if (!deferred.empty() && scan - first_deferred >= lookahead) break;
      const std::uint32_t g = waiting[scan];
      const std::uint64_t mask = gate_masks[g];
      CacheBlockShape grown;
      if ((mask & blocked) == 0 && shape_for(taken | mask, block_bits, low_bits_min, grown)) {
        taken |= mask;
        pass.shape = grown;
        pass.gates.push_back(g);
      } else {
        if (deferred.empty()) first_deferred = scan;
        deferred.push_back(g);
        blocked |= mask;
      }
    }
    // The deferred gates go back in order just before the unscanned ones.
    std::copy(deferred.begin(), deferred.end(), waiting.begin() + static_cast<std::ptrdiff_t>(scan - deferred.size()));
    next = scan - deferred.size();
    passes.push_back(std::move(pass));
  }
  return passes;
}

}  // namespace telm
