#include "cv/stoppable_inverse.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace telm {
namespace {

using Eigen::Index;
using Matrix = Eigen::MatrixXcd;

// Columns factorised together; their rank-kPanel update of the rest is one matrix product.
constexpr Index kPanel = 48;
// Complex multiply-adds per tile between two calls of `stop`: 2^22 take a few ms on one core.
constexpr double kTileWork = 0x1p22;

// Columns per tile for a product of `rows` x `inner` by `inner` x columns.
Index tile_columns(Index rows, Index inner) {
  const double fitting = kTileWork / (static_cast<double>(std::max<Index>(rows, 1)) * static_cast<double>(std::max<Index>(inner, 1)));
  return std::max<Index>(kPanel, static_cast<Index>(std::min(fitting, 1e9)));
}

bool stopped(const std::function<bool()>& stop) { return stop && stop(); }

}  // namespace

std::optional<InverseWithLogDet> stoppable_inverse(Matrix a, const std::function<bool()>& stop) {
  const Index n = a.rows();
  std::vector<Index> row_of(static_cast<std::size_t>(n));  // row i of P A is row row_of[i] of A
  for (Index i = 0; i < n; ++i) row_of[static_cast<std::size_t>(i)] = i;
  bool odd_permutation = false;

  // Right-looking blocked LU: L (unit lower) and U overwrite a, P A = L U.
  for (Index k0 = 0; k0 < n; k0 += kPanel) {
    const Index kb = std::min(kPanel, n - k0);
    for (Index j = k0; j < k0 + kb; ++j) {
      Index pivot = j;
      a.col(j).tail(n - j).cwiseAbs2().maxCoeff(&pivot);
      pivot += j;
      if (pivot != j) {
        a.row(j).swap(a.row(pivot));
        std::swap(row_of[static_cast<std::size_t>(j)], row_of[static_cast<std::size_t>(pivot)]);
        odd_permutation = !odd_permutation;
      }
      const std::complex<double> diagonal = a(j, j);
      a.col(j).tail(n - j - 1) /= diagonal;
      const Index rest = k0 + kb - j - 1;
      if (rest > 0) {
        a.block(j + 1, j + 1, n - j - 1, rest).noalias() -= a.col(j).tail(n - j - 1) * a.row(j).segment(j + 1, rest);
      }
    }
    const Index tail = n - k0 - kb;
    if (tail == 0) break;
    // U12 = L11^-1 A12, then A22 -= L21 U12, both in column tiles.
    const Index width = tile_columns(n - k0, kb);
    for (Index c0 = k0 + kb; c0 < n; c0 += width) {
      if (stopped(stop)) return std::nullopt;
      const Index w = std::min(width, n - c0);
      a.block(k0, k0, kb, kb).triangularView<Eigen::UnitLower>().solveInPlace(a.block(k0, c0, kb, w));
      a.block(k0 + kb, c0, tail, w).noalias() -= a.block(k0 + kb, k0, tail, kb) * a.block(k0, c0, kb, w);
    }
  }

  InverseWithLogDet out;
  out.log_det = odd_permutation ? std::complex<double>(0.0, std::numbers::pi) : std::complex<double>{};
  for (Index i = 0; i < n; ++i) out.log_det += std::log(a(i, i));

  // A^-1 = U^-1 L^-1 P: the columns of P are unit vectors, solved for in tiles of columns. Each
  // tile's two triangular solves are split by rows into products, so one tile of the forward
  // solve is a panel of rows against what is already solved above it.
  Matrix& x = out.inverse;
  x.setZero(n, n);
  for (Index i = 0; i < n; ++i) x(i, row_of[static_cast<std::size_t>(i)]) = 1.0;
  const Index width = tile_columns(n, n / 2 + 1);
  for (Index c0 = 0; c0 < n; c0 += width) {
    const Index w = std::min(width, n - c0);
    for (Index r0 = 0; r0 < n; r0 += kPanel) {  // L Y = B, top to bottom
      if (stopped(stop)) return std::nullopt;
      const Index rb = std::min(kPanel, n - r0);
      if (r0 > 0) x.block(r0, c0, rb, w).noalias() -= a.block(r0, 0, rb, r0) * x.block(0, c0, r0, w);
      a.block(r0, r0, rb, rb).triangularView<Eigen::UnitLower>().solveInPlace(x.block(r0, c0, rb, w));
    }
    for (Index r_end = n; r_end > 0;) {  // U X = Y, bottom to top
      if (stopped(stop)) return std::nullopt;
      const Index rb = std::min(kPanel, r_end);
      const Index r0 = r_end - rb;
      if (r_end < n) x.block(r0, c0, rb, w).noalias() -= a.block(r0, r_end, rb, n - r_end) * x.block(r_end, c0, n - r_end, w);
      a.block(r0, r0, rb, rb).triangularView<Eigen::Upper>().solveInPlace(x.block(r0, c0, rb, w));
      r_end = r0;
    }
  }
  return out;
}

}  // namespace telm
