// The session's trajectory runs: their shapes, a batch row as the mean of that row's
// trajectories, and the refusals made before anything is allocated.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "session/session.hpp"

namespace telm {
namespace {

std::unique_ptr<CircuitSession> noisy_session() {
  auto made = CircuitSession::create(3, true, 0);
  EXPECT_TRUE(made) << made.error().message;
  std::unique_ptr<CircuitSession> session = std::move(*made);
  for (std::uint64_t q = 0; q < 3; ++q) EXPECT_TRUE(session->add_gate("ry", {q}, {UserAngle{0.0, {{q, 1.0}}}}));
  EXPECT_TRUE(session->add_gate("cx", {0, 1}, {}));
  EXPECT_TRUE(session->add_channel(depolarizing(2, 0.2), {1, 0}));
  EXPECT_TRUE(session->add_channel(amplitude_damping(0.3), {2}));
  EXPECT_TRUE(session->add_readout_error(1, 0.1, 0.0));  // read by the package's sampling, not here
  EXPECT_TRUE(session->add_measurement("z0", {{1.0, "Z", {0}}}));
  EXPECT_TRUE(session->add_measurement("zz", {{0.5, "ZZ", {1, 2}}, {0.25, "X", {0}}}));
  return session;
}

TEST(TrajectorySession, ABatchRowIsTheMeanOfThatRowsTrajectories) {
  auto session = noisy_session();
  const std::vector<double> rows = {0.3, -1.2, 2.0, 1.1, 0.4, -0.7};
  const auto batch = session->run_batch_trajectories(ParameterRows{rows.data(), 2, 3}, 50, 9, 2, nullptr);
  ASSERT_TRUE(batch.has_value()) << batch.error().message;
  ASSERT_EQ(batch->shape, (std::vector<std::uint64_t>{2, 2}));
  for (std::uint64_t row = 0; row < 2; ++row) {
    const auto each = session->run_trajectories(std::span(rows.data() + 3 * row, 3), 50, 9, 3, nullptr);
    ASSERT_TRUE(each.has_value()) << each.error().message;
    ASSERT_EQ(each->shape, (std::vector<std::uint64_t>{50, 2}));
    for (std::uint64_t k = 0; k < 2; ++k) {
      double sum = 0.0;
      for (std::uint64_t t = 0; t < 50; ++t) sum += each->get()[t * 2 + k];
      EXPECT_EQ(batch->get()[row * 2 + k], sum / 50.0) << row << ", " << k;
    }
  }
}

TEST(TrajectorySession, SamplesAreBasisStatesOfTheQubits) {
  auto session = noisy_session();
  const double p[] = {0.3, -1.2, 2.0};
  const auto shots = session->sample_trajectories(p, 200, 4, 2, nullptr);
  ASSERT_TRUE(shots.has_value()) << shots.error().message;
  ASSERT_EQ(shots->shape, (std::vector<std::uint64_t>{200}));
  for (std::uint64_t s = 0; s < 200; ++s) EXPECT_LT(shots->get()[s], 8u);
  const auto again = session->sample_trajectories(p, 200, 4, 1, nullptr);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(std::memcmp(shots->get(), again->get(), 200 * sizeof(std::uint64_t)), 0);
}

TEST(TrajectorySession, RefusalsNameTheArgumentOrTheSize) {
  auto session = noisy_session();
  const double p[] = {0.3, -1.2, 2.0};
  const auto no_trajectories = session->run_trajectories(p, 0, 1, 1, nullptr);
  ASSERT_FALSE(no_trajectories.has_value());
  EXPECT_EQ(no_trajectories.error().argument, "trajectories");
  const auto short_parameters = session->run_trajectories(std::span(p, 2), 10, 1, 1, nullptr);
  ASSERT_FALSE(short_parameters.has_value());
  EXPECT_EQ(short_parameters.error().argument, "parameters");
  const auto short_rows = session->run_batch_trajectories(ParameterRows{p, 1, 2}, 10, 1, 1, nullptr);
  ASSERT_FALSE(short_rows.has_value());
  EXPECT_EQ(short_rows.error().argument, "parameters");

  // 44 qubits: a state per thread cannot be held; refused before allocating anything.
  auto made = CircuitSession::create(44, true, 0);
  ASSERT_TRUE(made.has_value());
  ASSERT_TRUE((*made)->add_channel(bit_flip(0.1), {43}));
  ASSERT_TRUE((*made)->add_measurement("z", {{1.0, "Z", {0}}}));
  for (const auto& refused : {(*made)->run_trajectories({}, 1000, 1, 2, nullptr),
                              (*made)->run_batch_trajectories(ParameterRows{p, 1, 0}, 1000, 1, 2, nullptr)}) {
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, SessionError::Kind::Memory);
    EXPECT_NE(refused.error().message.find("44 qubits"), std::string::npos) << refused.error().message;
  }
  const auto sample = (*made)->sample_trajectories({}, 10, 1, 2, nullptr);
  ASSERT_FALSE(sample.has_value());
  EXPECT_EQ(sample.error().kind, SessionError::Kind::Memory);
}

}  // namespace
}  // namespace telm
