#include "cv/gaussian_readouts.hpp"

#include <cmath>
#include <complex>
#include <limits>

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Eigen/LU>

namespace telm {
namespace {

using Matrix = Eigen::MatrixXd;
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();

Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> covariance_of(
    const PhaseSpaceState& state) {
  const auto side = static_cast<Eigen::Index>(state.side());
  return {state.covariance().data(), side, side};
}

Eigen::Map<const Eigen::VectorXd> means_of(const PhaseSpaceState& state) {
  return {state.means().data(), static_cast<Eigen::Index>(state.side())};
}

// log det of a symmetric positive-definite matrix, or not-a-number.
double log_det_positive(const Matrix& m) {
  const Eigen::LLT<Matrix> llt(m);
  if (llt.info() != Eigen::Success) return not_a_number;
  return 2.0 * llt.matrixLLT().diagonal().array().log().sum();
}

// The symplectic form of interleaved quadratures: [[0, 1], [-1, 0]] on every mode.
Matrix omega(Eigen::Index side) {
  Matrix w = Matrix::Zero(side, side);
  for (Eigen::Index i = 0; i < side; i += 2) {
    w(i, i + 1) = 1.0;
    w(i + 1, i) = -1.0;
  }
  return w;
}

}  // namespace

double mean_photon(const PhaseSpaceState& state, std::size_t mode) {
  const std::size_t x = 2 * mode, p = x + 1;
  const double mx = state.means()[x], mp = state.means()[p];
  return (state.cov(x, x) + state.cov(p, p) + mx * mx + mp * mp) / 4.0 - 0.5;
}

std::vector<double> photon_covariance(const PhaseSpaceState& state) {
  const std::size_t n = state.n_modes();
  const std::vector<double>& mu = state.means();
  std::vector<double> out(n * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i; j < n; ++j) {
      double squares = 0.0, cross = 0.0;
      for (std::size_t a = 2 * i; a < 2 * i + 2; ++a) {
        for (std::size_t b = 2 * j; b < 2 * j + 2; ++b) {
          const double v = state.cov(a, b);
          squares += v * v;
          cross += mu[a] * v * mu[b];
        }
      }
      const double value = squares / 8.0 + cross / 4.0 - (i == j ? 0.25 : 0.0);
      out[i * n + j] = value;
      out[j * n + i] = value;
    }
  }
  return out;
}

double purity(const PhaseSpaceState& state) {
  return std::exp(-0.5 * log_det_positive(Matrix(covariance_of(state))));
}

double fidelity(const PhaseSpaceState& a, const PhaseSpaceState& b) {
  const Matrix v1 = covariance_of(a), v2 = covariance_of(b);
  const Eigen::VectorXd d = means_of(b) - means_of(a);
  const Matrix sum = v1 + v2;
  const Eigen::LLT<Matrix> sum_llt(sum);
  if (sum_llt.info() != Eigen::Success) return not_a_number;
  const double exponent = -0.5 * d.dot(sum_llt.solve(d));
  const auto side = static_cast<Eigen::Index>(a.side());
  const double log_det_half_sum = log_det_positive(sum) - static_cast<double>(side) * std::log(2.0);
  if (std::abs(purity(a) - 1.0) <= 1e-10 || std::abs(purity(b) - 1.0) <= 1e-10) {
    return std::exp(exponent - 0.5 * log_det_half_sum);
  }
  // In units where the vacuum covariance is I / 2: W1 = V1 / 2, W2 = V2 / 2, W1 + W2 = (V1 + V2) / 2.
  //   V_aux = Omega^T (W1 + W2)^-1 (Omega / 4 + W2 Omega W1),
  //   F_root^4 = det(2 (sqrt(I + (V_aux Omega)^-2 / 4) + I) V_aux) / det(W1 + W2),
  // and det(sqrt(M) + I) is the product of 1 + sqrt(lambda) over the eigenvalues lambda of M, which are
  // 1 + 1 / (4 mu^2) for the eigenvalues mu of V_aux Omega.
  const Matrix w = omega(side);
  const Matrix w1 = v1 / 2.0, w2 = v2 / 2.0;
  const Matrix aux = w.transpose() * sum_llt.solve(Matrix::Identity(side, side)) * 2.0 * (w / 4.0 + w2 * w * w1);
  const Eigen::EigenSolver<Matrix> eigen(aux * w, false);
  if (eigen.info() != Eigen::Success) return not_a_number;
  std::complex<double> log_det_sqrt_plus_one = 0.0;
  for (const std::complex<double>& mu : eigen.eigenvalues()) {
    log_det_sqrt_plus_one += std::log(1.0 + std::sqrt(1.0 + 1.0 / (4.0 * mu * mu)));
  }
  // det V_aux > 0 for physical states; its logarithm from the LU factors, which cannot overflow.
  const Eigen::PartialPivLU<Matrix> aux_lu(aux);
  double log_det_aux = 0.0;
  double sign = aux_lu.permutationP().determinant();
  for (const double u : aux_lu.matrixLU().diagonal()) {
    log_det_aux += std::log(std::abs(u));
    sign *= u < 0.0 ? -1.0 : 1.0;
  }
  if (!(sign > 0.0)) return not_a_number;
  const double log_root_4 = static_cast<double>(side) * std::log(2.0) + log_det_sqrt_plus_one.real() +
                            log_det_aux - log_det_half_sum;
  // F = F_root^2, with the displacement factor exp(-d^T (V1 + V2)^-1 d / 2) of F itself.
  return std::exp(0.5 * log_root_4 + exponent);
}

}  // namespace telm
