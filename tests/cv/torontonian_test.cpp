// Click probabilities against sums of Fock probabilities, and vacuum probabilities against closed forms.
#include "cv/torontonian.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "cv/fock_probability.hpp"

namespace telm {
namespace {

TEST(VacuumProbability, MatchesCoherentAndThermalClosedForms) {
  PhaseSpaceState state = PhaseSpaceState::vacuum(2).value();
  state.displace(0, {0.6, -0.3});
  state.loss(1, 0.0, 0.7);  // a thermal state of 0.7 photons
  const std::size_t zero[] = {0}, one[] = {1}, both[] = {0, 1};
  EXPECT_NEAR(vacuum_probability(state, zero), std::exp(-0.45), 1e-14);
  EXPECT_NEAR(vacuum_probability(state, one), 1.0 / 1.7, 1e-14);
  EXPECT_NEAR(vacuum_probability(state, both), std::exp(-0.45) / 1.7, 1e-14);
  EXPECT_EQ(vacuum_probability(state, {}), 1.0);
}

struct Case {
  const char* name;
  bool displaced;
  bool lossy;
};

PhaseSpaceState small_state(const Case& c) {
  PhaseSpaceState state = PhaseSpaceState::vacuum(3).value();
  state.squeeze(0, 0.25, 0.0);
  state.squeeze(1, 0.2, 0.5);
  state.beamsplitter(0, 1, 0.6, 0.2);
  state.beamsplitter(1, 2, 0.9, 0.0);
  if (c.displaced) state.displace(2, {0.2, 0.1});
  if (c.lossy) state.loss(0, 0.7, 0.1);
  return state;
}

// Every click pattern of three modes: P(pattern) equals the sum of the Fock probabilities of the counts
// that produce it. The sum stops at 10 photons in all, so each pattern may miss at most the tail
// 1 - (sum over every pattern) and never more; a wrong sign or determinant misses by far more.
TEST(ThresholdProbability, EqualsSummedFockProbabilities) {
  for (const Case& c : {Case{"pure", false, false}, Case{"mixed", false, true}, Case{"displaced mixed", true, true}}) {
    const PhaseSpaceState state = small_state(c);
    const PhotonStatistics stats = *photon_statistics(state, nullptr);
    std::vector<double> summed(8, 0.0);
    for (std::uint64_t a = 0; a <= 10; ++a) {
      for (std::uint64_t b = 0; a + b <= 10; ++b) {
        for (std::uint64_t d = 0; a + b + d <= 10; ++d) {
          const std::uint64_t counts[] = {a, b, d};
          summed[(a > 0) | (b > 0) << 1 | (d > 0) << 2] += *fock_probability(stats, counts, nullptr);
        }
      }
    }
    double tail = 1.0, total = 0.0;
    for (const double s : summed) tail -= s;
    ASSERT_LT(tail, 1e-5) << c.name;
    for (std::uint8_t bits = 0; bits < 8; ++bits) {
      const std::vector<std::uint8_t> pattern{std::uint8_t(bits & 1), std::uint8_t((bits >> 1) & 1),
                                              std::uint8_t((bits >> 2) & 1)};
      const double p = *threshold_probability(state, pattern, nullptr);
      EXPECT_GE(p - summed[bits], -1e-13) << c.name << " pattern " << int(bits);
      EXPECT_LE(p - summed[bits], tail + 1e-13) << c.name << " pattern " << int(bits);
      total += p;
    }
    EXPECT_NEAR(total, 1.0, 1e-12) << c.name;
  }
}

TEST(ThresholdProbability, StopsWhenAsked) {
  PhaseSpaceState wide = PhaseSpaceState::vacuum(12).value();
  for (std::size_t m = 0; m < 12; ++m) wide.squeeze(m, 0.3, 0.0);
  const std::vector<std::uint8_t> all(12, 1);
  int calls = 0;
  EXPECT_FALSE(threshold_probability(wide, all, [&] { return ++calls == 2; }));
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace telm
