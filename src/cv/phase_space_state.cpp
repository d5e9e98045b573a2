#include "cv/phase_space_state.hpp"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

#include <Eigen/Core>

#include "core/invariant.hpp"

namespace telm {
namespace {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

bool modes_valid(std::size_t n_modes, std::initializer_list<std::size_t> modes) {
  for (std::size_t m : modes) {
    if (m >= n_modes) return false;
  }
  return modes.size() < 2 || *modes.begin() != *(modes.begin() + 1);
}

std::array<std::size_t, 2> quadratures_of(std::size_t mode) { return {2 * mode, 2 * mode + 1}; }
std::array<std::size_t, 4> quadratures_of(std::size_t a, std::size_t b) { return {2 * a, 2 * a + 1, 2 * b, 2 * b + 1}; }

}  // namespace

std::uint64_t phase_space_state_bytes(std::uint64_t n_modes) {
  // 2^30 modes would already need 2^65 bytes; the bound keeps the arithmetic below from overflowing.
  if (n_modes == 0 || n_modes > (std::uint64_t{1} << 30)) return 0;
  const std::uint64_t side = 2 * n_modes;
  const std::uint64_t entries = side * side + side;
  if (entries > std::vector<double>().max_size()) return 0;
  return entries * sizeof(double);
}

PhaseSpaceState::PhaseSpaceState(std::vector<double> means, std::vector<double> covariance)
    : means_(std::move(means)), covariance_(std::move(covariance)) {}

Result<PhaseSpaceState> PhaseSpaceState::vacuum(std::uint64_t n_modes) {
  if (n_modes == 0) return fail(errors::InvalidDimension{0});
  if (phase_space_state_bytes(n_modes) == 0) return fail(errors::DimensionOverflow{});
  const std::size_t side = static_cast<std::size_t>(2 * n_modes);
  std::vector<double> covariance(side * side, 0.0);
  for (std::size_t i = 0; i < side; ++i) covariance[i * side + i] = 1.0;
  return PhaseSpaceState(std::vector<double>(side, 0.0), std::move(covariance));
}

Result<PhaseSpaceState> PhaseSpaceState::from_moments(std::vector<double> means, std::vector<double> covariance) {
  const std::size_t side = means.size();
  if (side == 0) return fail(errors::InvalidDimension{0});
  if (side % 2 != 0) return fail(errors::NotImplemented{"the means hold two quadratures per mode"});
  if (side > covariance.size() / side || covariance.size() != side * side) {
    return fail(errors::NotImplemented{"the covariance must be square with the length of the means"});
  }
  return PhaseSpaceState(std::move(means), std::move(covariance));
}

// V' = S V S^T and means' = S means, where S is the identity outside the distinct indices `index`.
// For j outside them, V'[index, j] = S_K V[index, j] and its mirror V'[j, index]; the block itself is
// S_K V_KK S_K^T from the block saved before the sweep.
template <std::size_t Count>
void PhaseSpaceState::apply_local(const std::array<std::size_t, Count>& index,
                                  const std::array<double, Count * Count>& s) {
  const std::size_t size = side();
  double* v = covariance_.data();
  std::array<double, Count * Count> block{};
  for (std::size_t r = 0; r < Count; ++r) {
    for (std::size_t c = 0; c < Count; ++c) block[r * Count + c] = v[index[r] * size + index[c]];
  }
  std::array<double, Count> in{};
  // Column entries lie a row apart, in a new page each at a thousand modes and more, where the
  // hardware prefetcher does not follow: asking for them some rows ahead keeps several misses in
  // flight (loss at 1,000 random modes: about 1.3x faster). A prefetch changes no value.
  constexpr std::size_t kRowsAhead = 16;
  for (std::size_t j = 0; j < size; ++j) {
    if (j + kRowsAhead < size) {
      for (std::size_t c = 0; c < Count; ++c) __builtin_prefetch(v + (j + kRowsAhead) * size + index[c], 1);
    }
    for (std::size_t c = 0; c < Count; ++c) in[c] = v[index[c] * size + j];
    for (std::size_t r = 0; r < Count; ++r) {
      double sum = 0.0;
      for (std::size_t c = 0; c < Count; ++c) sum += s[r * Count + c] * in[c];
      v[index[r] * size + j] = sum;
      v[j * size + index[r]] = sum;
    }
  }
  std::array<double, Count * Count> left{};  // S_K V_KK
  for (std::size_t r = 0; r < Count; ++r) {
    for (std::size_t c = 0; c < Count; ++c) {
      double sum = 0.0;
      for (std::size_t k = 0; k < Count; ++k) sum += s[r * Count + k] * block[k * Count + c];
      left[r * Count + c] = sum;
    }
  }
  for (std::size_t r = 0; r < Count; ++r) {
    for (std::size_t c = r; c < Count; ++c) {
      double sum = 0.0;
      for (std::size_t k = 0; k < Count; ++k) sum += left[r * Count + k] * s[c * Count + k];
      v[index[r] * size + index[c]] = sum;
      v[index[c] * size + index[r]] = sum;
    }
  }
  for (std::size_t c = 0; c < Count; ++c) in[c] = means_[index[c]];
  for (std::size_t r = 0; r < Count; ++r) {
    double sum = 0.0;
    for (std::size_t c = 0; c < Count; ++c) sum += s[r * Count + c] * in[c];
    means_[index[r]] = sum;
  }
}

void PhaseSpaceState::rotate(std::size_t mode, double phi) {
  TELM_EXPECT(modes_valid(n_modes(), {mode}), );
  const double c = std::cos(phi), s = std::sin(phi);
  apply_local<2>(quadratures_of(mode), {c, -s, s, c});
}

void PhaseSpaceState::squeeze(std::size_t mode, double r, double phi) {
  TELM_EXPECT(modes_valid(n_modes(), {mode}), );
  const double ch = std::cosh(r), sh = std::sinh(r), c = std::cos(phi), s = std::sin(phi);
  apply_local<2>(quadratures_of(mode), {ch - c * sh, -s * sh, -s * sh, ch + c * sh});
}

void PhaseSpaceState::displace(std::size_t mode, std::complex<double> alpha) {
  TELM_EXPECT(modes_valid(n_modes(), {mode}), );
  means_[2 * mode] += 2.0 * alpha.real();
  means_[2 * mode + 1] += 2.0 * alpha.imag();
}

void PhaseSpaceState::beamsplitter(std::size_t mode_a, std::size_t mode_b, double theta, double phi) {
  TELM_EXPECT(modes_valid(n_modes(), {mode_a, mode_b}), );
  const double t = std::cos(theta), st = std::sin(theta);
  const double rc = st * std::cos(phi), rs = st * std::sin(phi);  // r = e^(i phi) sin theta
  // Rows x_a, p_a, x_b, p_b of a' = t a - conj(r) b, b' = r a + t b.
  apply_local<4>(quadratures_of(mode_a, mode_b), {t, 0.0, -rc, -rs,  //
                                                  0.0, t, rs, -rc,   //
                                                  rc, -rs, t, 0.0,   //
                                                  rs, rc, 0.0, t});
}

void PhaseSpaceState::two_mode_squeeze(std::size_t mode_a, std::size_t mode_b, double r, double phi) {
  TELM_EXPECT(modes_valid(n_modes(), {mode_a, mode_b}), );
  const double ch = std::cosh(r), sh = std::sinh(r);
  const double ec = sh * std::cos(phi), es = sh * std::sin(phi);  // e^(i phi) sinh r
  // a' = a cosh r + e^(i phi) b^dag sinh r, and the same with a and b exchanged.
  apply_local<4>(quadratures_of(mode_a, mode_b), {ch, 0.0, ec, es,   //
                                                  0.0, ch, es, -ec,  //
                                                  ec, es, ch, 0.0,   //
                                                  es, -ec, 0.0, ch});
}

void PhaseSpaceState::loss(std::size_t mode, double transmissivity, double nbar) {
  TELM_EXPECT(modes_valid(n_modes(), {mode}), );
  const double x = std::sqrt(transmissivity);
  const double noise = (1.0 - transmissivity) * (2.0 * nbar + 1.0);
  apply_local<2>(quadratures_of(mode), {x, 0.0, 0.0, x});
  const std::size_t size = side();
  covariance_[2 * mode * size + 2 * mode] += noise;
  covariance_[(2 * mode + 1) * size + 2 * mode + 1] += noise;
}

void PhaseSpaceState::interferometer(std::span<const std::size_t> modes, std::span<const std::complex<double>> unitary) {
  const std::size_t k = modes.size();
  TELM_EXPECT(k >= 1 && unitary.size() == k * k, );
  for (std::size_t i = 0; i < k; ++i) {
    TELM_EXPECT(modes[i] < n_modes(), );
    for (std::size_t j = 0; j < i; ++j) TELM_EXPECT(modes[i] != modes[j], );
  }
  const Eigen::Index local = static_cast<Eigen::Index>(2 * k);
  const Eigen::Index size = static_cast<Eigen::Index>(side());
  std::vector<Eigen::Index> index(2 * k);
  for (std::size_t i = 0; i < k; ++i) {
    index[2 * i] = static_cast<Eigen::Index>(2 * modes[i]);
    index[2 * i + 1] = static_cast<Eigen::Index>(2 * modes[i] + 1);
  }
  RowMajor s(local, local);
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j < k; ++j) {
      const std::complex<double> u = unitary[i * k + j];
      const auto r = static_cast<Eigen::Index>(2 * i), c = static_cast<Eigen::Index>(2 * j);
      s(r, c) = u.real();
      s(r, c + 1) = -u.imag();
      s(r + 1, c) = u.imag();
      s(r + 1, c + 1) = u.real();
    }
  }
  Eigen::Map<RowMajor> v(covariance_.data(), size, size);
  RowMajor rows(local, size);
  for (Eigen::Index r = 0; r < local; ++r) rows.row(r) = v.row(index[r]);
  const RowMajor new_rows = s * rows;  // rows `index` of S V
  for (Eigen::Index r = 0; r < local; ++r) v.row(index[r]) = new_rows.row(r);
  RowMajor cols(size, local);
  for (Eigen::Index c = 0; c < local; ++c) cols.col(c) = v.col(index[c]);
  const RowMajor new_cols = cols * s.transpose();  // columns `index` of S V S^T
  for (Eigen::Index c = 0; c < local; ++c) v.col(index[c]) = new_cols.col(c);
  // Keep V exactly symmetric: the rows `index` of V' are the transposed columns.
  for (Eigen::Index r = 0; r < local; ++r) v.row(index[r]) = new_cols.col(r).transpose();
  Eigen::VectorXd d(local);
  for (Eigen::Index r = 0; r < local; ++r) d(r) = means_[static_cast<std::size_t>(index[r])];
  const Eigen::VectorXd moved = s * d;
  for (Eigen::Index r = 0; r < local; ++r) means_[static_cast<std::size_t>(index[r])] = moved(r);
}

template void PhaseSpaceState::apply_local<2>(const std::array<std::size_t, 2>&, const std::array<double, 4>&);
template void PhaseSpaceState::apply_local<4>(const std::array<std::size_t, 4>&, const std::array<double, 16>&);

}  // namespace telm
