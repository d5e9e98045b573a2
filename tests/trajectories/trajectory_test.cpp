// Trajectories of noisy circuits against a dense density matrix: each channel alone picks its
// operators with their probabilities, the means approach the exact values, and every trajectory
// is a function of (seed, index) alone: the same bits for any thread count or trajectory count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "circuit/blocked_program.hpp"
#include "circuit/builder.hpp"
#include "dense_reference.hpp"
#include "gates/catalogue_gates.hpp"
#include "noise/channel.hpp"
#include "statevector/pauli_sum.hpp"
#include "trajectories/channel_gathering.hpp"
#include "trajectories/trajectory_run.hpp"

namespace telm {
namespace {

using Targets = std::vector<std::uint64_t>;
using testing::DenseDensity;

std::shared_ptr<const QuantumChannel> made(ChannelResult result) {
  EXPECT_TRUE(result.has_value()) << result.error().argument << ": " << result.error().detail;
  return std::make_shared<const QuantumChannel>(std::move(*result));
}

// A non-unitary two-qubit Kraus set with no symmetry between its targets: amplitude damping of
// the first target conditioned on the second being 1, and the identity otherwise.
std::shared_ptr<const QuantumChannel> asymmetric_two_qubit_channel(double gamma) {
  std::vector<ComplexMatrix> kraus(2, ComplexMatrix::zeros(4));
  // Basis |t0 t1>: on t1 = 1, |11> -> sqrt(1-g)|11> (K0) or sqrt(g)|01> (K1).
  kraus[0].set(0, 0, {1, 0});
  kraus[0].set(1, 1, {1, 0});
  kraus[0].set(2, 2, {1, 0});
  kraus[0].set(3, 3, {std::sqrt(1 - gamma), 0});
  kraus[1].set(1, 3, {std::sqrt(gamma), 0});
  return made(kraus_channel(2, std::move(kraus)));
}

// A circuit built twice: the telm circuit and the dense density matrix it should produce.
class NoisyCircuit {
 public:
  NoisyCircuit(std::uint64_t n, std::vector<double> parameters)
      : n_(n), builder_(SystemDescription::from_qubits(n).value(), /*optimize=*/false), reference_(n),
        parameters_(std::move(parameters)) {}

  void gate(std::unique_ptr<Operator> op, Targets targets) {
    const Result<std::vector<double>> local = op->param_spec().resolve(parameters_);
    ASSERT_TRUE(local.has_value());
    const Result<ComplexMatrix> matrix = op->matrix(SystemDescription::from_qubits(n_).value(), targets, *local);
    ASSERT_TRUE(matrix.has_value());
    reference_.apply({matrix->data}, targets);
    ASSERT_TRUE(builder_.apply_operator(std::move(op), targets));
  }
  void channel(std::shared_ptr<const QuantumChannel> channel, Targets targets) {
    std::vector<std::vector<Complex>> kraus;
    for (const ComplexMatrix& k : channel->kraus) kraus.push_back(k.data);
    reference_.apply(kraus, targets);
    ASSERT_TRUE(builder_.apply_operator(std::make_unique<ChannelOperator>(std::move(channel)), targets));
  }
  // <Z_q> for every qubit, then <X_0 X_1> + 0.5 <Z_0 Z_{n-1}>, as measurements at the end.
  void measure_all() {
    Targets every(n_);
    for (std::uint64_t q = 0; q < n_; ++q) every[q] = q;
    for (std::uint64_t q = 0; q < n_; ++q) {
      const std::vector<PauliTerm> z = {{0, bit(q), 1.0}};
      ASSERT_TRUE(builder_.measure_expectation("z" + std::to_string(q), std::make_unique<PauliSum>(n_, z), every));
      exact_.push_back(reference_.pauli(0, bit(q)));
    }
    const std::vector<PauliTerm> mixed = {{bit(0) | bit(1), 0, 1.0}, {0, bit(0) | bit(n_ - 1), 0.5}};
    ASSERT_TRUE(builder_.measure_expectation("mixed", std::make_unique<PauliSum>(n_, mixed), every));
    exact_.push_back(reference_.pauli(bit(0) | bit(1), 0) + 0.5 * reference_.pauli(0, bit(0) | bit(n_ - 1)));
  }

  // As the pure state runs it, or (gathered) with the damping-like channels gathered.
  [[nodiscard]] BlockedProgram arrange(unsigned fusion_width, bool gathered = false) {
    circuit_ = std::make_unique<Circuit>(std::move(builder_).build());
    const BlockingOptions options{.fusion_width = fusion_width};
    Result<BlockedProgram> blocked =
        gathered ? arrange_for_trajectories(lower(*circuit_), options) : arrange_for_blocks(lower(*circuit_), options);
    EXPECT_TRUE(blocked.has_value()) << blocked.error().message();
    return std::move(*blocked);
  }

  [[nodiscard]] const std::vector<double>& exact() const { return exact_; }
  [[nodiscard]] const DenseDensity& reference() const { return reference_; }
  [[nodiscard]] const std::vector<double>& parameters() const { return parameters_; }

 private:
  [[nodiscard]] std::uint64_t bit(std::uint64_t q) const { return std::uint64_t{1} << (n_ - 1 - q); }

  std::uint64_t n_;
  CircuitBuilder builder_;
  DenseDensity reference_;
  std::vector<double> parameters_;
  std::vector<double> exact_;
  std::unique_ptr<Circuit> circuit_;
};

// Layers of rotations and CNOTs on 4 qubits with every kind of channel in between, on targets in
// both orders.
void build_noisy_layers(NoisyCircuit& c, int layers) {
  for (int layer = 0; layer < layers; ++layer) {
    for (std::uint64_t q = 0; q < 4; ++q) {
      c.gate(std::make_unique<RyGate>(q), {q});
      c.gate(std::make_unique<RzGate>(4 + q), {q});
    }
    c.gate(std::make_unique<Cnot>(), {0, 1});
    c.channel(made(depolarizing(2, 0.15)), {1, 0});
    c.gate(std::make_unique<Cnot>(), {2, 1});
    c.channel(made(amplitude_damping(0.2)), {2});
    c.gate(std::make_unique<Cnot>(), {3, 2});
    c.channel(asymmetric_two_qubit_channel(0.4), {3, 1});
    c.channel(made(phase_damping(0.3)), {0});
    c.channel(made(thermal_relaxation(50e-6, 70e-6, 10e-6)), {3});
    c.channel(made(pauli_channel(0.05, 0.1, 0.15)), {2});
    c.channel(made(depolarizing(1, 0.1)), {1});
    // Damping on every qubit, as after a layer of hardware, drawn together; a gate on qubit 1 between
    // them (as the optimizer may move one) keeps qubit 1's damping after it, the others before.
    c.channel(made(amplitude_damping(0.25)), {0});
    c.gate(std::make_unique<RxGate>(7), {1});
    c.channel(made(amplitude_damping(0.35)), {2});
    c.channel(made(amplitude_damping(0.45)), {1});
    c.channel(made(amplitude_damping(0.55)), {3});
  }
  c.measure_all();
}

std::vector<double> layer_parameters() {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  std::vector<double> p(8);
  for (double& x : p) x = angle(rng);
  return p;
}

std::vector<double> trajectories(const BlockedProgram& blocked, std::span<const double> parameters, std::uint64_t count,
                                 std::uint64_t seed, unsigned threads) {
  std::vector<double> out(count * blocked.measurements.size());
  const Status ran = run_trajectories(blocked, parameters, count, seed, threads, nullptr, out);
  EXPECT_TRUE(ran) << (ran ? "" : ran.error().message());
  return out;
}

TEST(Trajectories, WithoutChannelsEveryTrajectoryHasTheStateVectorsValues) {
  NoisyCircuit c(4, layer_parameters());
  for (std::uint64_t q = 0; q < 4; ++q) c.gate(std::make_unique<RyGate>(q), {q});
  c.gate(std::make_unique<Cnot>(), {0, 3});
  c.gate(std::make_unique<RzGate>(5), {3});
  c.measure_all();
  const BlockedProgram blocked = c.arrange(3);
  ComplexBuffer state = ComplexBuffer::zeros(16);
  state.re()[0] = 1.0;
  const Result<std::vector<double>> pure = run_blocked(blocked, state, c.parameters(), 1, nullptr);
  ASSERT_TRUE(pure.has_value());
  const std::vector<double> rows = trajectories(blocked, c.parameters(), 5, 3, 2);
  for (std::size_t t = 0; t < 5; ++t) {
    EXPECT_EQ(std::memcmp(rows.data() + t * pure->size(), pure->data(), pure->size() * sizeof(double)), 0) << t;
  }
}

// Within 5 standard errors of the exact values, for the program as the pure state runs it and
// with its damping-like channels gathered (drawn together, gates fused across them).
class TrajectoryMeans : public ::testing::TestWithParam<bool> {};

TEST_P(TrajectoryMeans, ApproachTheExactValuesAsOneOverRootT) {
  NoisyCircuit c(4, layer_parameters());
  build_noisy_layers(c, 2);
  const BlockedProgram blocked = c.arrange(2, GetParam());
  const std::size_t k = c.exact().size();
  // The largest standard error for T and 16 T trajectories.
  double widest_error[2] = {};
  const std::uint64_t counts[2] = {500, 8000};
  for (int run = 0; run < 2; ++run) {
    const std::uint64_t count = counts[run];
    const std::vector<double> rows = trajectories(blocked, c.parameters(), count, 2024, 2);
    for (std::size_t j = 0; j < k; ++j) {
      double sum = 0.0, squares = 0.0;
      for (std::uint64_t t = 0; t < count; ++t) {
        sum += rows[t * k + j];
        squares += rows[t * k + j] * rows[t * k + j];
      }
      const double mean = sum / count;
      const double standard_error = std::sqrt(std::max(squares / count - mean * mean, 1e-12) / (count - 1));
      EXPECT_LT(std::abs(mean - c.exact()[j]) / standard_error, 5.0)
          << "value " << j << " over " << count << ": mean " << mean << ", exact " << c.exact()[j]
          << ", standard error " << standard_error;
      widest_error[run] = std::max(widest_error[run], standard_error);
    }
  }
  // Sixteen times the trajectories: a standard error four times smaller (within sampling).
  EXPECT_NEAR(widest_error[0] / widest_error[1], 4.0, 0.6);
}

INSTANTIATE_TEST_SUITE_P(Arrangements, TrajectoryMeans, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Gathered") : std::string("AsLowered");
                         });

TEST(Trajectories, EveryTrajectoryIsTheSameForAnyThreadCountAndTrajectoryCount) {
  NoisyCircuit c(4, layer_parameters());
  build_noisy_layers(c, 2);
  const BlockedProgram blocked = c.arrange(2);
  const std::vector<double> one = trajectories(blocked, c.parameters(), 100, 77, 1);
  for (unsigned threads : {2u, 3u}) {
    const std::vector<double> many = trajectories(blocked, c.parameters(), 100, 77, threads);
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(double)), 0) << threads << " threads";
  }
  const std::vector<double> ten = trajectories(blocked, c.parameters(), 10, 77, 3);
  EXPECT_EQ(std::memcmp(one.data(), ten.data(), ten.size() * sizeof(double)), 0);
  // Another seed gives other trajectories.
  const std::vector<double> other = trajectories(blocked, c.parameters(), 10, 78, 1);
  EXPECT_NE(std::memcmp(other.data(), ten.data(), ten.size() * sizeof(double)), 0);
}

TEST(Trajectories, SamplesFollowTheDensityMatrixDiagonalForAnyThreadCount) {
  NoisyCircuit c(4, layer_parameters());
  build_noisy_layers(c, 1);
  const BlockedProgram blocked = c.arrange(2, true);
  constexpr std::uint64_t kShots = 20000;
  std::vector<std::uint64_t> shots(kShots);
  ASSERT_TRUE(sample_trajectories(blocked, c.parameters(), kShots, 5, 2, nullptr, shots));
  std::vector<double> observed(16);
  for (std::uint64_t s : shots) {
    ASSERT_LT(s, 16u);
    observed[s] += 1.0;
  }
  double chi_square = 0.0;
  int cells = 0;
  for (std::uint64_t b = 0; b < 16; ++b) {
    const double expected = kShots * c.reference().probability(b);
    if (expected < 5.0) continue;
    chi_square += (observed[b] - expected) * (observed[b] - expected) / expected;
    ++cells;
  }
  // Far above the 99.9th percentile of chi-square with 15 degrees of freedom (37.7) only when wrong.
  EXPECT_LT(chi_square, 45.0) << cells << " cells";

  std::vector<std::uint64_t> again(1000), threaded(1000);
  ASSERT_TRUE(sample_trajectories(blocked, c.parameters(), 1000, 5, 1, nullptr, again));
  ASSERT_TRUE(sample_trajectories(blocked, c.parameters(), 1000, 5, 3, nullptr, threaded));
  EXPECT_TRUE(std::equal(again.begin(), again.end(), shots.begin()));
  EXPECT_EQ(again, threaded);
}

TEST(Trajectories, ShortParametersAndARequestedStopAreRefused) {
  NoisyCircuit c(4, layer_parameters());
  build_noisy_layers(c, 1);
  const BlockedProgram blocked = c.arrange(2);
  std::vector<double> out(4 * blocked.measurements.size());
  const std::vector<double> short_parameters(3);
  const Status refused = run_trajectories(blocked, short_parameters, 4, 1, 1, nullptr, out);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().as<errors::ParameterIndexOutOfRange>() != nullptr) << refused.error().message();

  Cancellation stop;
  stop.stop = true;
  const Status stopped = run_trajectories(blocked, c.parameters(), 4, 1, 2, &stop, out);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().as<errors::Interrupted>() != nullptr);
}

}  // namespace
}  // namespace telm
