// What adjoint differentiation refuses, before it touches a state; the Jacobian of random
// circuits against central differences of plain runs, with the same bits on any number of threads
// and cache blocks small enough that every pass has many; labels taken in groups; interruption.
// The package's tests check every gate's derivative against shift rules (tests/telm).
#include "circuit/adjoint.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "circuit/builder.hpp"
#include "gates/catalogue_gates.hpp"
#include "statevector/observables.hpp"
#include "statevector/pauli_sum.hpp"
#include "statevector/statevector.hpp"
#include "statevector/unitary_gate.hpp"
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

TEST(AdjointJacobian, DifferentiatesAGateWithoutParametersOfAnyKindAsAFixedGate) {
  const PauliTerm z{0, 0b10, 1.0};
  const Circuit circuit =
      build(std::make_unique<testing::FakeGate>(1), std::make_unique<PauliSum>(2, std::span(&z, 1)), {0, 1});
  const Result<ValuesAndJacobian> result = adjoint_jacobian(circuit, std::vector<double>{0.5});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->values, std::vector<double>{1.0});
  EXPECT_EQ(result->jacobian, std::vector<double>{0.0});
}

using Targets = std::vector<std::uint64_t>;

// A Haar-ish random unitary of dimension `dim` (Gram-Schmidt on random complex columns).
ComplexMatrix random_unitary(std::mt19937_64& rng, std::uint64_t dim) {
  std::normal_distribution<double> normal;
  std::vector<std::vector<Complex>> columns(dim, std::vector<Complex>(dim));
  for (std::uint64_t c = 0; c < dim; ++c) {
    for (Complex& z : columns[c]) z = Complex{normal(rng), normal(rng)};
    for (std::uint64_t p = 0; p < c; ++p) {
      double re = 0.0, im = 0.0;  // <column p | column c>
      for (std::uint64_t r = 0; r < dim; ++r) {
        const Complex a = columns[p][r], b = columns[c][r];
        re += a.re * b.re + a.im * b.im;
        im += a.re * b.im - a.im * b.re;
      }
      for (std::uint64_t r = 0; r < dim; ++r) {
        const Complex a = columns[p][r];
        columns[c][r] = Complex{columns[c][r].re - (re * a.re - im * a.im), columns[c][r].im - (re * a.im + im * a.re)};
      }
    }
    double norm = 0.0;
    for (const Complex& z : columns[c]) norm += z.re * z.re + z.im * z.im;
    for (Complex& z : columns[c]) z = Complex{z.re / std::sqrt(norm), z.im / std::sqrt(norm)};
  }
  ComplexMatrix m = ComplexMatrix::zeros(dim);
  for (std::uint64_t r = 0; r < dim; ++r) {
    for (std::uint64_t c = 0; c < dim; ++c) m.set(r, c, columns[c][r]);
  }
  return m;
}

// Parameter 0 always holds 1.0, so a term on it is a constant (as the package binds constants).
constexpr std::uint64_t kParams = 6;

std::unique_ptr<Operator> random_gate(std::mt19937_64& rng) {
  const std::uint64_t p = 1 + rng() % (kParams - 1), q = 1 + rng() % (kParams - 1);
  switch (rng() % 14) {
    case 0: return std::make_unique<Hadamard>();
    case 1: return std::make_unique<RxGate>(p);
    case 2: return std::make_unique<RyGate>(p);
    case 3: return std::make_unique<RzGate>(p);
    case 4: return std::make_unique<RzzGate>(q);
    case 5: return std::make_unique<Cnot>();
    case 6: return std::make_unique<SwapGate>();
    case 7: return std::make_unique<FixedGate>(gates::gate_named("ccx"));
    case 8: return std::make_unique<FixedGate>(gates::gate_named("cswap"));
    case 9: return std::make_unique<UnitaryGate>(random_unitary(rng, std::uint64_t{2} << (rng() % 3)));
    case 10: {
      const std::vector<std::vector<AngleTerm>> angles = {{{p, 1.0}}};
      return std::make_unique<CatalogueGate>(gates::gate_named("crx"), angles);
    }
    case 11: {
      const std::vector<std::vector<AngleTerm>> angles = {{{p, 1.0}}, {{q, -2.0}}};
      return std::make_unique<CatalogueGate>(gates::gate_named("cu"), angles);
    }
    default: {
      // 0.5 p - q + 0.1 and friends; parameters shared with other gates.
      const std::vector<std::vector<AngleTerm>> angles = {
          {{p, 0.5}, {q, -1.0}, {0, 0.1}}, {{q, 1.0}}, {{p, 2.0}, {0, -0.3}}};
      return std::make_unique<CatalogueGate>(gates::gate_named("u3"), angles);
    }
  }
}

// Random gates on random wires, Pauli sums on every qubit measured at random places (each label
// joins the backward sweep at its own place) and at the end, a few gates after the last one.
Circuit random_circuit(std::mt19937_64& rng, std::uint64_t n, int n_gates) {
  CircuitBuilder builder(SystemDescription::from_qubits(n).value(), /*optimize=*/false);
  Targets every_qubit(n);
  for (std::uint64_t q = 0; q < n; ++q) every_qubit[q] = q;
  int measured = 0;
  const std::uint64_t all = (std::uint64_t{1} << n) - 1;
  const auto measure = [&] {
    const std::vector<PauliTerm> terms = {{0, rng() & all, 0.75}, {rng() & all, 0, -0.5}, {rng() & all, rng() & all, 0.25}};
    EXPECT_TRUE(builder.measure_expectation("m" + std::to_string(measured++), std::make_unique<PauliSum>(n, terms),
                                            every_qubit));
  };
  for (int g = 0; g < n_gates; ++g) {
    if (g > 0 && rng() % 12 == 0) measure();
    std::unique_ptr<Operator> gate = random_gate(rng);
    if (gate->n_targets() > n) continue;
    Targets wires = every_qubit;
    std::shuffle(wires.begin(), wires.end(), rng);
    wires.resize(gate->n_targets());
    EXPECT_TRUE(builder.apply_operator(std::move(gate), wires));
  }
  measure();
  measure();
  for (int g = 0; g < 3; ++g) EXPECT_TRUE(builder.apply_operator(std::make_unique<RxGate>(1), Targets{g % n}));
  return std::move(builder).build();
}

std::vector<double> random_parameters(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> angle(-2.0, 2.0);
  std::vector<double> p(kParams);
  for (double& x : p) x = angle(rng);
  p[0] = 1.0;
  return p;
}

std::vector<double> plain_values(const Circuit& circuit, std::span<const double> parameters, std::size_t n_labels) {
  StateVector state(circuit.system());
  const Result<CircuitResults> results = run_program(lower(circuit), state, parameters);
  EXPECT_TRUE(results);
  std::vector<double> values;
  for (std::size_t m = 0; m < n_labels; ++m) values.push_back(results->at("m" + std::to_string(m)));
  return values;
}

BlockedProgram arranged(const Circuit& circuit, unsigned fusion_width) {
  BlockingOptions options;
  options.fusion_width = fusion_width;
  options.cache_block_bits = 5;
  options.min_low_bits = 2;
  return arrange_for_blocks(lower(circuit), options).value();
}

// Blocks of 2^5 amplitudes of which 2 low bits stay in place: a 16-qubit state has 2048 blocks
// per pass and gates on high qubits are gathered.
AdjointOptions tiny_blocks(unsigned threads) {
  AdjointOptions options;
  options.threads = threads;
  options.blocking.cache_block_bits = 5;
  options.blocking.min_low_bits = 2;
  return options;
}

class RandomCircuits : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(RandomCircuits, MatchCentralDifferencesWithTheSameBitsOnAnyNumberOfThreads) {
  const std::uint64_t n = GetParam();
  std::mt19937_64 rng(n * 7919);
  const Circuit circuit = random_circuit(rng, n, n <= 10 ? 60 : 40);
  const std::vector<double> p = random_parameters(rng);
  const BlockedProgram blocked = arranged(circuit, 2);
  const Result<ValuesAndJacobian> one = adjoint_jacobian(blocked, p, tiny_blocks(1));
  ASSERT_TRUE(one) << one.error().message();
  const std::size_t k = one->labels.size();
  ASSERT_GE(k, 2u);
  EXPECT_EQ(one->jacobian.size(), k * kParams);

  for (const unsigned threads : {2u, 3u, 7u}) {
    const Result<ValuesAndJacobian> many = adjoint_jacobian(blocked, p, tiny_blocks(threads));
    ASSERT_TRUE(many);
    EXPECT_EQ(0, std::memcmp(many->jacobian.data(), one->jacobian.data(), one->jacobian.size() * sizeof(double)))
        << threads << " threads";
    EXPECT_EQ(0, std::memcmp(many->values.data(), one->values.data(), k * sizeof(double))) << threads << " threads";
  }

  // The values are the forward run's.
  ComplexBuffer state = ComplexBuffer::zeros(std::uint64_t{1} << n);
  state.set(0, Complex{1.0, 0.0});
  EXPECT_EQ(run_blocked(blocked, state, p, 1, nullptr).value(), one->values);

  // Cache blocks of the default size and no fused forward run change only rounding.
  const Result<ValuesAndJacobian> plain = adjoint_jacobian(circuit, p);
  ASSERT_TRUE(plain);
  for (std::size_t i = 0; i < one->jacobian.size(); ++i) EXPECT_NEAR(plain->jacobian[i], one->jacobian[i], 1e-12) << i;

  const double h = 1e-6;
  for (std::size_t i = 1; i < kParams; ++i) {
    std::vector<double> plus = p, minus = p;
    plus[i] += h;
    minus[i] -= h;
    const std::vector<double> up = plain_values(circuit, plus, k), down = plain_values(circuit, minus, k);
    for (std::size_t m = 0; m < k; ++m) {
      EXPECT_NEAR(one->jacobian[m * kParams + i], (up[m] - down[m]) / (2 * h), 1e-7) << "label " << m << " parameter " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Qubits, RandomCircuits, ::testing::Values(4, 7, 10, 16));

// When the states of every label do not fit, labels are taken in groups, each sweep starting from
// a saved copy of the final state: the same Jacobian within rounding, for every group size.
TEST(AdjointJacobian, LabelsInGroupsGiveTheJacobianOfOneSweep) {
  std::mt19937_64 rng(11);
  const Circuit circuit = random_circuit(rng, 9, 80);
  const std::vector<double> p = random_parameters(rng);
  const BlockedProgram blocked = arranged(circuit, 1);
  const Result<ValuesAndJacobian> together = adjoint_jacobian(blocked, p, tiny_blocks(2));
  ASSERT_TRUE(together);
  ASSERT_GE(together->labels.size(), 4u);
  for (const std::uint64_t states : {3u, 4u, 5u}) {
    AdjointOptions options = tiny_blocks(2);
    options.max_states = states;
    const Result<ValuesAndJacobian> grouped = adjoint_jacobian(blocked, p, options);
    ASSERT_TRUE(grouped);
    EXPECT_EQ(grouped->values, together->values);
    for (std::size_t i = 0; i < together->jacobian.size(); ++i) {
      EXPECT_NEAR(grouped->jacobian[i], together->jacobian[i], 1e-12) << states << " states, entry " << i;
    }
  }
}

TEST(AdjointJacobian, AStopRequestedEndsTheCallAsInterrupted) {
  std::mt19937_64 rng(5);
  const Circuit circuit = random_circuit(rng, 10, 60);
  const std::vector<double> p = random_parameters(rng);
  const BlockedProgram blocked = arranged(circuit, 1);
  // Stopped before the start, and by the poll part-way through (after the forward run's polls).
  for (const int polls_before_stop : {0, 20}) {
    Cancellation cancel;
    cancel.poll_every_ns = 0;
    int polls = 0;
    cancel.poll = [&] { return ++polls > polls_before_stop; };
    if (polls_before_stop == 0) cancel.stop = true;
    const Result<ValuesAndJacobian> result = adjoint_jacobian(blocked, p, tiny_blocks(2), &cancel);
    ASSERT_FALSE(result) << polls_before_stop;
    EXPECT_EQ(result.error(), TelmError(errors::Interrupted{})) << result.error().message();
  }
}

}  // namespace
}  // namespace telm
