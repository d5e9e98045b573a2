// The samplers: the same samples for any thread count, the cutoff remainder reported as rows of -1,
// refusals and stops. Frequencies against exact probabilities are checked from Python (chi-square).
#include "cv/gaussian_sampling.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace telm {
namespace {

PhaseSpaceState lossy_displaced(std::size_t n) {
  PhaseSpaceState state = PhaseSpaceState::vacuum(n).value();
  for (std::size_t m = 0; m < n; ++m) state.squeeze(m, 0.5, 0.1 * static_cast<double>(m));
  for (std::size_t m = 0; m + 1 < n; ++m) state.beamsplitter(m, m + 1, 0.7, 0.3);
  state.displace(0, {0.2, 0.1});
  state.loss(n - 1, 0.8, 0.0);
  return state;
}

TEST(GaussianSampling, SameSamplesForAnyThreadCount) {
  const PhaseSpaceState state = lossy_displaced(4);
  const std::uint64_t shots = 40;
  std::vector<std::int64_t> counts_one(shots * 4);
  std::vector<std::uint8_t> clicks_one(shots * 4);
  ASSERT_EQ(sample_photon_numbers(state, shots, 8, 11, 1, counts_one.data(), nullptr).kind, SamplingOutcome::kDone);
  ASSERT_EQ(sample_clicks(state, shots, 11, 1, clicks_one.data(), nullptr).kind, SamplingOutcome::kDone);
  for (const unsigned threads : {2U, 3U}) {
    std::vector<std::int64_t> counts(shots * 4);
    std::vector<std::uint8_t> clicks(shots * 4);
    ASSERT_EQ(sample_photon_numbers(state, shots, 8, 11, threads, counts.data(), nullptr).kind, SamplingOutcome::kDone);
    ASSERT_EQ(sample_clicks(state, shots, 11, threads, clicks.data(), nullptr).kind, SamplingOutcome::kDone);
    EXPECT_EQ(counts, counts_one) << threads;
    EXPECT_EQ(clicks, clicks_one) << threads;
  }
  std::int64_t photons = 0;
  for (const std::int64_t c : counts_one) photons += c;
  EXPECT_GT(photons, 0);
}

// Cutoff 1 allows only the vacuum: every shot that would hold a photon is a row of -1, and the share of
// such rows is the probability of any photon.
TEST(GaussianSampling, CountsBeyondTheCutoffAreReportedAsRowsOfMinusOne) {
  PhaseSpaceState state = PhaseSpaceState::vacuum(2).value();
  state.displace(1, {1.0, 0.0});  // vacuum probability e^-1
  const std::uint64_t shots = 2000;
  std::vector<std::int64_t> out(shots * 2, 7);
  ASSERT_EQ(sample_photon_numbers(state, shots, 1, 3, 2, out.data(), nullptr).kind, SamplingOutcome::kDone);
  std::uint64_t refused = 0;
  for (std::uint64_t s = 0; s < shots; ++s) {
    const bool vacuum = out[2 * s] == 0 && out[2 * s + 1] == 0;
    const bool remainder = out[2 * s] == -1 && out[2 * s + 1] == -1;
    ASSERT_TRUE(vacuum || remainder) << s;
    refused += remainder;
  }
  EXPECT_NEAR(static_cast<double>(refused) / shots, 1.0 - std::exp(-1.0), 0.04);
}

TEST(GaussianSampling, ShotsBeyondTheHafnianLimitAreNamed) {
  PhaseSpaceState state = PhaseSpaceState::vacuum(1).value();
  state.displace(0, {3.0, 0.0});  // 9 photons on average, beyond the 6 rows allowed here
  std::vector<std::int64_t> out(4);
  const SamplingOutcome end = sample_photon_numbers(state, 4, 100, 1, 1, out.data(), nullptr, 6);
  ASSERT_EQ(end.kind, SamplingOutcome::kTooManyPhotons);
  EXPECT_EQ(end.shot, 0U);
  EXPECT_EQ(end.photons, 7U);  // a pure state's matrix has one row per photon, rounded up to even
}

TEST(GaussianSampling, StopsWhenCancelled) {
  const PhaseSpaceState state = lossy_displaced(6);
  Cancellation cancel;
  cancel.stop = true;
  std::vector<std::int64_t> counts(600);
  std::vector<std::uint8_t> clicks(600);
  EXPECT_EQ(sample_photon_numbers(state, 100, 10, 1, 2, counts.data(), &cancel).kind, SamplingOutcome::kStopped);
  EXPECT_EQ(sample_clicks(state, 100, 1, 2, clicks.data(), &cancel).kind, SamplingOutcome::kStopped);
}

}  // namespace
}  // namespace telm
