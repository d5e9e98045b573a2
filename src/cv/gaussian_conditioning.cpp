#include "cv/gaussian_conditioning.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include <Eigen/Cholesky>
#include <Eigen/Core>

namespace telm {
namespace {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The measured modes absorbed: zero means, identity covariance on their rows and columns.
void reset_to_vacuum(std::vector<double>& means, std::vector<double>& covariance, std::span<const std::size_t> modes) {
  const std::size_t side = means.size();
  for (const std::size_t mode : modes) {
    // Mode m owns quadratures 2m and 2m + 1. Zeroing the whole row and column before writing the
    // diagonal leaves the mode uncorrelated with every other mode, with covariance I.
    for (std::size_t q = 2 * mode; q < 2 * mode + 2; ++q) {
      means[q] = 0.0;
      for (std::size_t j = 0; j < side; ++j) {
        covariance[q * side + j] = 0.0;
        covariance[j * side + q] = 0.0;
      }
      covariance[q * side + q] = 1.0;
    }
  }
}

}  // namespace

bool condition_on_homodyne(PhaseSpaceState& state, std::size_t quadrature, double value) {
  const std::size_t side = state.side();
  const std::size_t q = quadrature;
  const double variance = state.cov(q, q);
  // The negated comparison also refuses NaN, since every comparison with NaN is false.
  if (!(variance > 0.0) || !std::isfinite(variance)) return false;
  std::vector<double> means = state.means(), covariance = state.covariance();
  const double shift = (value - means[q]) / variance;
  std::vector<double> column(side);
  // The column is read from the unchanged state, so the updates below never see entries they have
  // already modified.
  for (std::size_t i = 0; i < side; ++i) column[i] = state.cov(i, q);
  for (std::size_t i = 0; i < side; ++i) {
    means[i] += column[i] * shift;
    const double scaled = column[i] / variance;
    for (std::size_t j = 0; j < side; ++j) covariance[i * side + j] -= scaled * column[j];
  }
  // Exactly symmetric, as every gate keeps it.
  for (std::size_t i = 0; i < side; ++i) {
    for (std::size_t j = 0; j < i; ++j) covariance[i * side + j] = covariance[j * side + i];
  }
  const std::size_t mode = q / 2;
  reset_to_vacuum(means, covariance, std::span<const std::size_t>(&mode, 1));
  state = PhaseSpaceState::from_moments(std::move(means), std::move(covariance)).value();
  return true;
}

void condition_on_vacuum(PhaseSpaceState& state, std::span<const std::size_t> modes) {
  const auto side = static_cast<Eigen::Index>(state.side());
  const auto measured = static_cast<Eigen::Index>(2 * modes.size());
  std::vector<Eigen::Index> index;
  for (const std::size_t mode : modes) {
    index.push_back(static_cast<Eigen::Index>(2 * mode));
    index.push_back(static_cast<Eigen::Index>(2 * mode + 1));
  }
  const Eigen::Map<const RowMajor> v(state.covariance().data(), side, side);
  const Eigen::Map<const Eigen::VectorXd> mu(state.means().data(), side);
  Eigen::MatrixXd block(measured, measured);  // V_M + I
  Eigen::MatrixXd cross(side, measured);      // V_.M, all rows
  Eigen::VectorXd offset(measured);           // 0 - means_M
  for (Eigen::Index c = 0; c < measured; ++c) {
    // Entries are picked through `index`, so `block` holds the measured quadratures in the order
    // `modes` lists them. For modes {2}, indices are 4 and 5, and block is the 2 x 2 matrix
    // V_{4..5,4..5} + I.
    for (Eigen::Index r = 0; r < measured; ++r) block(r, c) = v(index[r], index[c]) + (r == c ? 1.0 : 0.0);
    cross.col(c) = v.col(index[c]);
    // The vacuum outcome is 0, so the offset is just the negated means.
    offset(c) = -mu(index[c]);
  }
  const Eigen::LDLT<Eigen::MatrixXd> factor(block);
  // `block` is symmetric, so solving block X = cross^T and transposing gives cross block^-1.
  const Eigen::MatrixXd gain = factor.solve(cross.transpose()).transpose();  // V_.M (V_M + I)^-1
  RowMajor updated = v - gain * cross.transpose();
  // Averaging with the transpose removes the rounding asymmetry of the product.
  updated = (0.5 * (updated + updated.transpose())).eval();
  const Eigen::VectorXd moved = mu + gain * offset;
  std::vector<double> means(moved.data(), moved.data() + side);
  std::vector<double> covariance(updated.data(), updated.data() + side * side);
  reset_to_vacuum(means, covariance, modes);
  state = PhaseSpaceState::from_moments(std::move(means), std::move(covariance)).value();
}

}  // namespace telm
