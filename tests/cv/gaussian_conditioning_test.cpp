// Conditioning on homodyne and vacuum outcomes, checked against closed forms of the two-mode squeezed
// vacuum, and the refusal of an exact quadrature eigenstate.
#include "cv/gaussian_conditioning.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cv/reduced_state.hpp"

namespace telm {
namespace {

PhaseSpaceState two_mode_squeezed(double r) {
  PhaseSpaceState state = PhaseSpaceState::vacuum(3).value();
  state.two_mode_squeeze(0, 2, r, 0.0);
  state.displace(1, {0.3, -0.2});
  return state;
}

// Homodyne of x (or p) on mode 0 of a two-mode squeezed vacuum with modes 0 and 2: mode 2 ends in a
// squeezed state of variance 1 / cosh 2r on the measured quadrature, centred at +-tanh(2r) times
// the outcome; the other quadrature keeps cosh 2r; mode 1 (a product factor) is untouched; the
// measured mode is reset to the vacuum.
TEST(HomodyneConditioning, TwoModeSqueezedVacuumLeavesASqueezedPartner) {
  for (const auto& [quadrature, sign] : {std::pair<std::size_t, double>{0, 1.0}, {1, -1.0}}) {
    const double r = 0.7, outcome = 0.45;
    PhaseSpaceState state = two_mode_squeezed(r);
    ASSERT_TRUE(condition_on_homodyne(state, quadrature, outcome));
    const std::size_t measured = 4 + quadrature, other = 5 - quadrature;
    EXPECT_NEAR(state.cov(measured, measured), 1.0 / std::cosh(2 * r), 1e-12);
    EXPECT_NEAR(state.cov(other, other), std::cosh(2 * r), 1e-12);
    EXPECT_NEAR(state.cov(4, 5), 0.0, 1e-12);
    EXPECT_NEAR(state.means()[measured], sign * std::tanh(2 * r) * outcome, 1e-12);
    EXPECT_NEAR(state.means()[other], 0.0, 1e-12);
    const std::vector<double> vacuum_block{state.cov(0, 0), state.cov(0, 1), state.cov(1, 1), state.cov(0, 4)};
    EXPECT_EQ(vacuum_block, (std::vector<double>{1.0, 0.0, 1.0, 0.0}));
    EXPECT_EQ(state.means()[0], 0.0);
    EXPECT_EQ(state.means()[2], 0.6);  // mode 1 keeps its displacement and covariance
    EXPECT_EQ(state.cov(2, 2), 1.0);
  }
}

TEST(HomodyneConditioning, ExactEigenstateIsRefusedAndLeftAlone) {
  for (const double variance : {0.0, -1e-3, std::nan(""), double{INFINITY}}) {
    PhaseSpaceState state = PhaseSpaceState::from_moments({0.1, 0.2}, {variance, 0.0, 0.0, 1.0}).value();
    const PhaseSpaceState before = state;
    EXPECT_FALSE(condition_on_homodyne(state, 0, 0.1)) << variance;
    EXPECT_EQ(state.means(), before.means());
    EXPECT_EQ(state.covariance().size(), before.covariance().size());
  }
}

// Strong but finite squeezing (cosh 2r = 1.1e4, a measured variance near 1e-4 of the partner's)
// still follows the closed form: no division by a vanishing number, no loss of the small variance.
TEST(HomodyneConditioning, StrongFiniteSqueezingFollowsTheClosedForm) {
  const double r = 5.0;
  PhaseSpaceState state = two_mode_squeezed(r);
  ASSERT_TRUE(condition_on_homodyne(state, 0, 1.5));
  EXPECT_NEAR(state.means()[4], std::tanh(2 * r) * 1.5, 1e-10);
  EXPECT_NEAR(state.cov(4, 4) * std::cosh(2 * r), 1.0, 1e-7);
  for (const double v : state.covariance()) EXPECT_TRUE(std::isfinite(v));
}

// Seeing no photon in one mode of a two-mode squeezed vacuum projects its partner on the vacuum too;
// on a coherent state (a product with the rest) it changes nothing else.
TEST(VacuumConditioning, ProjectsThePartnerOfATwoModeSqueezedVacuum) {
  PhaseSpaceState state = two_mode_squeezed(0.8);
  const std::size_t measured[] = {0};
  condition_on_vacuum(state, measured);
  for (std::size_t i : {0, 1, 4, 5}) {
    for (std::size_t j : {0, 1, 4, 5}) EXPECT_NEAR(state.cov(i, j), i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
    EXPECT_NEAR(state.means()[i], 0.0, 1e-12);
  }
  EXPECT_NEAR(state.means()[2], 0.6, 1e-15);
  EXPECT_NEAR(state.means()[3], -0.4, 1e-15);
}

TEST(ReducedState, SelectsTheBlocksInTheListedOrder) {
  PhaseSpaceState state = two_mode_squeezed(0.5);
  const std::size_t modes[] = {2, 1};
  const PhaseSpaceState reduced = reduced_state(state, modes);
  ASSERT_EQ(reduced.n_modes(), 2U);
  for (std::size_t r = 0; r < 4; ++r) {
    const std::size_t from_r = r < 2 ? 4 + r : r;
    EXPECT_EQ(reduced.means()[r], state.means()[from_r]);
    for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(reduced.cov(r, c), state.cov(from_r, c < 2 ? 4 + c : c));
  }
}

}  // namespace
}  // namespace telm
