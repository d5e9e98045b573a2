/*
 * Checks that each Gaussian gate acts as its symplectic matrix S, taking the covariance to S V S^T
 * and the means to S d, that an interferometer matches the beam splitter with the same unitary,
 * and that loss gives X V X + Y. Purity and fidelity are checked against closed forms, and the
 * refusal of zero or unaddressable mode counts and sizes is checked too. embed and multiply build
 * the expected moments from a gate's local block. busy_state supplies a mixed, displaced,
 * correlated state, so errors in cross terms between modes show up.
 */
#include "cv/phase_space_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "cv/gaussian_readouts.hpp"

namespace telm {
namespace {

using Dense = std::vector<double>;  // row-major, side x side

// The full symplectic matrix of a gate: the identity with `block` (rows/columns `index`) written in.
Dense embed(std::size_t side, const std::vector<std::size_t>& index, const Dense& block) {
  // Starting from the identity leaves every mode outside index untouched.
  Dense s(side * side, 0.0);
  for (std::size_t i = 0; i < side; ++i) s[i * side + i] = 1.0;
  for (std::size_t r = 0; r < index.size(); ++r) {
    // Block row r and column c land on full row index[r] and column index[c], so the order of
    // index sets the local order. For modes {2, 0}, the block's rows go to 4, 5, 0 and 1.
    for (std::size_t c = 0; c < index.size(); ++c) s[index[r] * side + index[c]] = block[r * index.size() + c];
  }
  return s;
}

Dense multiply(const Dense& a, const Dense& b, std::size_t side, bool transpose_b) {
  Dense c(side * side, 0.0);
  for (std::size_t i = 0; i < side; ++i) {
    for (std::size_t j = 0; j < side; ++j) {
      double sum = 0.0;
      // With transpose_b the product is A B^T, read by swapping b's indices, so S V S^T needs no
      // separate transpose.
      for (std::size_t k = 0; k < side; ++k) sum += a[i * side + k] * (transpose_b ? b[j * side + k] : b[k * side + j]);
      c[i * side + j] = sum;
    }
  }
  return c;
}

// A mixed, displaced, correlated three-mode state to apply gates to.
PhaseSpaceState busy_state() {
  PhaseSpaceState state = PhaseSpaceState::vacuum(3).value();
  state.squeeze(0, 0.4, 0.3);
  state.squeeze(2, -0.2, 1.1);
  state.displace(1, {0.3, -0.5});
  state.beamsplitter(0, 2, 0.6, 0.2);
  // The loss makes the state mixed, and the beam splitter after it spreads the mixedness over
  // modes 0 and 1.
  state.loss(1, 0.7, 0.4);
  state.beamsplitter(1, 0, 0.9, -0.7);
  return state;
}

struct GateCase {
  std::string name;
  std::vector<std::size_t> modes;
  Dense block;  // local order x_a, p_a(, x_b, p_b)
  std::function<void(PhaseSpaceState&)> apply;
};

std::vector<GateCase> gate_cases() {
  const double phi = 0.7, r = 0.45, theta = 0.8, bs_phi = -0.4;
  const double c = std::cos(phi), s = std::sin(phi), ch = std::cosh(r), sh = std::sinh(r);
  const double t = std::cos(theta), rc = std::sin(theta) * std::cos(bs_phi), rs = std::sin(theta) * std::sin(bs_phi);
  // These are the off-diagonal entries of the two-mode squeezer: sinh r times the cosine and the
  // sine of its phase.
  const double ec = sh * std::cos(phi), es = sh * std::sin(phi);
  return {
      {"rotate", {1}, {c, -s, s, c}, [=](PhaseSpaceState& g) { g.rotate(1, phi); }},
      {"squeeze", {2}, {ch - c * sh, -s * sh, -s * sh, ch + c * sh}, [=](PhaseSpaceState& g) { g.squeeze(2, r, phi); }},
      {"beamsplitter", {2, 0},
       {t, 0, -rc, -rs, 0, t, rs, -rc, rc, -rs, t, 0, rs, rc, 0, t},
       [=](PhaseSpaceState& g) { g.beamsplitter(2, 0, theta, bs_phi); }},
      {"two_mode_squeeze", {0, 1},
       {ch, 0, ec, es, 0, ch, es, -ec, ec, es, ch, 0, es, -ec, 0, ch},
       [=](PhaseSpaceState& g) { g.two_mode_squeeze(0, 1, r, phi); }},
  };
}

TEST(PhaseSpaceGates, EachGateIsItsSymplecticMatrixOnBothMoments) {
  for (const GateCase& gate : gate_cases()) {
    PhaseSpaceState state = busy_state();
    const std::size_t side = state.side();
    std::vector<std::size_t> index;
    // Mode m owns rows 2m (x) and 2m + 1 (p), so mode 2 maps to indices 4 and 5.
    for (std::size_t m : gate.modes) index.insert(index.end(), {2 * m, 2 * m + 1});
    const Dense s = embed(side, index, gate.block);
    // Both expected moments come from the state before the gate, which is applied only afterwards.
    const Dense expected_cov = multiply(multiply(s, state.covariance(), side, false), s, side, true);
    Dense expected_means(side, 0.0);
    for (std::size_t i = 0; i < side; ++i) {
      for (std::size_t k = 0; k < side; ++k) expected_means[i] += s[i * side + k] * state.means()[k];
    }
    gate.apply(state);
    for (std::size_t i = 0; i < side * side; ++i) EXPECT_NEAR(state.covariance()[i], expected_cov[i], 1e-13) << gate.name << " " << i;
    for (std::size_t i = 0; i < side; ++i) EXPECT_NEAR(state.means()[i], expected_means[i], 1e-13) << gate.name;
  }
}

TEST(PhaseSpaceGates, InterferometerOfABeamSplitterUnitaryIsThatBeamSplitter) {
  const double theta = 0.8, phi = -0.4;
  const std::complex<double> t = std::cos(theta), r = std::polar(std::sin(theta), phi);
  // a' = t a - conj(r) b, b' = r a + t b, on modes (2, 0) in that order.
  const std::vector<std::complex<double>> u{t, -std::conj(r), r, t};
  const std::vector<std::size_t> modes{2, 0};
  PhaseSpaceState by_matrix = busy_state(), by_gate = busy_state();
  by_matrix.interferometer(modes, u);
  by_gate.beamsplitter(2, 0, theta, phi);
  for (std::size_t i = 0; i < by_gate.covariance().size(); ++i) {
    EXPECT_NEAR(by_matrix.covariance()[i], by_gate.covariance()[i], 1e-14);
  }
  for (std::size_t i = 0; i < by_gate.means().size(); ++i) EXPECT_NEAR(by_matrix.means()[i], by_gate.means()[i], 1e-14);
}

TEST(PhaseSpaceGates, LossIsXVXPlusY) {
  PhaseSpaceState state = busy_state();
  const Dense before = state.covariance();
  const std::size_t side = state.side();
  const double T = 0.3, nbar = 0.6;
  state.loss(2, T, nbar);
  for (std::size_t i = 0; i < side; ++i) {
    for (std::size_t j = 0; j < side; ++j) {
      // Only mode 2's rows and columns (4 and 5) are scaled by sqrt T. An entry coupling mode 2
      // with another mode is scaled once, and an entry inside mode 2's block twice, that is by T.
      const double xi = i / 2 == 2 ? std::sqrt(T) : 1.0, xj = j / 2 == 2 ? std::sqrt(T) : 1.0;
      // Y adds (1 - T)(2 nbar + 1) on mode 2's diagonal: with T = 0.3 and nbar = 0.6, that is 0.7
      // times 2.2, or 1.54.
      const double y = (i == j && i / 2 == 2) ? (1 - T) * (2 * nbar + 1) : 0.0;
      EXPECT_NEAR(state.cov(i, j), xi * before[i * side + j] * xj + y, 1e-14);
    }
  }
}

TEST(PhaseSpaceReadouts, PurityIsOneForPureStatesAndFallsUnderLoss) {
  PhaseSpaceState state = PhaseSpaceState::vacuum(2).value();
  state.squeeze(0, 0.8, 0.2);
  state.two_mode_squeeze(0, 1, 0.5, 1.0);
  state.displace(1, {1.0, 2.0});
  // Squeezers and displacement keep the state pure. Losing half of mode 0's light then drops the
  // purity below one.
  EXPECT_NEAR(purity(state), 1.0, 1e-12);
  state.loss(0, 0.5, 0.0);
  EXPECT_LT(purity(state), 0.99);
  // A thermal state of mean photon number nbar has purity 1 / (2 nbar + 1).
  PhaseSpaceState thermal = PhaseSpaceState::vacuum(1).value();
  // Transmission 0 replaces the mode with thermal light of nbar 1.5, so the purity is 1 / (2 * 1.5
  // + 1) = 1/4.
  thermal.loss(0, 0.0, 1.5);
  EXPECT_NEAR(purity(thermal), 1.0 / 4.0, 1e-14);
}

TEST(PhaseSpaceReadouts, FidelityOfKnownPairs) {
  PhaseSpaceState coherent_a = PhaseSpaceState::vacuum(1).value(), coherent_b = coherent_a;
  coherent_a.displace(0, {0.3, 0.1});
  coherent_b.displace(0, {-0.2, 0.5});
  // The fidelity of two coherent states is exp(-|alpha - beta|^2). The difference (0.5, -0.4)
  // gives exp(-0.41).
  EXPECT_NEAR(fidelity(coherent_a, coherent_b), std::exp(-std::norm(std::complex<double>(0.5, -0.4))), 1e-14);
  PhaseSpaceState thermal_1 = PhaseSpaceState::vacuum(1).value(), thermal_2 = thermal_1;
  thermal_1.loss(0, 0.0, 0.7);
  thermal_2.loss(0, 0.0, 2.0);
  // The thermal fidelity is 1 / (sqrt((n1 + 1)(n2 + 1)) - sqrt(n1 n2))^2, with n1 = 0.7 and n2 =
  // 2.0.
  const double expected = 1.0 / std::pow(std::sqrt(1.7 * 3.0) - std::sqrt(0.7 * 2.0), 2);
  EXPECT_NEAR(fidelity(thermal_1, thermal_2), expected, 1e-12);
  EXPECT_NEAR(fidelity(thermal_1, thermal_1), 1.0, 1e-12);
}

TEST(PhaseSpaceState, RefusesSizesThatCannotBeAddressed) {
  EXPECT_EQ(PhaseSpaceState::vacuum(0).error().kind(), ErrorKind::InvalidDimension);
  // 2^40 modes is refused as an overflow, a different kind of error from zero modes.
  EXPECT_EQ(PhaseSpaceState::vacuum(std::uint64_t{1} << 40).error().kind(), ErrorKind::DimensionOverflow);
  // A size whose byte count cannot be represented reports 0 bytes.
  EXPECT_EQ(phase_space_state_bytes(std::uint64_t{1} << 62), 0u);
  // Two modes take 4 means plus 16 covariance entries, each the size of a double.
  EXPECT_EQ(phase_space_state_bytes(2), (16u + 4u) * sizeof(double));
}

}  // namespace
}  // namespace telm
