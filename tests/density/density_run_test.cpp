// The density matrix as a state of twice the qubits: every channel and random noisy circuits
// against a dense reference written here (Kraus sums on rho), noiseless circuits against the state
// vector's |psi><psi|, the same bits on any number of threads, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "density/density_readout.hpp"
#include "density/density_run.hpp"
#include "noisy_circuit.hpp"

namespace telm {
namespace {

using namespace density_test;

// Pairs a run's measured values with the final rho buffer, so one run can be checked against both
// parts of a Reference.
struct DensityRun {
  std::vector<double> values;
  ComplexBuffer rho;
};

// Lowers the circuit, doubles it with the given fusion width, starts from the ground state with
// 4**n entries and runs on the given threads. Any failure becomes a test failure and leaves values
// empty, which expect_near then reports as a size mismatch.
DensityRun run(const Circuit& circuit, std::span<const double> params, unsigned fusion, unsigned threads) {
  const Program program = lower(circuit);
  Result<DensityProgram> doubled = double_program(program, BlockingOptions{.fusion_width = fusion});
  EXPECT_TRUE(doubled.has_value()) << doubled.error().message();
  DensityRun out{{}, ComplexBuffer::uninitialized(std::uint64_t{1} << (2 * circuit.system().n_subsystems()))};
  set_ground_state(out.rho, threads, nullptr);
  Result<std::vector<double>> values = run_density(*doubled, out.rho, params, threads, nullptr);
  EXPECT_TRUE(values.has_value()) << values.error().message();
  if (values) out.values = *values;
  return out;
}

// The sizes are checked first, so the loops index only within both. Each rho entry's real and
// imaginary parts are checked separately. ASSERT_NEAR returns at the first entry off by more than
// tolerance, so one bad run doesn't flood the log.
void expect_near(const DensityRun& got, const Reference& reference, double tolerance) {
  ASSERT_EQ(got.values.size(), reference.expected.size());
  for (std::size_t i = 0; i < got.values.size(); ++i) EXPECT_NEAR(got.values[i], reference.expected[i], tolerance);
  const Dense& rho = reference.rho;
  ASSERT_EQ(got.rho.len(), rho.size());
  for (std::uint64_t i = 0; i < rho.size(); ++i) {
    ASSERT_NEAR(got.rho.re()[i], rho[i].real(), tolerance) << "entry " << i;
    ASSERT_NEAR(got.rho.im()[i], rho[i].imag(), tolerance) << "entry " << i;
  }
}

// A layer that leaves every qubit in a generic state: rotations with complex entries and an
// entangling ring, so every entry of rho is in play.
void prepare(NoisyCircuit& c, std::uint64_t n) {
  // Nine parameters. ry on qubit q reads params[q % 4] and rx reads params[(q + 5) % 9], so for n
  // = 3, ry uses 0 to 2 and rx uses 5 to 7.
  c.ref.params = {0.3, -1.1, 0.7, 2.2, -0.4, 1.3, 0.9, -2.5, 0.15};
  for (std::uint64_t q = 0; q < n; ++q) {
    c.gate("ry", {q}, q % 4);
    c.gate("rx", {q}, (q + 5) % 9);
  }
  // cx on each neighbouring pair, with targets (q + 1, q), from (1, 0) up to (n - 1, n - 2).
  for (std::uint64_t q = 0; q + 1 < n; ++q) c.gate("cx", {q + 1, q});
  c.gate("s", {0});
}

// label feeds SCOPED_TRACE. made may hold an error, which NoisyCircuit::channel asserts against.
// targets lie within the 3-qubit circuit.
struct ChannelCase {
  std::string label;
  ChannelResult made;
  std::vector<std::uint64_t> targets;
};

std::vector<ChannelCase> every_channel() {
  std::vector<ComplexMatrix> kraus(2, ComplexMatrix::zeros(2));
  // A general (not unital, not a mixture) channel: K0 = sqrt(0.7) R, K1 = sqrt(0.3) |0><1|-like.
  kraus[0].data = {{0.8, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.6, 0.0}};
  // Read row-major, K0 = diag(0.8, 0.6) and K1 has rows (0, 0.8i) and (0.6, 0). Then K0^dagger K0
  // = diag(0.64, 0.36) and K1^dagger K1 = diag(0.36, 0.64), which sum to the identity.
  kraus[1].data = {{0.0, 0.0}, {0.0, 0.8}, {0.6, 0.0}, {0.0, 0.0}};
  std::mt19937_64 rng(5);
  const ComplexMatrix u = random_unitary(rng, 2), v = random_unitary(rng, 2);
  std::vector<ComplexMatrix> two(2, ComplexMatrix::zeros(4));
  for (std::size_t i = 0; i < 16; ++i) {
    two[0].data[i] = {std::sqrt(0.4) * u.data[i].re, std::sqrt(0.4) * u.data[i].im};
    // Scaling unitaries U and V by sqrt(0.4) and sqrt(0.6) gives Kraus operators whose K^dagger K
    // sum to 0.4 I + 0.6 I = I. The loop covers all 16 entries of each 4x4 matrix.
    two[1].data[i] = {std::sqrt(0.6) * v.data[i].re, std::sqrt(0.6) * v.data[i].im};
  }
  // The lists {2, 0} and {2, 1} give targets in descending order, so the target-order handling is
  // exercised for both built-in and general channels.
  return {
      {"depolarizing_1", depolarizing(1, 0.3), {1}},
      {"depolarizing_2_descending", depolarizing(2, 0.2), {2, 0}},
      {"bit_flip", bit_flip(0.25), {0}},
      {"phase_flip", phase_flip(0.4), {2}},
      {"pauli_channel", pauli_channel(0.1, 0.2, 0.05), {1}},
      {"amplitude_damping", amplitude_damping(0.35), {0}},
      {"phase_damping", phase_damping(0.45), {2}},
      {"thermal_relaxation", thermal_relaxation(50e-6, 70e-6, 20e-6), {1}},
      {"kraus_1", kraus_channel(1, kraus), {2}},
      {"kraus_2_descending", kraus_channel(2, two), {2, 1}},
  };
}

class EveryChannel : public testing::TestWithParam<int> {};

TEST_P(EveryChannel, MatchesTheKrausSumOnRho) {
  const ChannelCase c = every_channel()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(c.label);
  // Each channel is checked at fusion widths 1 and 3. The fixed seed 11 makes every case measure
  // the same six random Pauli terms.
  for (unsigned fusion : {1u, 3u}) {
    NoisyCircuit circuit(3);
    prepare(circuit, 3);
    circuit.channel(c.made, c.targets);
    circuit.gate("h", {1});
    std::mt19937_64 rng(11);
    circuit.measure(random_terms(rng, 3, 6));
    const Reference reference = circuit.ref;
    const Circuit built = std::move(circuit).build();
    expect_near(run(built, reference.params, fusion, 1), reference, 1e-12);
  }
}

// The range covers indices 0 to 9. The list is built here only for its size and is built again
// inside each test.
INSTANTIATE_TEST_SUITE_P(Channels, EveryChannel, testing::Range(0, static_cast<int>(every_channel().size())));

// Five sizes, three seeds and three fusion widths give 45 runs, each on 2 threads. The seed 100 *
// n + seed keeps every circuit distinct.
TEST(DensityRun, RandomNoisyCircuitsMatchTheDenseReference) {
  for (std::uint64_t n = 1; n <= 5; ++n) {
    for (std::uint64_t seed = 0; seed < 3; ++seed) {
      for (unsigned fusion : {1u, 2u, 4u}) {
        SCOPED_TRACE("n = " + std::to_string(n) + ", seed " + std::to_string(seed) + ", fusion " +
                     std::to_string(fusion));
        NoisyCircuit circuit = random_circuit(n, 100 * n + seed, true);
        const Reference reference = circuit.ref;
        const Circuit built = std::move(circuit).build();
        expect_near(run(built, reference.params, fusion, 2), reference, 1e-12);
      }
    }
  }
}

TEST(DensityRun, NoiselessCircuitsGiveTheStateVectorsProjector) {
  // n = 8 is above the 6-qubit limit of the dense reference. For that size, the state vector is
  // the only check.
  for (std::uint64_t n : {3u, 5u, 8u}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    NoisyCircuit circuit = random_circuit(n, 7 + n, false);
    const std::vector<double> params = circuit.ref.params;
    const Circuit built = std::move(circuit).build();
    const DensityRun density = run(built, params, 2, 2);
    Result<BlockedProgram> pure = arrange_for_blocks(lower(built), BlockingOptions{.fusion_width = 2});
    ASSERT_TRUE(pure.has_value());
    const std::uint64_t dim = std::uint64_t{1} << n;
    ComplexBuffer psi = ComplexBuffer::zeros(dim);
    // psi starts at the all-zero basis state: every amplitude is zero except entry 0, which is 1.
    psi.re()[0] = 1.0;
    const Result<std::vector<double>> values = run_blocked(*pure, psi, params, 2, nullptr);
    ASSERT_TRUE(values.has_value());
    ASSERT_EQ(values->size(), density.values.size());
    for (std::size_t i = 0; i < values->size(); ++i) EXPECT_NEAR(density.values[i], (*values)[i], 1e-12);
    for (std::uint64_t r = 0; r < dim; ++r) {
      for (std::uint64_t c = 0; c < dim; ++c) {
        // rho must equal psi psi^dagger: entry (r, c), stored at r * dim + c, is psi_r times
        // conj(psi_c).
        const C expected = to_std(psi.get(r)) * std::conj(to_std(psi.get(c)));
        ASSERT_NEAR(density.rho.re()[r * dim + c], expected.real(), 1e-12);
        ASSERT_NEAR(density.rho.im()[r * dim + c], expected.imag(), 1e-12);
      }
    }
  }
}

TEST(DensityRun, TheBitsDoNotDependOnTheThreadCount) {
  // 9 qubits: 18 bits, more than a cache block, so the passes split the matrix between threads.
  NoisyCircuit circuit = random_circuit(9, 3, true);
  const std::vector<double> params = circuit.ref.params;
  const Circuit built = std::move(circuit).build();
  const DensityRun one = run(built, params, 2, 1);
  for (unsigned threads : {2u, 3u}) {
    const DensityRun other = run(built, params, 2, threads);
    // The values and all of rho's stored data must be bitwise identical for every thread count.
    EXPECT_EQ(other.values, one.values) << threads << " threads";
    EXPECT_TRUE(std::equal(one.rho.data().begin(), one.rho.data().end(), other.rho.data().begin()))
        << threads << " threads";
  }
}

TEST(DensityRun, ProbabilitiesAreTheDiagonalAndItsMarginals) {
  NoisyCircuit circuit = random_circuit(4, 21, true);
  const Reference reference = circuit.ref;
  const Circuit built = std::move(circuit).build();
  const DensityRun got = run(built, reference.params, 2, 1);
  const std::vector<std::uint64_t> targets = {2, 0};
  std::vector<double> marginal(4);
  // Qubit q is bit n - 1 - q of the basis index, as in embed. So for targets {2, 0}, qubit 2's bit
  // (bit 1) becomes the high bit of the outcome and qubit 0's bit (bit 3) the low bit. For
  // example, j = 10 (binary 1010) adds rho[10 * 16 + 10] to outcome 3.
  diagonal_probabilities(got.rho, 4, targets, marginal);
  std::vector<double> expected(4, 0.0);
  for (std::uint64_t j = 0; j < 16; ++j) {
    expected[((j >> 1) & 1) << 1 | ((j >> 3) & 1)] += reference.rho[j * 16 + j].real();
  }
  for (std::size_t m = 0; m < 4; ++m) EXPECT_NEAR(marginal[m], expected[m], 1e-12);
}

TEST(DensityRun, RefusesShortParametersAndSizesBeyondMemory) {
  NoisyCircuit circuit(2);
  circuit.ref.params = {0.5, 0.25};
  circuit.gate("ry", {1}, 1);
  const Circuit built = std::move(circuit).build();
  Result<DensityProgram> doubled = double_program(lower(built), BlockingOptions{});
  ASSERT_TRUE(doubled.has_value());
  // 16 = 4**2 entries for 2 qubits. The buffer is zeros, not the ground state, because this run is
  // expected to be refused.
  ComplexBuffer rho = ComplexBuffer::zeros(16);
  const double one[] = {0.5};
  // ry reads params[1], but only one value is passed.
  const Result<std::vector<double>> short_run = run_density(*doubled, rho, one, 1, nullptr);
  ASSERT_FALSE(short_run.has_value());
  EXPECT_NE(short_run.error().as<errors::ParameterIndexOutOfRange>(), nullptr);

  // 3 qubits give no refusal message. For 40 qubits the message starts with the count and names
  // the size in GiB and the 4**40 entries.
  EXPECT_FALSE(density_memory_refusal(3, 1).has_value());
  const std::optional<std::string> refusal = density_memory_refusal(40, 1);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->substr(0, 15), "40 qubits need ");
  EXPECT_NE(refusal->find("GiB for a density matrix of 4**40 entries"), std::string::npos) << *refusal;
}

}  // namespace
}  // namespace telm
