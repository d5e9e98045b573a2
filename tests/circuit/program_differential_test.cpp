// A lowered program must give what the executor gives on a state vector: the same results bit
// for bit, the same error, and the same state left behind by a run that fails half-way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <memory>
#include <random>
#include <vector>

#include "circuit/builder.hpp"
#include "circuit/executor.hpp"
#include "circuit/program.hpp"
#include "fake_operators.hpp"
#include "gates/catalogue_gates.hpp"
#include "statevector/observables.hpp"
#include "statevector/statevector.hpp"

namespace telm {
namespace {

using Targets = std::vector<std::uint64_t>;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_same_state(const StateVector& a, const StateVector& b) {
  ASSERT_EQ(a.amplitudes().len(), b.amplitudes().len());
  EXPECT_EQ(std::memcmp(a.amplitudes().re(), b.amplitudes().re(), 2 * a.amplitudes().len() * sizeof(double)), 0);
}

// How many runs succeeded and how many failed with each kind of error, so that a test can show
// it reached the paths it is about.
struct Outcomes {
  int succeeded = 0;
  std::map<std::string, int> failed;
};

// Runs the circuit through the executor and through its program, each on a kept state, for
// every parameter vector in turn, and compares everything after each run.
void expect_program_matches_executor(const Circuit& circuit, const std::vector<std::vector<double>>& runs,
                                     Outcomes& outcomes) {
  const Program program = lower(circuit);
  StateVector by_executor(circuit.system());
  StateVector by_program(circuit.system());
  for (const std::vector<double>& parameters : runs) {
    const Result<CircuitResults> expected = CircuitExecutor::run(circuit, by_executor, parameters);
    const Result<CircuitResults> actual = run_program(program, by_program, parameters);
    ASSERT_EQ(expected.has_value(), actual.has_value());
    if (expected) {
      ++outcomes.succeeded;
      ASSERT_EQ(expected->size(), actual->size());
      for (const auto& [label, value] : *expected) {
        ASSERT_TRUE(actual->contains(label)) << label;
        EXPECT_TRUE(same_bits(value, actual->at(label))) << label << ": " << value << " vs " << actual->at(label);
      }
    } else {
      ++outcomes.failed[expected.error().message().substr(0, 24)];
      EXPECT_EQ(expected.error(), actual.error()) << expected.error().message() << " vs " << actual.error().message();
    }
    expect_same_state(by_executor, by_program);
  }
}

// Parameter indices below n_params.
std::unique_ptr<Operator> random_gate(std::mt19937_64& rng, std::uint64_t n_params) {
  std::uniform_int_distribution<std::uint64_t> param(0, n_params - 1);
  switch (rng() % 12) {
    case 0: return std::make_unique<Hadamard>();
    case 1: return std::make_unique<XGate>();
    case 2: return std::make_unique<YGate>();
    case 3: return std::make_unique<ZGate>();
    case 4: return std::make_unique<RxGate>(param(rng));
    case 5: return std::make_unique<RyGate>(param(rng));
    case 6: return std::make_unique<RzGate>(param(rng));
    case 7: return std::make_unique<RzzGate>(param(rng));
    case 8: return std::make_unique<Cnot>();
    case 9: return std::make_unique<CzGate>();
    case 10: return std::make_unique<SwapGate>();
    default: {
      std::vector<AngleTerm> terms;
      for (std::uint64_t t = rng() % 4; t > 0; --t) terms.emplace_back(param(rng), double(int(rng() % 5)) - 2.0);
      return std::make_unique<AffineRotationGate>(static_cast<std::uint8_t>(rng() % 3), terms);
    }
  }
}

std::unique_ptr<Observable> random_observable(std::mt19937_64& rng) {
  return make_observable(static_cast<gates::Pauli>(rng() % 4));
}

std::vector<std::vector<double>> parameter_vectors(std::mt19937_64& rng, std::uint64_t n_params) {
  std::uniform_real_distribution<double> angle(-7.0, 7.0);
  std::vector<std::vector<double>> runs;
  for (int r = 0; r < 4; ++r) {
    // Full vectors, a short one, and special angles where matrices lose entries.
    std::vector<double> p(r == 2 ? rng() % n_params : n_params);
    for (double& x : p) x = r == 3 ? double(int(rng() % 3)) * M_PI : angle(rng);
    if (r == 1 && !p.empty()) p[0] = 0.0;
    runs.push_back(p);
  }
  return runs;
}

// Valid requests through the builder, which optimizes them into merged rotations.
TEST(ProgramDifferential, BuiltCircuitsAgreeBitForBit) {
  std::mt19937_64 rng(11);
  Outcomes outcomes;
  for (int trial = 0; trial < 300; ++trial) {
    const std::uint64_t n = 1 + rng() % 5;
    const std::uint64_t n_params = 1 + rng() % 6;
    CircuitBuilder builder(SystemDescription::from_qubits(n).value());
    for (int g = 0; g < 25; ++g) {
      if (rng() % 8 == 0) {
        std::unique_ptr<Observable> observable = random_observable(rng);
        Targets targets;
        for (std::uint64_t t = 0; t < observable->n_targets(); ++t) targets.push_back(rng() % n);
        (void)builder.measure_expectation("m" + std::to_string(g), std::move(observable), targets);
        continue;
      }
      std::unique_ptr<Operator> gate = random_gate(rng, n_params);
      Targets wires(std::max<std::uint64_t>(n, 2));
      for (std::uint64_t q = 0; q < wires.size(); ++q) wires[q] = q;
      std::shuffle(wires.begin(), wires.end(), rng);
      const Targets targets(wires.begin(), wires.begin() + static_cast<std::ptrdiff_t>(gate->n_targets()));
      (void)builder.apply_operator(std::move(gate), targets);  // two-qubit gates on one wire are refused
    }
    const Circuit circuit = std::move(builder).build();
    expect_program_matches_executor(circuit, parameter_vectors(rng, n_params), outcomes);
  }
  std::string kinds;
  for (const auto& [kind, count] : outcomes.failed) kinds += kind + "|" + std::to_string(count) + "\n";
  EXPECT_GT(outcomes.succeeded, 300) << kinds;
  EXPECT_GT(outcomes.failed.size(), 0u);  // the short parameter vectors
}

// Circuits made directly, with the faults a builder would refuse and the runs refuse instead:
// repeated targets, targets out of range, wrong target counts, repeated labels, operators that
// are not in the catalogue, parameter indices beyond the vector, systems with a qudit.
TEST(ProgramDifferential, FaultyCircuitsFailAlikeAndLeaveTheSameState) {
  std::mt19937_64 rng(12);
  Outcomes outcomes;
  for (int trial = 0; trial < 400; ++trial) {
    const std::uint64_t n = 2 + rng() % 3;
    std::vector<std::uint64_t> dims(n, 2);
    if (rng() % 12 == 0) dims[rng() % n] = 3;
    const SystemDescription system = SystemDescription::from_dims(dims).value();
    const std::uint64_t n_params = 1 + rng() % 4;
    std::vector<CircuitInstruction> instructions;
    for (int g = 0; g < 10; ++g) {
      const bool faulty = rng() % 25 == 0;
      const std::uint64_t fault = rng() % 6;
      Targets wires(n);
      for (std::uint64_t q = 0; q < n; ++q) wires[q] = q;
      std::shuffle(wires.begin(), wires.end(), rng);
      if (rng() % 6 == 0) {
        const std::string label = faulty && fault == 0 ? "m" : "m" + std::to_string(g);
        instructions.push_back(CircuitInstruction::measure(label, random_observable(rng), {wires[0], wires[1]}));
        if (instructions.back().as_measure()->observable->n_targets() == 1) {
          instructions.back() = CircuitInstruction::measure(label, std::make_unique<PauliZ>(), {wires[0]});
        }
        continue;
      }
      std::unique_ptr<Operator> gate = random_gate(rng, n_params);
      if (faulty && fault == 1) gate = testing::fake_gate(1 + rng() % 2, {rng() % (n_params + 1)});
      if (faulty && fault == 2) gate = std::make_unique<RxGate>(std::numeric_limits<std::uint64_t>::max());
      Targets targets(wires.begin(), wires.begin() + static_cast<std::ptrdiff_t>(gate->n_targets()));
      if (faulty && fault == 3) targets.push_back(wires[0]);  // one too many, and repeated
      if (faulty && fault == 4) targets.back() = n;           // out of range
      if (faulty && fault == 5) targets.back() = targets.front();
      instructions.push_back(CircuitInstruction::apply(std::move(gate), targets));
    }
    const Circuit circuit(system, std::move(instructions));
    expect_program_matches_executor(circuit, parameter_vectors(rng, n_params), outcomes);
  }
  std::string kinds;
  for (const auto& [kind, count] : outcomes.failed) kinds += kind + "|" + std::to_string(count) + "\n";
  EXPECT_GT(outcomes.succeeded, 400) << kinds;
  EXPECT_GE(outcomes.failed.size(), 6u) << kinds;
}

TEST(ProgramDifferential, StateOfAnotherShapeIsRefusedFirst) {
  std::vector<CircuitInstruction> instructions;
  instructions.push_back(CircuitInstruction::apply(std::make_unique<RxGate>(5), {0}));
  const Circuit circuit(SystemDescription::from_qubits(2).value(), std::move(instructions));
  const Program program = lower(circuit);
  StateVector other(SystemDescription::from_qubits(3).value());
  StateVector same_other(SystemDescription::from_qubits(3).value());
  EXPECT_EQ(run_program(program, other, {}).error(), CircuitExecutor::run(circuit, same_other, {}).error());
}

}  // namespace
}  // namespace telm
