// What adjoint differentiation refuses, before it touches a state; the derivatives themselves are
// tested through the package against finite differences and shift rules (tests/telm).
#include "circuit/adjoint.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "circuit/builder.hpp"
#include "statevector/observables.hpp"
#include "statevector/pauli_sum.hpp"
#include "fake_operators.hpp"

namespace telm {
namespace {

Circuit build(std::unique_ptr<Operator> gate, std::unique_ptr<Observable> observable, std::vector<std::uint64_t> targets) {
  const SystemDescription system = *SystemDescription::from_qubits(2);
  CircuitBuilder builder(system, /*optimize=*/false);
  EXPECT_TRUE(builder.apply_operator(std::move(gate), std::vector<std::uint64_t>{0}));
  EXPECT_TRUE(builder.measure_expectation("m", std::move(observable), targets));
  return std::move(builder).build();
}

// The shift rule is exact only for rows whose matrices are trigonometric polynomials of degree at
// most 2 in the half angle: a row that is not fails here against central differences.
TEST(RowDerivative, EveryRowWithAnglesMatchesCentralDifferences) {
  for (const gates::GateRow& row : gates::kGateTable) {
    const std::uint64_t size = row.dim() * row.dim();
    for (std::size_t which = 0; which < row.n_angles; ++which) {
      std::vector<double> angles = {0.7, -1.9, 2.4, 0.3};
      angles.resize(row.n_angles);
      const std::vector<Complex> derivative = row_derivative(row, angles, which);
      const double step = 1e-5;
      std::vector<Complex> plus(size), minus(size);
      angles[which] += step;
      row.matrix(angles, plus);
      angles[which] -= 2 * step;
      row.matrix(angles, minus);
      for (std::uint64_t i = 0; i < size; ++i) {
        EXPECT_NEAR(derivative[i].re, (plus[i].re - minus[i].re) / (2 * step), 1e-9) << row.name() << " " << which;
        EXPECT_NEAR(derivative[i].im, (plus[i].im - minus[i].im) / (2 * step), 1e-9) << row.name() << " " << which;
      }
    }
  }
}

TEST(AdjointJacobian, RefusesAGateWithParametersButNoDerivativeRuleNamingIt) {
  const PauliTerm z{0, 0b10, 1.0};
  const Circuit circuit = build(std::make_unique<testing::FakeGate>(1, ParamSpec({0})),
                                std::make_unique<PauliSum>(2, std::span(&z, 1)), {0, 1});
  const Result<ValuesAndJacobian> result = adjoint_jacobian(circuit, std::vector<double>{0.5});
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("FakeGate"), std::string::npos) << result.error().message();
  EXPECT_NE(result.error().message().find("no derivative rule"), std::string::npos);
}

TEST(AdjointJacobian, RefusesMeasurementsOtherThanPauliSumsOnEveryQubit) {
  const Circuit circuit = build(std::make_unique<testing::FakeGate>(1), std::make_unique<PauliZ>(), {1});
  const Status status = check_differentiable(circuit);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message().find("measurement 'm'"), std::string::npos) << status.error().message();
}

}  // namespace
}  // namespace telm
