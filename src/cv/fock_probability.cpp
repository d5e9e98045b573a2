/*
 * Computes the probability of a photon-number pattern for a Gaussian phase-space state.
 * photon_statistics turns the covariance and means into the matrix A, the vector gamma and a
 * prefactor, inverting Q once through the stoppable inverse. fock_probability then repeats each
 * mode's rows of A by its photon count, takes a loop hafnian of the reduced matrix and scales the
 * result by prefactor / prod s!. plan_fock_probability gives the reduced size a pattern needs
 * without computing it. A nullopt from the inverse or the hafnian is passed up as nullopt.
 */
#include "cv/fock_probability.hpp"

#include <cmath>
#include <complex>
#include <vector>

#include <Eigen/Core>

#include "core/invariant.hpp"
#include "cv/hafnian.hpp"
#include "cv/stoppable_inverse.hpp"

namespace telm {

using Complex = std::complex<double>;
using Matrix = Eigen::MatrixXcd;

std::optional<PhotonStatistics> photon_statistics(const PhaseSpaceState& state, const std::function<bool()>& interrupted) {
  const auto n = static_cast<Eigen::Index>(state.n_modes());
  // sigma_rs = <zeta_r conj(zeta_s)> (symmetrised) for zeta = (a, a^dag), a = (x + i p) / 2.
  Matrix q(2 * n, 2 * n);
  // The covariance is interleaved (x_j at 2j, p_j at 2j+1); Q is filled in four n-by-n blocks: <a
  // a^dag>, <a a>, and their conjugates.
  for (Eigen::Index j = 0; j < n; ++j) {
    for (Eigen::Index l = 0; l < n; ++l) {
      const auto xj = static_cast<std::size_t>(2 * j), xl = static_cast<std::size_t>(2 * l);
      const double xx = state.cov(xj, xl), pp = state.cov(xj + 1, xl + 1);
      const double xp = state.cov(xj, xl + 1), px = state.cov(xj + 1, xl);
      const Complex a_adag = 0.25 * Complex(xx + pp, px - xp);  // <a_j a_l^dag>
      const Complex a_a = 0.25 * Complex(xx - pp, xp + px);     // <a_j a_l>
      q(j, l) = a_adag;
      q(j, n + l) = a_a;
      q(n + j, l) = std::conj(a_a);
      q(n + j, n + l) = std::conj(a_adag);
    }
  }
  // Q = sigma + I/2; its inverse builds A and gamma, and its log-determinant builds the prefactor.
  q += 0.5 * Matrix::Identity(2 * n, 2 * n);
  // The O(n^3) part, in tiles that ask `interrupted` in between.
  std::optional<InverseWithLogDet> inverted = stoppable_inverse(std::move(q), interrupted);
  if (!inverted) return std::nullopt;
  const Matrix& q_inverse = inverted->inverse;

  PhotonStatistics out;
  out.a.resize(2 * n, 2 * n);
  // A = X (I - Q^-1), with X the swap of the two halves: X Q^-1 is Q^-1 with its row blocks
  // exchanged, and X itself is the identity in the two off-diagonal corners.
  out.a.topRows(n) = -q_inverse.bottomRows(n);
  out.a.bottomRows(n) = -q_inverse.topRows(n);
  out.a.topRightCorner(n, n) += Matrix::Identity(n, n);
  out.a.bottomLeftCorner(n, n) += Matrix::Identity(n, n);

  Eigen::VectorXcd beta(2 * n);
  for (Eigen::Index j = 0; j < n; ++j) {
    const auto x = static_cast<std::size_t>(2 * j);
    // beta_j = (x_j + i p_j) / 2 from the means, with its conjugate in the second half; any
    // nonzero mean marks the state as displaced.
    beta(j) = 0.5 * Complex(state.means()[x], state.means()[x + 1]);
    beta(n + j) = std::conj(beta(j));
    out.displaced = out.displaced || beta(j) != Complex{};
  }
  const Eigen::VectorXcd q_inverse_beta = q_inverse * beta;
  out.gamma = q_inverse_beta.conjugate();
  const Complex quadratic = beta.dot(q_inverse_beta);  // beta^dag Q^-1 beta
  // exp(-Re(beta^dag Q^-1 beta)/2 - Re(log det Q)/2); with no photons this alone is the returned
  // probability.
  out.prefactor = std::exp(-0.5 * quadratic.real() - 0.5 * inverted->log_det.real());

  const double largest = out.a.cwiseAbs().maxCoeff();
  const double cross = out.a.topRightCorner(n, n).cwiseAbs().maxCoeff();
  // Pure means the top-right block of A is negligible, relative tolerance 1e-12 against A's
  // largest entry; the pure path then reads only the top-left block.
  out.pure = cross <= 1e-12 * largest;
  return out;
}

namespace {

// Each mode index is repeated by its photon count: pattern {2, 0, 1} gives rows {0, 0, 2}.
std::vector<std::size_t> repeated_modes(std::span<const std::uint64_t> pattern) {
  std::vector<std::size_t> rows;
  for (std::size_t mode = 0; mode < pattern.size(); ++mode) {
    for (std::uint64_t c = 0; c < pattern[mode]; ++c) rows.push_back(mode);
  }
  return rows;
}

// Sum of ln(s!) through lgamma(s + 1), so 1/prod s! is formed as a single exponential without
// computing large factorials.
double log_factorials(std::span<const std::uint64_t> pattern) {
  double sum = 0.0;
  for (const std::uint64_t s : pattern) sum += std::lgamma(static_cast<double>(s) + 1.0);
  return sum;
}

// A sum of products that is exactly zero may come out a few ulps below it; a probability is
// never negative.
double non_negative(double probability) { return probability < 0.0 ? 0.0 : probability; }

}  // namespace

FockPlan plan_fock_probability(const PhotonStatistics& stats, std::span<const std::uint64_t> pattern) {
  FockPlan plan;
  for (const std::uint64_t s : pattern) plan.photons += static_cast<std::size_t>(s);
  plan.pure = stats.pure;
  // Pure rounds the photon count up to even (3 photons give 4); mixed needs twice the count (3
  // give 6).
  plan.reduced_size = plan.pure ? plan.photons + plan.photons % 2 : 2 * plan.photons;
  return plan;
}

FockPlan plan_fock_probability(const PhaseSpaceState& state, std::span<const std::uint64_t> pattern) {
  return plan_fock_probability(*photon_statistics(state, nullptr), pattern);
}

std::optional<double> fock_probability(const PhaseSpaceState& state, std::span<const std::uint64_t> pattern,
                                       const std::function<bool()>& interrupted) {
  TELM_EXPECT(pattern.size() == state.n_modes(), std::nullopt);
  const std::optional<PhotonStatistics> stats = photon_statistics(state, interrupted);
  if (!stats) return std::nullopt;
  return fock_probability(*stats, pattern, interrupted);
}

std::optional<double> fock_probability(const PhotonStatistics& stats, std::span<const std::uint64_t> pattern,
                                       const std::function<bool()>& interrupted) {
  const std::size_t n = static_cast<std::size_t>(stats.a.rows() / 2);
  TELM_EXPECT(pattern.size() == n, std::nullopt);
  const std::vector<std::size_t> rows = repeated_modes(pattern);
  const std::size_t photons = rows.size();
  // weight = prefactor / prod s!: pattern {2, 1} divides the prefactor by 2.
  const double weight = stats.prefactor * std::exp(-log_factorials(pattern));
  if (photons == 0) return stats.prefactor;

  if (stats.pure) {
    if (!stats.displaced && photons % 2 != 0) return 0.0;  // a hafnian of odd size has no pairing
    // B_s with gamma_s on the diagonal; an odd size gets one extra index whose loop weight is 1.
    const std::size_t size = photons + photons % 2;
    TELM_EXPECT(size <= max_fock_reduced_size, std::nullopt);
    // b is size-by-size and row-major; for an odd count the padding row and column stay zero.
    std::vector<Complex> b(size * size, Complex{}), loops;
    for (std::size_t r = 0; r < photons; ++r) {
      for (std::size_t c = 0; c < photons; ++c) {
        b[r * size + c] = stats.a(static_cast<Eigen::Index>(rows[r]), static_cast<Eigen::Index>(rows[c]));
      }
    }
    if (stats.displaced) {
      loops.assign(size, Complex{1.0});
      // Each photon row gets the gamma entry of its mode.
      for (std::size_t r = 0; r < photons; ++r) loops[r] = stats.gamma(static_cast<Eigen::Index>(rows[r]));
    }
    const std::optional<Complex> h = loop_hafnian(b, loops, size, interrupted);
    if (!h) return std::nullopt;
    // The pure probability is weight times the squared modulus of the hafnian.
    return weight * std::norm(*h);
  }

  const std::size_t size = 2 * photons;
  TELM_EXPECT(size <= max_fock_reduced_size, std::nullopt);
  std::vector<std::size_t> index(rows);
  // The photon modes come first, then the same modes shifted by n into the conjugate half: 2
  // photons in mode 0 of 3 modes give index {0, 0, 3, 3}.
  for (const std::size_t r : rows) index.push_back(r + n);
  std::vector<Complex> reduced(size * size), loops;
  for (std::size_t r = 0; r < size; ++r) {
    for (std::size_t c = 0; c < size; ++c) {
      reduced[r * size + c] = stats.a(static_cast<Eigen::Index>(index[r]), static_cast<Eigen::Index>(index[c]));
    }
  }
  if (stats.displaced) {
    loops.resize(size);
    for (std::size_t r = 0; r < size; ++r) loops[r] = stats.gamma(static_cast<Eigen::Index>(index[r]));
  }
  const std::optional<Complex> h = loop_hafnian(reduced, loops, size, interrupted);
  if (!h) return std::nullopt;
  // Only the real part of the hafnian is used, clamped at zero.
  return non_negative(weight * h->real());
}

}  // namespace telm
