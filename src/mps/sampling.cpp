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

double unit_interval(ChaChaStream& stream) { return static_cast<double>(stream.next_u64() >> 11) * 0x1p-53; }

}  // namespace

void sample_bits(Mps& mps, std::uint64_t shots, std::uint64_t seed, std::uint8_t* out) {
  const std::uint64_t n = mps.n_sites();
  mps.move_center_to(0);  // every later site is right-orthonormal: a prefix's weight is its own
  const std::array<std::uint32_t, 8> key = ChaChaStream::expand_seed(seed);
  RowMatrix prefix, branches;
  std::vector<ChaChaStream> streams;
  for (std::uint64_t first = 0; first < shots; first += kBlockShots) {
    const std::uint64_t block = std::min(kBlockShots, shots - first);
    streams.clear();
    for (std::uint64_t j = 0; j < block; ++j) streams.emplace_back(key, first + j, ChaChaStream::kDefaultRounds);
    prefix = RowMatrix::Ones(static_cast<Index>(block), 1);
    for (std::uint64_t site = 0; site < n; ++site) {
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
        const double draw = unit_interval(streams[static_cast<std::size_t>(j)]) * (p0 + p1);
        const bool one = p1 > 0.0 && !(draw < p0);
        const double weight = one ? p1 : p0;
        prefix.row(j) = branches.row(j).segment(one ? right : 0, right);
        if (weight > 0.0) prefix.row(j) /= std::sqrt(weight);
        out[(first + static_cast<std::uint64_t>(j)) * n + site] = one ? 1 : 0;
      }
    }
  }
}

}  // namespace telm
