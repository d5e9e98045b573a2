#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace telm {

// A Gaussian state of n bosonic modes for the optics package: the 2n means and the 2n x 2n covariance
// (row-major, kept exactly symmetric), quadratures interleaved by mode (x0, p0, x1, p1, ...), hbar = 2 so
// the vacuum covariance is the identity and a = (x + i p) / 2.
//
// Every gate is a symplectic matrix S that differs from the identity only on the quadratures of its
// modes; means <- S means and V <- S V S^T touch only those rows and columns: O(n) per one- or
// two-mode gate, O(k^2 n) for a k-mode interferometer. Arguments are checked by the caller: mode
// indices are below n_modes and distinct where two are given (a violation is recorded, nothing changes).
// Conventions follow Strawberry Fields' gates, here in hbar = 2 and interleaved order.
class PhaseSpaceState {
 public:
  // Fails with DimensionOverflow when the (2n)^2 covariance cannot be addressed; InvalidDimension for 0.
  [[nodiscard]] static Result<PhaseSpaceState> vacuum(std::uint64_t n_modes);
  // 2n means and (2n)^2 covariance entries, n >= 1; NotImplemented when the sizes do not match.
  [[nodiscard]] static Result<PhaseSpaceState> from_moments(std::vector<double> means, std::vector<double> covariance);

  // R(phi) = exp(i phi n): a -> e^(i phi) a, so x' = x cos phi - p sin phi, p' = x sin phi + p cos phi.
  void rotate(std::size_t mode, double phi);
  // S(r, phi) = exp(r (e^(-i phi) a^2 - e^(i phi) a^dag^2) / 2): a -> a cosh r - e^(i phi) a^dag sinh r.
  // phi = 0 scales x by e^(-r) and p by e^(r).
  void squeeze(std::size_t mode, double r, double phi);
  // D(alpha): a -> a + alpha, so x += 2 Re(alpha), p += 2 Im(alpha).
  void displace(std::size_t mode, std::complex<double> alpha);
  // BS(theta, phi): a -> a cos theta - e^(-i phi) b sin theta, b -> e^(i phi) a sin theta + b cos theta.
  void beamsplitter(std::size_t mode_a, std::size_t mode_b, double theta, double phi);
  // S2(r, phi) = exp(r (e^(i phi) a^dag b^dag - e^(-i phi) a b)): a -> a cosh r + e^(i phi) b^dag sinh r.
  void two_mode_squeeze(std::size_t mode_a, std::size_t mode_b, double r, double phi);
  // a_i -> sum_j U_ij a_j over the listed modes (distinct, any order); U is k x k row-major.
  void interferometer(std::span<const std::size_t> modes, std::span<const std::complex<double>> unitary);
  // Loss into a thermal bath of mean photon number nbar: V -> X V X^T + Y with X = sqrt(T) and
  // Y = (1 - T)(2 nbar + 1) on the mode's quadratures; means scaled by sqrt(T). nbar = 0 is pure loss.
  void loss(std::size_t mode, double transmissivity, double nbar);

  [[nodiscard]] std::size_t n_modes() const { return means_.size() / 2; }
  [[nodiscard]] std::size_t side() const { return means_.size(); }
  [[nodiscard]] const std::vector<double>& means() const { return means_; }
  [[nodiscard]] const std::vector<double>& covariance() const { return covariance_; }
  [[nodiscard]] double cov(std::size_t i, std::size_t j) const { return covariance_[i * side() + j]; }

 private:
  PhaseSpaceState(std::vector<double> means, std::vector<double> covariance);

  template <std::size_t Count>
  void apply_local(const std::array<std::size_t, Count>& index, const std::array<double, Count * Count>& s);

  std::vector<double> means_;
  std::vector<double> covariance_;
};

// Bytes a state of n modes holds, or 0 when that is not addressable; callers refuse states that do not fit.
[[nodiscard]] std::uint64_t phase_space_state_bytes(std::uint64_t n_modes);

}  // namespace telm
