// The package's arrangement of a lowered program (fused gates, cache-blocked passes) against the
// program run gate by gate: in circuit order and unfused the same bits, fused or reordered within
// rounding, and for every thread count the same bits as for one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "circuit/blocked_program.hpp"
#include "circuit/builder.hpp"
#include "gates/catalogue_gates.hpp"
#include "statevector/observables.hpp"
#include "statevector/statevector.hpp"

namespace telm {
namespace {

using Targets = std::vector<std::uint64_t>;

// Each call consumes exactly two draws from rng, the parameter index first, so a seed fixes the
// whole gate sequence. Parameterized kinds read index p in [0, n_params).
std::unique_ptr<Operator> random_gate(std::mt19937_64& rng, std::uint64_t n_params) {
  const std::uint64_t p = rng() % n_params;
  switch (rng() % 11) {
    case 0: return std::make_unique<Hadamard>();
    case 1: return std::make_unique<XGate>();
    case 2: return std::make_unique<RxGate>(p);
    case 3: return std::make_unique<RyGate>(p);
    case 4: return std::make_unique<RzGate>(p);
    case 5: return std::make_unique<RzzGate>(p);
    case 6: return std::make_unique<Cnot>();
    case 7: return std::make_unique<CzGate>();
    case 8: return std::make_unique<SwapGate>();
    case 9: return std::make_unique<FixedGate>(gates::gate_named("ccx"));
    default: {
      // The u3 angles are weighted sums of parameters whose indices wrap modulo n_params. With
      // n_params = 5 and p = 4 they are 0.5·p4 − 1.25·p0, p4, and 2·p1.
      const std::vector<std::vector<AngleTerm>> angles = {
          {{p, 0.5}, {(p + 1) % n_params, -1.25}}, {{p, 1.0}}, {{(p + 2) % n_params, 2.0}}};
      return std::make_unique<CatalogueGate>(gates::gate_named("u3"), angles);
    }
  }
}

// Gates on every qubit with Pauli sums on every qubit measured in between and at the end.
Circuit random_circuit(std::mt19937_64& rng, std::uint64_t n, int n_gates, std::uint64_t n_params) {
  // With the optimizer off the circuit keeps every requested gate, so the reference run and the
  // arrangements start from the same gate list.
  CircuitBuilder builder(SystemDescription::from_qubits(n).value(), /*optimize=*/false);
  // Serves both as the targets of every measurement and as the pool shuffled for gate wires.
  Targets every_qubit(n);
  for (std::uint64_t q = 0; q < n; ++q) every_qubit[q] = q;
  int measured = 0;
  const auto measure = [&] {
    // The mask 2^n − 1 keeps each random bit pattern within n qubits; for n = 4 it is 15. Labels
    // run m0, m1, … in measurement order.
    const std::vector<PauliTerm> terms = {{0, rng() & ((1u << n) - 1), 0.75}, {rng() & ((1u << n) - 1), 0, -0.5},
                                          {rng() & ((1u << n) - 1), rng() & ((1u << n) - 1), 0.25}};
    EXPECT_TRUE(builder.measure_expectation("m" + std::to_string(measured++), std::make_unique<PauliSum>(n, terms),
                                            every_qubit));
  };
  for (int g = 0; g < n_gates; ++g) {
    // About one gate in 40 is preceded by a measurement, so some measurements fall mid-circuit;
    // the one after the loop ensures at least one value.
    if (rng() % 40 == 0) measure();
    std::unique_ptr<Operator> gate = random_gate(rng, n_params);
    // Shuffling and then truncating gives distinct random wires of the gate's arity; three-target
    // gates need n ≥ 3, and the smallest n used is 4.
    Targets wires = every_qubit;
    std::shuffle(wires.begin(), wires.end(), rng);
    wires.resize(gate->n_targets());
    EXPECT_TRUE(builder.apply_operator(std::move(gate), wires));
  }
  measure();
  return std::move(builder).build();
}

struct Outcome {
  ComplexBuffer state;
  std::vector<double> values;
};

// Values are read back by label as m0, m1, …, the same index order in which the comparisons read
// run_blocked's vector.
Outcome run_gate_by_gate(const Circuit& circuit, std::span<const double> parameters) {
  StateVector state(circuit.system());
  const Result<CircuitResults> results = run_program(lower(circuit), state, parameters);
  EXPECT_TRUE(results);
  std::vector<double> values;
  for (std::size_t m = 0; m < results->size(); ++m) values.push_back(results->at("m" + std::to_string(m)));
  return {state.amplitudes(), values};
}

// Starts from the basis state with every bit 0, a buffer of 2^n_bits zeros with amplitude 0 set to
// 1. On failure the values come back empty so the comparisons fail rather than read an error.
Outcome run_arranged(const BlockedProgram& blocked, std::span<const double> parameters, unsigned threads) {
  ComplexBuffer state = ComplexBuffer::zeros(std::uint64_t{1} << blocked.n_bits);
  state.set(0, {1.0, 0.0});
  Result<std::vector<double>> values = run_blocked(blocked, state, parameters, threads, nullptr);
  EXPECT_TRUE(values);
  return {std::move(state), values ? *values : std::vector<double>{}};
}

// memcmp demands identical bytes, so even 0.0 against -0.0 counts as different. The state is
// compared as 2·len() doubles read from re().
bool same_bits(const Outcome& a, const Outcome& b) {
  return a.values.size() == b.values.size() &&
         std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(double)) == 0 &&
         std::memcmp(a.state.re(), b.state.re(), 2 * a.state.len() * sizeof(double)) == 0;
}

// std::abs of a complex difference is its modulus. Both outcomes are assumed to have equal sizes.
double largest_difference(const Outcome& a, const Outcome& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.state.data().size(); ++i) {
    worst = std::max(worst, std::abs(a.state.data()[i] - b.state.data()[i]));
  }
  for (std::size_t m = 0; m < a.values.size(); ++m) worst = std::max(worst, std::abs(a.values[m] - b.values[m]));
  return worst;
}

// same_bits_as_gate_by_gate marks an arrangement that must reproduce the reference exactly, not
// just within rounding.
struct Arrangement {
  const char* name;
  BlockingOptions options;
  bool same_bits_as_gate_by_gate;
};

// Blocks of 2^4 amplitudes on 7 and 10 qubits: passes with gathered high bits, and a state that
// is one block (4 qubits).
TEST(BlockedProgram, RunsAsTheProgramGateByGate) {
  // Only width 1 with lookahead 0 keeps circuit order and leaves gates unfused, so only that row
  // expects identical bits. Lookahead 64 lets gates move, and widths 2 and 3 fuse them.
  const Arrangement arrangements[] = {
      {"in order, unfused", {.fusion_width = 1, .cache_block_bits = 4, .min_low_bits = 1, .lookahead = 0}, true},
      {"reordered", {.fusion_width = 1, .cache_block_bits = 4, .min_low_bits = 1, .lookahead = 64}, false},
      {"fused pairs", {.fusion_width = 2, .cache_block_bits = 5, .min_low_bits = 2, .lookahead = 64}, false},
      {"fused triples", {.fusion_width = 3, .cache_block_bits = 6, .min_low_bits = 2, .lookahead = 8}, false},
  };
  // A fixed seed makes the circuits and parameters the same on every run.
  std::mt19937_64 rng(5);
  for (std::uint64_t n : {4u, 7u, 10u}) {
    const Circuit circuit = random_circuit(rng, n, 150, 5);
    std::vector<double> parameters(5);
    for (double& p : parameters) p = std::uniform_real_distribution<double>(-3.0, 3.0)(rng);
    parameters[1] = 0.0;  // a rotation by 0 makes a diagonal matrix, whose loop is chosen per run
    const Outcome expected = run_gate_by_gate(circuit, parameters);
    for (const Arrangement& arrangement : arrangements) {
      // Each arrangement starts from a freshly lowered program.
      const Result<BlockedProgram> blocked = arrange_for_blocks(lower(circuit), arrangement.options);
      ASSERT_TRUE(blocked) << blocked.error().message();
      const Outcome one_thread = run_arranged(*blocked, parameters, 1);
      if (arrangement.same_bits_as_gate_by_gate) {
        EXPECT_TRUE(same_bits(one_thread, expected)) << arrangement.name << ", n=" << n;
      }
      // Every arrangement, the exact one included, must stay within 1e-12 in every amplitude and
      // value.
      EXPECT_LE(largest_difference(one_thread, expected), 1e-12) << arrangement.name << ", n=" << n;
      // The output for each thread count must match one thread bit for bit; 3 and 7 divide no
      // power of two.
      for (unsigned threads : {2u, 3u, 7u}) {
        EXPECT_TRUE(same_bits(run_arranged(*blocked, parameters, threads), one_thread))
            << arrangement.name << ", n=" << n << ", " << threads << " threads";
      }
    }
  }
}

// A measurement of a single-qubit observable from make_observable is refused with NotImplemented,
// while PauliSum measurements like those in the random circuits are accepted. RxGate(2) reads
// parameter index 2, so a two-element vector fails with index 2, length 2.
TEST(BlockedProgram, RefusesWhatItCannotRunAndShortParameters) {
  CircuitBuilder builder(SystemDescription::from_qubits(3).value(), false);
  ASSERT_TRUE(builder.apply_operator(std::make_unique<RxGate>(2), Targets{1}));
  ASSERT_TRUE(builder.measure_expectation("x", make_observable(gates::Pauli::X), Targets{0}));
  const Circuit with_single_qubit_observable = std::move(builder).build();
  const Result<BlockedProgram> refused = arrange_for_blocks(lower(with_single_qubit_observable), {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().as<errors::NotImplemented>(), nullptr) << refused.error().message();

  CircuitBuilder gates_only(SystemDescription::from_qubits(3).value(), false);
  ASSERT_TRUE(gates_only.apply_operator(std::make_unique<RxGate>(2), Targets{1}));
  const Result<BlockedProgram> blocked = arrange_for_blocks(lower(std::move(gates_only).build()), {});
  ASSERT_TRUE(blocked);
  // Three qubits give 8 amplitudes; the run is expected to fail on the parameters.
  ComplexBuffer state = ComplexBuffer::zeros(8);
  const std::vector<double> short_parameters = {0.1, 0.2};
  const Result<std::vector<double>> values = run_blocked(*blocked, state, short_parameters, 1, nullptr);
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error(), TelmError(errors::ParameterIndexOutOfRange{.index = 2, .length = 2}));
}

}  // namespace
}  // namespace telm
