// The session's density-matrix runs: a noiseless circuit gives the state vector's values,
// matrix, probabilities and Jacobian; a noisy one agrees with itself across the calls (values,
// batches, matrix, Jacobian rows) for any thread count; sizes and arguments are refused first.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "session/session.hpp"

namespace telm {
namespace {

std::unique_ptr<CircuitSession> make_session(std::uint64_t n_qubits) {
  auto session = CircuitSession::create(n_qubits, true, 0);
  EXPECT_TRUE(session) << session.error().message;
  return std::move(*session);
}

UserAngle param(std::uint64_t index, double coefficient = 1.0, double constant = 0.0) {
  return UserAngle{constant, {AngleTerm{index, coefficient}}};
}

// A 3-qubit ansatz reading two parameters (one twice, once scaled), two labels.
std::unique_ptr<CircuitSession> ansatz(bool noisy) {
  auto s = make_session(3);
  EXPECT_TRUE(s->add_gate("h", {0}, {}));
  EXPECT_TRUE(s->add_gate("ry", {1}, {param(0)}));
  EXPECT_TRUE(s->add_gate("cx", {0, 2}, {}));
  if (noisy) {
    EXPECT_TRUE(s->add_channel(depolarizing(2, 0.1), {2, 0}));
  }
  EXPECT_TRUE(s->add_gate("crx", {2, 1}, {param(1, -0.5, 0.3)}));
  EXPECT_TRUE(s->add_gate("u3", {2}, {param(0), param(1), UserAngle{0.2, {}}}));
  if (noisy) {
    EXPECT_TRUE(s->add_channel(amplitude_damping(0.2), {1}));
  }
  if (noisy) {
    EXPECT_TRUE(s->add_readout_error(0, 0.1, 0.2));  // samples only: no value changes
  }
  EXPECT_TRUE(s->add_measurement("h", {{0.5, "ZX", {0, 1}}, {-1.5, "Y", {2}}}));
  EXPECT_TRUE(s->add_measurement("z", {{1.0, "Z", {1}}}));
  return s;
}

const std::vector<double> kParams = {0.7, -1.2};

TEST(DensitySession, NoiselessCircuitsGiveTheStateVectorsResults) {
  auto s = ansatz(false);
  const auto pure = s->run(kParams, 1, nullptr);
  const auto density = s->run_density(kParams, 1, nullptr);
  ASSERT_TRUE(pure && density);
  ASSERT_EQ(density->size(), pure->size());
  for (std::size_t i = 0; i < pure->size(); ++i) {
    EXPECT_EQ((*density)[i].first, (*pure)[i].first);
    EXPECT_NEAR((*density)[i].second, (*pure)[i].second, 1e-12);
  }
  const auto psi = s->statevector(kParams, 1, nullptr);
  const auto rho = s->density_matrix(kParams, 2, nullptr);
  ASSERT_TRUE(psi && rho);
  EXPECT_EQ(rho->shape, (std::vector<std::uint64_t>{8, 8}));
  for (std::uint64_t r = 0; r < 8; ++r) {
    for (std::uint64_t c = 0; c < 8; ++c) {
      EXPECT_LT(std::abs(rho->get()[r * 8 + c] - psi->get()[r] * std::conj(psi->get()[c])), 1e-12);
    }
  }
  for (const std::optional<std::vector<std::uint64_t>>& targets :
       {std::optional<std::vector<std::uint64_t>>{}, std::optional<std::vector<std::uint64_t>>{{2, 0}}}) {
    const auto expected = s->probabilities(kParams, targets, 1, nullptr);
    const auto got = s->probabilities_density(kParams, targets, 1, nullptr);
    ASSERT_TRUE(expected && got);
    ASSERT_EQ(got->shape, expected->shape);
    for (std::uint64_t i = 0; i < expected->shape[0]; ++i) EXPECT_NEAR(got->get()[i], expected->get()[i], 1e-12);
  }
  const auto jacobian = s->value_and_jacobian(kParams, 1, nullptr);
  const auto density_jacobian = s->value_and_jacobian_density(kParams, 1, nullptr);
  ASSERT_TRUE(jacobian && density_jacobian);
  EXPECT_EQ(density_jacobian->jacobian.shape, (std::vector<std::uint64_t>{2, 2}));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(density_jacobian->jacobian.get()[i], jacobian->jacobian.get()[i], 1e-10);
}

TEST(DensitySession, BatchesAreTheirRowsWithTheSameBitsOnAnyThreadCount) {
  auto s = ansatz(true);
  const std::vector<double> rows = {0.7, -1.2, 0.1, 0.4, -2.0, 3.0};
  const ParameterRows batch{rows.data(), 3, 2};
  const auto values = s->run_batch_density(batch, 1, nullptr);
  const auto jacobians = s->jacobian_batch_density(batch, 1, nullptr);
  ASSERT_TRUE(values && jacobians);
  EXPECT_EQ(jacobians->shape, (std::vector<std::uint64_t>{3, 2, 2}));
  for (std::uint64_t row = 0; row < 3; ++row) {
    const std::span<const double> p(rows.data() + 2 * row, 2);
    const auto single = s->run_density(p, 1, nullptr);
    const auto derivatives = s->value_and_jacobian_density(p, 1, nullptr);
    ASSERT_TRUE(single && derivatives);
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(values->get()[row * 2 + k], (*single)[k].second);
      EXPECT_NEAR(derivatives->values.get()[k], (*single)[k].second, 1e-12);
    }
    for (std::size_t e = 0; e < 4; ++e) EXPECT_EQ(jacobians->get()[row * 4 + e], derivatives->jacobian.get()[e]);
  }
  for (unsigned threads : {2u, 3u}) {
    const auto other = s->run_batch_density(batch, threads, nullptr);
    const auto other_jacobians = s->jacobian_batch_density(batch, threads, nullptr);
    ASSERT_TRUE(other && other_jacobians);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(other->get()[i], values->get()[i]) << threads << " threads";
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(other_jacobians->get()[i], jacobians->get()[i]);
  }
  // The noisy values come from a mixed state: Tr(rho**2) < 1.
  const auto rho = s->density_matrix(kParams, 1, nullptr);
  ASSERT_TRUE(rho);
  double purity = 0.0;
  for (std::uint64_t i = 0; i < 64; ++i) purity += std::norm(rho->get()[i]);
  EXPECT_LT(purity, 0.99);
}

TEST(DensitySession, RefusesSizesAndArgumentsBeforeRunning) {
  auto s = ansatz(true);
  const double one[] = {0.5};
  const auto short_run = s->run_density(one, 1, nullptr);
  ASSERT_FALSE(short_run.has_value());
  EXPECT_EQ(short_run.error().argument, "parameters");
  EXPECT_EQ(short_run.error().message, "1 value(s) given, the circuit reads 2 (Param(0) to Param(1))");
  const auto bad_targets = s->probabilities_density(kParams, std::vector<std::uint64_t>{0, 0}, 1, nullptr);
  ASSERT_FALSE(bad_targets.has_value());
  EXPECT_EQ(bad_targets.error().argument, "targets");

  for (std::uint64_t n : {20u, 40u}) {
    auto large = make_session(n);
    ASSERT_TRUE(large->add_gate("h", {0}, {}));
    ASSERT_TRUE(large->add_measurement("z", {{1.0, "Z", {0}}}));
    const auto refused = large->run_density({}, 1, nullptr);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, SessionError::Kind::Memory);
    EXPECT_EQ(refused.error().message.rfind(std::to_string(n) + " qubits need ", 0), 0u) << refused.error().message;
    EXPECT_NE(refused.error().message.find("for a density matrix of 4**" + std::to_string(n) + " entries"),
              std::string::npos)
        << refused.error().message;
    EXPECT_FALSE(large->density_matrix({}, 1, nullptr).has_value());
    EXPECT_FALSE(large->value_and_jacobian_density({}, 1, nullptr).has_value());
  }
}

}  // namespace
}  // namespace telm
