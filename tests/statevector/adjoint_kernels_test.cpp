// The backward step of adjoint differentiation against apply_gate and a plain inner product, for
// every target position (strides 1 and 2 take the shuffled lanes, wider ones plain lanes, two
// targets with a low stride the scalar loop) and every matrix shape the step tells apart; every
// instruction-set variant of its loops against the baseline, bit for bit.
#include "statevector/adjoint_kernels.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "statevector/gather_scatter.hpp"
#include "statevector/kernel_variant.hpp"

namespace telm {
namespace {

constexpr std::uint64_t kQubits = 6;

ComplexBuffer random_state(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  ComplexBuffer buffer = ComplexBuffer::zeros(std::uint64_t{1} << kQubits);
  for (std::uint64_t i = 0; i < buffer.len(); ++i) buffer.set(i, Complex{uniform(rng), uniform(rng)});
  return buffer;
}

// A random matrix with the zeros of `shape`: 0 dense complex, 1 real, 2 diagonal.
std::vector<Complex> random_matrix(std::mt19937_64& rng, std::uint64_t dim, int shape) {
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  std::vector<Complex> m(dim * dim);
  for (std::uint64_t r = 0; r < dim; ++r) {
    for (std::uint64_t c = 0; c < dim; ++c) {
      if (shape == 2 && r != c) continue;
      m[r * dim + c] = Complex{uniform(rng), shape == 1 ? 0.0 : uniform(rng)};
    }
  }
  return m;
}

// 2 Re <y| M |x> on the given sorted targets, through apply_gate on a copy of x.
double reference_derivative(const ComplexBuffer& x, const ComplexBuffer& y, std::span<const std::uint64_t> targets,
                            std::span<const Complex> m) {
  ComplexBuffer mx = x;
  const std::vector<std::uint64_t> dims(kQubits, 2);
  apply_gate(mx, dims, targets, m);
  double sum = 0.0;
  for (std::uint64_t i = 0; i < x.len(); ++i) sum += y.re()[i] * mx.re()[i] + y.im()[i] * mx.im()[i];
  return 2.0 * sum;
}

struct StepCase {
  std::vector<std::uint64_t> targets;
  int shape;
  std::size_t n_derivatives;
};

class AdjointStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(AdjointStepTest, MatchesApplyGateAndThePlainInnerProduct) {
  const StepCase& test = GetParam();
  std::mt19937_64 rng(17 + test.targets.front() * 7 + test.targets.size() + static_cast<std::uint64_t>(test.shape));
  const std::uint64_t dim = std::uint64_t{1} << test.targets.size();
  ComplexBuffer state = random_state(rng), adjoint = random_state(rng);
  const std::vector<Complex> inverse = random_matrix(rng, dim, test.shape);
  std::vector<Complex> derivatives;
  std::vector<double> expected;
  for (std::size_t a = 0; a < test.n_derivatives; ++a) {
    const std::vector<Complex> d = random_matrix(rng, dim, test.shape);
    derivatives.insert(derivatives.end(), d.begin(), d.end());
    expected.push_back(reference_derivative(state, adjoint, test.targets, d));
  }
  ComplexBuffer expected_state = state, expected_adjoint = adjoint;
  const std::vector<std::uint64_t> dims(kQubits, 2);
  apply_gate(expected_state, dims, test.targets, inverse);
  apply_gate(expected_adjoint, dims, test.targets, inverse);

  std::vector<double> out(test.n_derivatives);
  const StepGate gate{inverse, derivatives, out};
  adjoint_step(state, adjoint, kQubits, test.targets, std::span(&gate, 1));
  for (std::size_t a = 0; a < out.size(); ++a) EXPECT_NEAR(out[a], expected[a], 1e-12) << "derivative " << a;
  for (std::uint64_t i = 0; i < state.len(); ++i) {
    ASSERT_NEAR(state.re()[i], expected_state.re()[i], 1e-14) << i;
    ASSERT_NEAR(state.im()[i], expected_state.im()[i], 1e-14) << i;
    ASSERT_NEAR(adjoint.re()[i], expected_adjoint.re()[i], 1e-14) << i;
    ASSERT_NEAR(adjoint.im()[i], expected_adjoint.im()[i], 1e-14) << i;
  }
}

std::vector<StepCase> step_cases() {
  std::vector<StepCase> cases;
  for (int shape = 0; shape < 3; ++shape) {
    for (std::uint64_t q = 0; q < kQubits; ++q) cases.push_back({{q}, shape, 1 + q % 3});
    for (const auto& pair : {std::vector<std::uint64_t>{0, 5}, {4, 5}, {3, 4}, {0, 1}, {1, 3}}) {
      cases.push_back({pair, shape, shape == 0 ? kMaxStepDerivatives : 1});
    }
  }
  return cases;
}

// Several gates in one sweep give what one sweep per gate gives.
TEST(AdjointStep, GatesSharingASweepMatchOneSweepEach) {
  for (const std::vector<std::uint64_t>& targets : {std::vector<std::uint64_t>{5}, {2}, {1, 4}}) {
    std::mt19937_64 rng(99 + targets.front());
    const std::uint64_t dim = std::uint64_t{1} << targets.size();
    ComplexBuffer state = random_state(rng), adjoint = random_state(rng);
    ComplexBuffer state_each = state, adjoint_each = adjoint;
    std::vector<std::vector<Complex>> inverses, derivatives;
    for (std::size_t g = 0; g < kMaxStepGates; ++g) {
      inverses.push_back(random_matrix(rng, dim, static_cast<int>(g % 3)));
      std::vector<Complex> d = random_matrix(rng, dim, 0), e = random_matrix(rng, dim, 1);
      d.insert(d.end(), e.begin(), e.end());
      derivatives.push_back(d);
    }
    std::vector<std::vector<double>> together(kMaxStepGates, std::vector<double>(2)), each = together;
    std::vector<StepGate> step;
    for (std::size_t g = 0; g < kMaxStepGates; ++g) {
      step.push_back({inverses[g], derivatives[g], together[g]});
      const StepGate alone{inverses[g], derivatives[g], each[g]};
      adjoint_step(state_each, adjoint_each, kQubits, targets, std::span(&alone, 1));
    }
    adjoint_step(state, adjoint, kQubits, targets, step);
    for (std::size_t g = 0; g < kMaxStepGates; ++g) {
      EXPECT_NEAR(together[g][0], each[g][0], 1e-12);
      EXPECT_NEAR(together[g][1], each[g][1], 1e-12);
    }
    for (std::uint64_t i = 0; i < state.len(); ++i) {
      ASSERT_NEAR(state.re()[i], state_each.re()[i], 1e-13);
      ASSERT_NEAR(adjoint.im()[i], adjoint_each.im()[i], 1e-13);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryStride, AdjointStepTest, ::testing::ValuesIn(step_cases()));

// Every instruction-set variant of the step's loops gives the baseline's bits: derivatives,
// state and adjoint state, for every stride and shape above, with several gates in the sweep.
TEST(AdjointStep, EveryKernelVariantGivesTheBaselineBits) {
  const KernelVariant widest = runnable_kernel_variants().back();
  const auto sweep = [](KernelVariant variant, const StepCase& test, std::uint64_t seed) {
    force_kernel_variant(variant);
    std::mt19937_64 rng(seed);
    const std::uint64_t dim = std::uint64_t{1} << test.targets.size();
    ComplexBuffer state = random_state(rng), adjoint = random_state(rng);
    std::vector<std::vector<Complex>> inverses, derivatives;
    std::vector<std::vector<double>> out(3, std::vector<double>(test.n_derivatives));
    std::vector<StepGate> step;
    for (std::size_t g = 0; g < out.size(); ++g) {
      inverses.push_back(random_matrix(rng, dim, test.shape));
      derivatives.emplace_back();
      for (std::size_t a = 0; a < test.n_derivatives; ++a) {
        const std::vector<Complex> d = random_matrix(rng, dim, test.shape);
        derivatives.back().insert(derivatives.back().end(), d.begin(), d.end());
      }
    }
    for (std::size_t g = 0; g < out.size(); ++g) step.push_back({inverses[g], derivatives[g], out[g]});
    adjoint_step(state, adjoint, kQubits, test.targets, step);
    std::vector<double> bits;
    for (const auto& values : out) bits.insert(bits.end(), values.begin(), values.end());
    for (const ComplexBuffer* buffer : {&state, &adjoint}) {
      bits.insert(bits.end(), buffer->re(), buffer->re() + buffer->len());
      bits.insert(bits.end(), buffer->im(), buffer->im() + buffer->len());
    }
    return bits;
  };
  for (KernelVariant variant : runnable_kernel_variants()) {
    std::uint64_t seed = 7;
    for (const StepCase& test : step_cases()) {
      const std::vector<double> baseline = sweep(KernelVariant::Baseline, test, seed);
      const std::vector<double> wide = sweep(variant, test, seed++);
      ASSERT_EQ(wide.size(), baseline.size());
      EXPECT_EQ(std::memcmp(wide.data(), baseline.data(), wide.size() * sizeof(double)), 0)
          << kernel_variant_name(variant) << ", targets " << test.targets.front() << ".." << test.targets.back()
          << ", shape " << test.shape;
    }
  }
  force_kernel_variant(widest);
}

TEST(ApplyPauliTerms, SumsTermsSharingAFlipAndReturnsTheExpectationValue) {
  std::mt19937_64 rng(5);
  const ComplexBuffer in = random_state(rng);
  // X0 Y3 (flip 0b100100, one Y), Z1 Z2 and 0.5 Z5 (flip 0), -2 Y0 Y3 (same flip as the first).
  const PauliTerm terms[] = {{0b100100, 0b000100, 1.0}, {0, 0b011000, 1.0}, {0, 0b000001, 0.5}, {0b100100, 0b100100, -2.0}};
  ComplexBuffer out = ComplexBuffer::zeros(in.len());
  const double value = apply_pauli_terms(terms, in, out);

  ComplexBuffer expected = ComplexBuffer::zeros(in.len());
  for (const PauliTerm& term : terms) {
    const int y_letters = __builtin_popcountll(term.flip & term.sign) & 3;
    const Complex phase[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (std::uint64_t j = 0; j < in.len(); ++j) {
      const double sign = (__builtin_popcountll(j & term.sign) & 1) ? -term.coefficient : term.coefficient;
      const Complex a = in.get(j), p = phase[y_letters];
      const Complex e = expected.get(j ^ term.flip);
      expected.set(j ^ term.flip, Complex{e.re + sign * (p.re * a.re - p.im * a.im), e.im + sign * (p.re * a.im + p.im * a.re)});
    }
  }
  double expected_value = 0.0;
  for (std::uint64_t j = 0; j < in.len(); ++j) {
    EXPECT_NEAR(out.re()[j], expected.re()[j], 1e-14);
    EXPECT_NEAR(out.im()[j], expected.im()[j], 1e-14);
    expected_value += in.re()[j] * expected.re()[j] + in.im()[j] * expected.im()[j];
  }
  EXPECT_NEAR(value, expected_value, 1e-12);
}

}  // namespace
}  // namespace telm
