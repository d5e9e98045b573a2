// A lowered program run on a chain of qubits: the state vector's results and state while no bond
// is truncated, the gate-by-gate chain's bits when one is, and refusals before any step runs.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "circuit/builder.hpp"
#include "circuit/mps_run.hpp"
#include "circuit/program.hpp"
#include "gates/catalogue_gates.hpp"
#include "mps/qubit_gates.hpp"
#include "mps/readout.hpp"
#include "statevector/observables.hpp"
#include "statevector/pauli_sum.hpp"
#include "statevector/statevector.hpp"
#include "statevector/unitary_gate.hpp"

namespace telm {
namespace {

using Targets = std::vector<std::uint64_t>;

// Builds the all-zero chain of n two-level sites whose bonds may grow to chi_max, passing the
// remaining settings of 1e-14, kAlwaysExact and 10 unchanged to every test. `.value()` assumes
// construction succeeds.
Mps zero_chain(std::uint64_t n, std::uint64_t chi_max) {
  return Mps::zero_state(std::vector<std::uint64_t>(n, 2), MpsConfig{chi_max, 1e-14, MpsConfig::kAlwaysExact, 10})
      .value();
}

// A random unitary on k qubits: Gram-Schmidt on random complex columns.
ComplexMatrix random_unitary(std::mt19937_64& rng, std::uint64_t k) {
  // The matrix is 2^k square: k = 1 gives 2 and k = 2 gives 4.
  const std::uint64_t dim = std::uint64_t{1} << k;
  std::normal_distribution<double> normal;
  std::vector<std::vector<std::complex<double>>> columns(dim, std::vector<std::complex<double>>(dim));
  for (std::uint64_t c = 0; c < dim; ++c) {
    // Each column starts as independent complex normal samples, so the columns are linearly
    // independent with probability one.
    for (auto& z : columns[c]) z = {normal(rng), normal(rng)};
    // Classical Gram-Schmidt: earlier columns are already unit length, so `dot` is the projection
    // onto column p, and subtracting it leaves column c orthogonal to all of them.
    for (std::uint64_t p = 0; p < c; ++p) {
      std::complex<double> dot = 0.0;
      for (std::uint64_t r = 0; r < dim; ++r) dot += std::conj(columns[p][r]) * columns[c][r];
      for (std::uint64_t r = 0; r < dim; ++r) columns[c][r] -= dot * columns[p][r];
    }
    // Dividing by the column's length makes it unit length, which the later columns' projections
    // rely on.
    double norm = 0.0;
    for (const auto& z : columns[c]) norm += std::norm(z);
    for (auto& z : columns[c]) z /= std::sqrt(norm);
  }
  ComplexMatrix u = ComplexMatrix::zeros(dim);
  for (std::uint64_t r = 0; r < dim; ++r) {
    // Column c of `u` is `columns[c]`, so `u` has orthonormal columns and is unitary.
    for (std::uint64_t c = 0; c < dim; ++c) u.set(r, c, Complex{columns[c][r].real(), columns[c][r].imag()});
  }
  return u;
}

// Gates on one or two qubits (neighbours or far apart, in either order), fixed, single-angle,
// affine and user unitaries, with Pauli sums measured in between and at the end.
Circuit random_circuit(std::mt19937_64& rng, std::uint64_t n, int n_gates, std::uint64_t n_params, bool optimize) {
  // With `optimize` set, the builder may merge or cancel gates, so the circuit can hold fewer
  // instructions than requested.
  CircuitBuilder builder(SystemDescription::from_qubits(n).value(), optimize);
  Targets every_qubit(n);
  for (std::uint64_t q = 0; q < n; ++q) every_qubit[q] = q;
  // This is a mask of n ones; for n = 3 it is 0b111, so each random string stays within the
  // system's qubits.
  const std::uint64_t all = (std::uint64_t{1} << n) - 1;
  int measured = 0;
  // The four terms are a string from the first mask only, one from the second only, one from both,
  // and a constant 0.125 term with neither mask set.
  const auto measure = [&] {
    const std::vector<PauliTerm> terms = {
        {0, rng() & all, 0.75}, {rng() & all, 0, -0.5}, {rng() & all, rng() & all, 0.25}, {0, 0, 0.125}};
    // Labels run m0, m1, ... in measurement order, which the state-vector comparison relies on to
    // pair each MPS value with its label.
    ASSERT_TRUE(builder.measure_expectation("m" + std::to_string(measured++), std::make_unique<PauliSum>(n, terms),
                                            every_qubit));
  };
  for (int g = 0; g < n_gates; ++g) {
    // About one gate in twelve is preceded by a measurement, so measurements also land
    // mid-circuit.
    if (rng() % 12 == 0) measure();
    const std::uint64_t p = rng() % n_params;
    std::unique_ptr<Operator> gate;
    // Residues 8 and 9 both fall to the default, so a fifth of gates are random unitaries on one
    // or two qubits.
    switch (rng() % 10) {
      case 0: gate = std::make_unique<Hadamard>(); break;
      case 1: gate = std::make_unique<RxGate>(p); break;
      case 2: gate = std::make_unique<RyGate>(p); break;
      case 3: gate = std::make_unique<RzGate>(p); break;
      case 4: gate = std::make_unique<Cnot>(); break;
      case 5: gate = std::make_unique<RzzGate>(p); break;
      case 6: gate = std::make_unique<FixedGate>(gates::gate_named("iswap")); break;
      case 7: {
        // `cu3` takes three angles, each an affine sum of parameters; for example, with p = 3 and
        // 4 parameters the first angle is 0.5·p[3] − 1.25·p[0], since indices wrap modulo
        // n_params.
        const std::vector<std::vector<AngleTerm>> angles = {
            {{p, 0.5}, {(p + 1) % n_params, -1.25}}, {{p, 1.0}}, {{(p + 2) % n_params, 2.0}}};
        gate = std::make_unique<CatalogueGate>(gates::gate_named("cu3"), angles);
        break;
      }
      default: gate = std::make_unique<UnitaryGate>(random_unitary(rng, 1 + rng() % 2)); break;
    }
    // Shuffling every qubit and keeping the first n_targets gives distinct targets in random
    // order, near or far apart. This needs n ≥ 2 for two-qubit gates.
    Targets wires = every_qubit;
    std::shuffle(wires.begin(), wires.end(), rng);
    wires.resize(gate->n_targets());
    EXPECT_TRUE(builder.apply_operator(std::move(gate), wires));
  }
  // A final measurement always follows, so every circuit yields at least one value.
  measure();
  return std::move(builder).build();
}

std::vector<double> random_parameters(std::mt19937_64& rng, std::uint64_t n_params) {
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  std::vector<double> parameters(n_params);
  for (double& p : parameters) p = angle(rng);
  return parameters;
}

struct RandomCase {
  std::uint64_t n_qubits;
  int n_gates;
  bool optimize;
};

class AgainstStateVector : public ::testing::TestWithParam<RandomCase> {};

TEST_P(AgainstStateVector, SameValuesAndStateWhileNothingIsTruncated) {
  const RandomCase c = GetParam();
  // The seed depends on the case, so each instantiation is reproducible and distinct. For example,
  // {3, 30, true} gives 21 + 30 + 1 = 52.
  std::mt19937_64 rng(7 * c.n_qubits + c.n_gates + c.optimize);
  for (int trial = 0; trial < 6; ++trial) {
    const Circuit circuit = random_circuit(rng, c.n_qubits, c.n_gates, 4, c.optimize);
    const Program program = lower(circuit);
    const std::vector<double> parameters = random_parameters(rng, 4);
    StateVector state(circuit.system());
    const Result<CircuitResults> expected = run_program(program, state, parameters);
    ASSERT_TRUE(expected) << expected.error().message();
    // A bond cap of 2^n is above the largest Schmidt rank an n-qubit state can have
    // (2^floor(n/2)), so no bond is ever truncated.
    Mps mps = zero_chain(c.n_qubits, std::uint64_t{1} << c.n_qubits);
    const Result<std::vector<double>> actual = run_on_mps(program, mps, parameters);
    ASSERT_TRUE(actual) << actual.error().message();
    // The MPS returns values in measurement order, while the state vector keys them by label.
    ASSERT_EQ(actual->size(), expected->size());
    for (std::size_t m = 0; m < actual->size(); ++m) {
      EXPECT_NEAR((*actual)[m], expected->at("m" + std::to_string(m)), 1e-10) << "measurement " << m;
    }
    EXPECT_LT(mps.discarded_weight(), 1e-24);
    std::vector<std::complex<double>> amplitudes(state.amplitudes().len()), scratch(amplitudes.size());
    write_statevector(mps, amplitudes.data(), scratch.data());
    for (std::size_t i = 0; i < amplitudes.size(); ++i) {
      // The 1e-10 match on each amplitude also fixes the global phase, so the chain must apply the
      // same matrices, not merely phase-equivalent ones.
      ASSERT_NEAR(amplitudes[i].real(), state.amplitudes().re()[i], 1e-10) << "amplitude " << i;
      ASSERT_NEAR(amplitudes[i].imag(), state.amplitudes().im()[i], 1e-10) << "amplitude " << i;
    }
  }
}

// The cases cover both optimizer settings and two to seven qubits.
INSTANTIATE_TEST_SUITE_P(RandomCircuits, AgainstStateVector,
                         ::testing::Values(RandomCase{2, 20, false}, RandomCase{3, 30, true}, RandomCase{5, 80, false},
                                           RandomCase{6, 120, true}, RandomCase{7, 150, false}));

// A truncating chain gives what applying each gate to it by hand gives, bit for bit: truncation
// happens in the same places, and each measurement reads the normalised chain where it stands.
TEST(MpsRun, TruncatesAsTheGatesAppliedOneByOne) {
  std::mt19937_64 rng(11);
  const std::uint64_t n = 7;
  // With optimize off, each requested gate stays one instruction.
  const Circuit circuit = random_circuit(rng, n, 150, 4, /*optimize=*/false);
  const Program program = lower(circuit);
  const std::vector<double> parameters = random_parameters(rng, 4);

  // A bond cap of 2 on seven qubits forces truncation; the check further down requires more than
  // 1e-3 discarded.
  Mps run = zero_chain(n, 2);
  const Result<std::vector<double>> values = run_on_mps(program, run, parameters);
  ASSERT_TRUE(values) << values.error().message();

  // By hand: each gate's matrix applied in circuit order, each sum's strings read in between.
  Mps by_hand = zero_chain(n, 2);
  std::vector<double> expected;
  for (const CircuitInstruction& instruction : circuit.instructions()) {
    if (const MeasureExpectation* measure = instruction.as_measure()) {
      double total = 0.0;
      // The cast holds because random_circuit only ever measures PauliSum observables.
      for (const PauliTerm& term : static_cast<const PauliSum&>(*measure->observable).terms()) {
        std::vector<PauliFactor> factors;
        for (std::uint64_t q = 0; q < n; ++q) {
          // Qubit 0 is the most significant bit: for n = 7 it is 64, and qubit 6 is 1.
          const std::uint64_t bit = std::uint64_t{1} << (n - 1 - q);
          const bool flip = term.flip & bit, sign = term.sign & bit;
          // Flip and sign together give Y, flip alone gives X, and sign alone gives Z. A term with
          // neither gives no factors, so the constant term reads the identity.
          if (flip || sign) factors.push_back({q, flip && sign ? PauliLetter::Y : flip ? PauliLetter::X : PauliLetter::Z});
        }
        // Terms are added in list order, since the exact bitwise comparisons below depend on
        // floating-point summation order.
        total = total + term.coefficient * pauli_expectation(by_hand, factors).real();
      }
      expected.push_back(total);
      continue;
    }
    const ApplyOperator& apply = *instruction.as_apply();
    std::vector<double> local;
    // Local angles are gathered in the order of the operator's own parameter indices, which is how
    // its matrix expects them.
    for (std::uint64_t index : apply.op->param_spec().indices()) local.push_back(parameters[index]);
    const ComplexMatrix matrix = apply.op->matrix(circuit.system(), apply.targets, local).value();
    std::vector<std::complex<double>> entries;
    // This converts each package `Complex` into a std::complex entry for apply_qubit_gate, keeping
    // the matrix's entry order.
    for (const Complex& z : matrix.data) entries.emplace_back(z.re, z.im);
    ASSERT_TRUE(apply_qubit_gate(by_hand, apply.targets, entries));
  }
  EXPECT_GT(run.discarded_weight(), 1e-3);
  // Exact equality: the run must truncate at the same places with the same arithmetic as the
  // gate-by-gate chain.
  EXPECT_EQ(run.discarded_weight(), by_hand.discarded_weight());
  // Bond dimensions never exceed the cap of 2 at any cut.
  for (std::uint64_t site = 0; site + 1 < n; ++site) EXPECT_LE(run.tensor(site).right_dim, 2u);
  std::vector<std::complex<double>> a(std::size_t{1} << n), b(a.size()), scratch(a.size());
  write_statevector(run, a.data(), scratch.data());
  write_statevector(by_hand, b.data(), scratch.data());
  // Amplitudes must match bit for bit, not just within a tolerance.
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
  // Values of the normalised chain: the constant term 0.125 * I of each sum counts in full.
  ASSERT_EQ(values->size(), expected.size());
  // Each measured value must also match exactly, because both read the same normalised chain with
  // the same term order.
  for (std::size_t m = 0; m < expected.size(); ++m) EXPECT_EQ((*values)[m], expected[m]) << m;
}

// What each refusal says, and that the chain is left untouched.
struct Refusal {
  // This is the gtest name suffix for the instantiation.
  const char* name;
  // Adds the step that makes the program unrunnable on an MPS, after the leading Hadamard.
  std::function<void(CircuitBuilder&)> build;
  // This is the exact NotImplemented detail text expected.
  std::string message;
};

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, BeforeAnyStepIsApplied) {
  const Refusal& refusal = GetParam();
  // The leading Hadamard would change the zero amplitude to 1/√2 if any step ran, which is what
  // the final check detects.
  CircuitBuilder builder(SystemDescription::from_qubits(4).value(), /*optimize=*/false);
  ASSERT_TRUE(builder.apply_operator(std::make_unique<Hadamard>(), Targets{0}));
  refusal.build(builder);
  const Circuit circuit = std::move(builder).build();
  const Program program = lower(circuit);
  // The static check must fail on its own, without any chain or parameters.
  const Status checked = check_runs_on_mps(program);
  ASSERT_FALSE(checked);
  Mps mps = zero_chain(4, 8);
  const Result<std::vector<double>> run = run_on_mps(program, mps, std::vector<double>{0.5});
  ASSERT_FALSE(run);
  // Running must refuse with the very error the check reports.
  EXPECT_EQ(run.error(), checked.error());
  // `as<>` yields null when the error is not NotImplemented, which the next assertion reports with
  // the message.
  const auto* detail = run.error().as<errors::NotImplemented>();
  ASSERT_NE(detail, nullptr) << run.error().message();
  EXPECT_EQ(detail->detail, refusal.message);
  // An untouched chain still has amplitude exactly 1 on all-zero bits.
  EXPECT_EQ(std::abs(amplitude(mps, std::vector<std::uint8_t>(4, 0)) - 1.0), 0.0) << "the Hadamard ran";
}

INSTANTIATE_TEST_SUITE_P(
    Steps, Refused,
    ::testing::Values(
        Refusal{"ThreeQubitCatalogueGate",
                [](CircuitBuilder& b) {
                  // Targets are deliberately out of order and non-adjacent; the refusal is about
                  // the qubit count alone.
                  ASSERT_TRUE(b.apply_operator(std::make_unique<FixedGate>(gates::gate_named("ccx")), Targets{3, 0, 1}));
                },
                "gate 'ccx' acts on 3 qubits; an MPS applies gates on one or two qubits (decompose it first)"},
        Refusal{"ThreeQubitUnitary",
                [](CircuitBuilder& b) {
                  std::mt19937_64 rng(3);
                  ASSERT_TRUE(b.apply_operator(std::make_unique<UnitaryGate>(random_unitary(rng, 3)), Targets{1, 2, 3}));
                },
                "a unitary on 3 qubits cannot run on an MPS (1 or 2 qubits)"},
        Refusal{"FourQubitUnitaryAfterAMeasurement",
                [](CircuitBuilder& b) {
                  // A valid measurement comes first, so the refusal must come from checking the
                  // whole program up front rather than stopping at the first measurement.
                  ASSERT_TRUE(b.measure_expectation("z", std::make_unique<PauliSum>(4, std::vector<PauliTerm>{{0, 8, 1.0}}),
                                                    Targets{0, 1, 2, 3}));
                  std::mt19937_64 rng(4);
                  ASSERT_TRUE(b.apply_operator(std::make_unique<UnitaryGate>(random_unitary(rng, 4)), Targets{0, 1, 2, 3}));
                },
                "a unitary on 4 qubits cannot run on an MPS (1 or 2 qubits)"},
        Refusal{"ObservableOtherThanAPauliSum",
                [](CircuitBuilder& b) { ASSERT_TRUE(b.measure_expectation("x2", std::make_unique<PauliX>(), Targets{2})); },
                "measurement 'x2' is not a Pauli sum on every qubit; an MPS measures Pauli sums only"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(MpsRun, RefusesAStepKindItDoesNotKnowByName) {
  Program program(SystemDescription::from_qubits(2).value());
  ProgramStep step;
  // Kind 9 is a value outside the named kinds, which must be refused by its number.
  step.kind = static_cast<ProgramStep::Kind>(9);
  program.steps.push_back(step);
  // `needed_through` gets one entry to go with the one step.
  program.needed_through.push_back(0);
  const Status checked = check_runs_on_mps(program);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "not yet implemented: a step of kind 9 cannot run on an MPS");
  Mps mps = zero_chain(2, 4);
  // The run refuses with the same error, before touching the chain.
  EXPECT_EQ(run_on_mps(program, mps, {}).error(), checked.error());
}

TEST(MpsRun, ParametersAndShapeAreCheckedBeforeAnyStep) {
  CircuitBuilder builder(SystemDescription::from_qubits(3).value(), /*optimize=*/false);
  ASSERT_TRUE(builder.apply_operator(std::make_unique<Hadamard>(), Targets{0}));
  ASSERT_TRUE(builder.apply_operator(std::make_unique<RxGate>(0), Targets{1}));
  // `RzzGate(3)` reads parameter index 3, so a two-element vector is out of range with index 3 and
  // length 2.
  ASSERT_TRUE(builder.apply_operator(std::make_unique<RzzGate>(3), Targets{0, 2}));
  const Circuit circuit = std::move(builder).build();
  const Program program = lower(circuit);

  Mps mps = zero_chain(3, 8);
  const Result<std::vector<double>> short_vector = run_on_mps(program, mps, std::vector<double>{0.1, 0.2});
  ASSERT_FALSE(short_vector);
  EXPECT_EQ(short_vector.error(), TelmError(errors::ParameterIndexOutOfRange{.index = 3, .length = 2}));
  // The failed run left the chain in its starting state.
  EXPECT_EQ(std::abs(amplitude(mps, std::vector<std::uint8_t>(3, 0)) - 1.0), 0.0);

  Mps longer = zero_chain(4, 8);
  // Four parameters satisfy index 3, so only the site-count mismatch can cause this refusal.
  const Result<std::vector<double>> mismatch = run_on_mps(program, longer, std::vector<double>{0.1, 0.2, 0.3, 0.4});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "not yet implemented: a chain of 4 sites for a program on 3 qubits");
}

TEST(MpsRun, AnInterruptionStopsBetweenSteps) {
  CircuitBuilder builder(SystemDescription::from_qubits(3).value(), /*optimize=*/false);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(builder.apply_operator(std::make_unique<Cnot>(), Targets{0, 2}));
  const Circuit circuit = std::move(builder).build();
  const Program program = lower(circuit);
  int asked = 0;
  Cancellation after_three;
  // A zero interval makes the run consult `poll` at every check rather than by elapsed time.
  after_three.poll_every_ns = 0;
  // `poll` returns false for its first three calls and true on the fourth.
  after_three.poll = [&asked] { return ++asked > 3; };
  Mps mps = zero_chain(3, 8);
  const Result<std::vector<double>> run = run_on_mps(program, mps, {}, &after_three);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), TelmError(errors::Interrupted{}));
  // Four polls means the run checks before steps, and stopped at the first true answer without
  // polling again.
  EXPECT_EQ(asked, 4);
}

}  // namespace
}  // namespace telm
