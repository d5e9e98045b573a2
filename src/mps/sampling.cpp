#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "mps/chacha.hpp"
#include "mps/dense.hpp"
#include "mps/readout.hpp"

namespace telm {
namespace {

using Eigen::Index;

// Shots processed together: one matrix product per site serves the whole block.
constexpr std::uint64_t kBlockShots = 256;
// Complex multiply-adds one site of one block may cost (a few ms), so that a stop is seen soon
// on chains with wide bonds too: wide bonds get smaller blocks.
constexpr double kSiteStepWork = 0x1p22;

double unit_interval(ChaChaStream& stream) { return static_cast<double>(stream.next_u64() >> 11) * 0x1p-53; }

bool stop_requested(Cancellation* cancel) { return cancel != nullptr && cancel->check(); }

std::uint64_t block_shots(const Mps& mps) {
  const double bond = static_cast<double>(mps.max_bond_dim());
  const double fitting = kSiteStepWork / (2.0 * bond * bond);
  return fitting >= static_cast<double>(kBlockShots) ? kBlockShots : std::max<std::uint64_t>(1, static_cast<std::uint64_t>(fitting));
}

}  // namespace

SamplingEnd sample_bits(Mps& mps, std::uint64_t shots, std::uint64_t seed, std::uint8_t* out, Cancellation* cancel) {
  const std::uint64_t n = mps.n_sites();
  // The norm is contracted only when sampling fails, to report it: on the way to success the
  // weights met below show a state without weight (0, NaN or infinite) as well, at no cost and
  // between two checks for a stop.
  const auto no_weight = [&] { return SamplingEnd{SamplingEnd::kNoWeight, mps.norm_sq()}; };
  const auto usable = [](double weight) { return weight > 0.0 && std::isfinite(weight); };
  // Every later site right-orthonormal: a prefix's weight is its own. One bond at a time, so a
  // stop can come between two of them (the chain is valid after each).
  while (mps.center() > 0) {
    if (stop_requested(cancel)) return {SamplingEnd::kStopped, 0.0};
    mps.move_center_to(mps.center() - 1);
  }
  if (!usable(Eigen::Map<const Eigen::VectorXcd>(mps.tensor(0).data.data(), static_cast<Index>(mps.tensor(0).data.size()))
                  .squaredNorm())) {
    return no_weight();
  }
  const std::array<std::uint32_t, 8> key = ChaChaStream::expand_seed(seed);
  const std::uint64_t shots_per_block = block_shots(mps);
  RowMatrix prefix, branches;
  std::vector<ChaChaStream> streams;
  for (std::uint64_t first = 0; first < shots; first += shots_per_block) {
    const std::uint64_t block = std::min(shots_per_block, shots - first);
    streams.clear();
    for (std::uint64_t j = 0; j < block; ++j) streams.emplace_back(key, first + j, ChaChaStream::kDefaultRounds);
    prefix = RowMatrix::Ones(static_cast<Index>(block), 1);
    for (std::uint64_t site = 0; site < n; ++site) {
      if (stop_requested(cancel)) return {SamplingEnd::kStopped, 0.0};
      const SiteTensor t = mps.tensor(site);
      const auto right = static_cast<Index>(t.right_dim);
      const auto rows = static_cast<Index>(block);
      // branches = prefix · (right matrix): for each shot, the prefix continued by 0 and by 1.
      branches.resize(rows, 2 * right);
      dense::gemm(dense::Op::None, dense::Op::None, 2 * right, rows, static_cast<Index>(t.left_dim), t.data.data(),
                  2 * right, prefix.data(), prefix.cols(), branches.data(), 2 * right);
      prefix.resize(rows, right);
      for (Index j = 0; j < rows; ++j) {
        const double p0 = branches.row(j).head(right).squaredNorm();
        const double p1 = branches.row(j).tail(right).squaredNorm();
        if (!usable(p0 + p1)) return no_weight();  // a NaN or zero site further along the chain
        const double draw = unit_interval(streams[static_cast<std::size_t>(j)]) * (p0 + p1);
        const bool one = p1 > 0.0 && !(draw < p0);
        const double kept = one ? p1 : p0;
        prefix.row(j) = branches.row(j).segment(one ? right : 0, right);
        if (kept > 0.0) prefix.row(j) /= std::sqrt(kept);
        out[(first + static_cast<std::uint64_t>(j)) * n + site] = one ? 1 : 0;
      }
    }
  }
  return {SamplingEnd::kComplete, 0.0};
}

}  // namespace telm
