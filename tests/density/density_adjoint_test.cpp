// Derivatives of noisy circuits' values on the density matrix: against central differences of
// the density-matrix run, whatever the checkpoint room, with the same bits on any thread count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "density/density_adjoint.hpp"
#include "density/density_readout.hpp"
#include "density/density_run.hpp"
#include "noisy_circuit.hpp"

namespace telm {
namespace {

using namespace density_test;

// Starts rho in the ground state, 4**n entries (16 for n = 2), and runs the doubled program on one
// thread. A failed run records a test failure and returns an empty vector instead of aborting the
// test.
std::vector<double> values_at(const DensityProgram& doubled, std::uint64_t n, std::span<const double> params) {
  ComplexBuffer rho = ComplexBuffer::uninitialized(std::uint64_t{1} << (2 * n));
  set_ground_state(rho, 1, nullptr);
  const Result<std::vector<double>> values = run_density(doubled, rho, params, 1, nullptr);
  EXPECT_TRUE(values.has_value());
  return values ? *values : std::vector<double>{};
}

TEST(DensityJacobian, MatchesCentralDifferencesForAnyCheckpointRoom) {
  for (std::uint64_t n : {2u, 3u, 4u}) {
    for (std::uint64_t seed : {1u, 2u}) {
      // The seed 40 + 10 * n + seed gives each (n, seed) pair its own circuit: n = 3 with seed 2
      // gives 72.
      NoisyCircuit circuit = random_circuit(n, 40 + 10 * n + seed, true);
      // The parameters are copied before the circuit is moved into build(), which takes it as an
      // rvalue.
      const std::vector<double> params = circuit.ref.params;
      const Circuit built = std::move(circuit).build();
      const Program program = lower(built);
      // Only the finite-difference reference runs the doubled program. density_jacobian below is
      // given the plain lowered program.
      const Result<DensityProgram> doubled = double_program(program, BlockingOptions{.fusion_width = 2});
      ASSERT_TRUE(doubled.has_value());
      const std::vector<double> values = values_at(*doubled, n, params);
      const std::size_t k = values.size(), p = params.size();
      // Central differences: the error of a step h is about h**2 f''' / 6, far below 1e-8.
      const double h = 1e-5;
      std::vector<double> expected(k * p);
      for (std::size_t i = 0; i < p; ++i) {
        std::vector<double> up = params, down = params;
        up[i] += h;
        down[i] -= h;
        const std::vector<double> plus = values_at(*doubled, n, up), minus = values_at(*doubled, n, down);
        // expected is row-major with k rows and p columns. With p = 12, the derivative of value 1
        // in parameter 3 sits at 1 * 12 + 3 = 15.
        for (std::size_t row = 0; row < k; ++row) expected[row * p + i] = (plus[row] - minus[row]) / (2 * h);
      }
      // Checkpoints for every channel or a few; observables carried back alone, in pairs or all at once.
      for (const auto& [room, carried] : {std::pair{1u, 1u}, std::pair{2u, 2u}, std::pair{64u, 64u}, std::pair{64u, 1u}}) {
        SCOPED_TRACE("n = " + std::to_string(n) + ", seed " + std::to_string(seed) + ", room " + std::to_string(room) +
                     ", carried " + std::to_string(carried));
        // The third argument is the thread count, as the thread test varies it. room and carried
        // vary the checkpoint room and how many observables are carried back together.
        const Result<DensityJacobian> got = density_jacobian(program, params, 2, room, carried, nullptr);
        ASSERT_TRUE(got.has_value()) << got.error().message();
        ASSERT_EQ(got->values.size(), k);
        // The values must agree to 1e-12. The Jacobian only has to agree to 1e-8, because the
        // differences carry their own step error.
        for (std::size_t row = 0; row < k; ++row) EXPECT_NEAR(got->values[row], values[row], 1e-12);
        for (std::size_t e = 0; e < k * p; ++e) EXPECT_NEAR(got->jacobian[e], expected[e], 1e-8) << "entry " << e;
      }
    }
  }
}

TEST(DensityJacobian, TheBitsDoNotDependOnTheThreadCount) {
  // 8 qubits: 4**8 entries, several pieces for the threads to share.
  NoisyCircuit circuit = random_circuit(8, 77, true);
  const std::vector<double> params = circuit.ref.params;
  const Circuit built = std::move(circuit).build();
  const Program program = lower(built);
  // One thread is the baseline. EXPECT_EQ on the vectors below compares doubles exactly, with no
  // tolerance.
  const Result<DensityJacobian> one = density_jacobian(program, params, 1, 2, 3, nullptr);
  ASSERT_TRUE(one.has_value());
  for (unsigned threads : {2u, 3u}) {
    const Result<DensityJacobian> other = density_jacobian(program, params, threads, 2, 3, nullptr);
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->values, one->values) << threads << " threads";
    EXPECT_EQ(other->jacobian, one->jacobian) << threads << " threads";
  }
}

TEST(DensityJacobian, RefusesAShortParameterVector) {
  NoisyCircuit circuit(1);
  circuit.ref.params = {0.1, 0.2, 0.3};
  circuit.gate("ry", {0}, 2);
  const Circuit built = std::move(circuit).build();
  const double two[] = {0.1, 0.2};
  // ry reads params[2] (first_param 2), but only two values are passed, so index 2 must be refused
  // as ParameterIndexOutOfRange.
  const Result<DensityJacobian> got = density_jacobian(lower(built), two, 1, 4, 4, nullptr);
  ASSERT_FALSE(got.has_value());
  EXPECT_NE(got.error().as<errors::ParameterIndexOutOfRange>(), nullptr);
}

}  // namespace
}  // namespace telm
