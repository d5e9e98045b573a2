// A trajectory passing one channel: on a fixed state, each operator is applied with its
// probability (a mixture's p_i, else |K_i psi|^2), normalised, and the reduced density matrix the
// probabilities come from is the partial trace.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "circuit/builder.hpp"
#include "circuit/program.hpp"
#include "core/counter_random.hpp"
#include "dense_reference.hpp"
#include "noise/channel.hpp"
#include "trajectories/channel_choice.hpp"
#include "trajectories/channel_group.hpp"

namespace telm {
namespace {

using Targets = std::vector<std::uint64_t>;

// Gaussian real and imaginary parts divided by the norm, so the state has squared norm 1; a fixed
// seed repeats it each run.
ComplexBuffer random_state(std::uint64_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  ComplexBuffer state = ComplexBuffer::zeros(std::uint64_t{1} << n);
  double norm = 0.0;
  for (std::uint64_t i = 0; i < state.len(); ++i) {
    state.re()[i] = normal(rng);
    state.im()[i] = normal(rng);
    norm += state.re()[i] * state.re()[i] + state.im()[i] * state.im()[i];
  }
  for (std::uint64_t i = 0; i < state.len(); ++i) {
    state.re()[i] /= std::sqrt(norm);
    state.im()[i] /= std::sqrt(norm);
  }
  return state;
}

// Copies into std::complex for the reference arithmetic.
std::vector<std::complex<double>> dense(const ComplexBuffer& state) {
  std::vector<std::complex<double>> out(state.len());
  for (std::uint64_t i = 0; i < state.len(); ++i) out[i] = {state.re()[i], state.im()[i]};
  return out;
}

// M psi for a matrix m on `targets`, densely.
std::vector<std::complex<double>> apply_dense(std::uint64_t n, std::span<const Complex> m, const Targets& targets,
                                              const std::vector<std::complex<double>>& psi) {
  // embed builds the full 2^n by 2^n matrix of m on the targets; the product reads it row-major as
  // r * size + c.
  const testing::Dense full = testing::embed(n, m, targets);
  std::vector<std::complex<double>> out(psi.size());
  for (std::size_t r = 0; r < psi.size(); ++r) {
    for (std::size_t c = 0; c < psi.size(); ++c) out[r] += full[r * psi.size() + c] * psi[c];
  }
  return out;
}

double squared_norm(const std::vector<std::complex<double>>& v) {
  double sum = 0.0;
  for (const auto& a : v) sum += std::norm(a);
  return sum;
}

// The single channel step of a program of 3 qubits.
struct ChannelProgram {
  // Both are heap-held, so moving a ChannelProgram does not move the Circuit the program was
  // lowered from.
  std::unique_ptr<Circuit> circuit;
  std::unique_ptr<Program> program;
  // The builder received one operation, so steps[0] and channels[0] are that channel.
  [[nodiscard]] const ProgramStep& step() const { return program->steps[0]; }
  [[nodiscard]] const ProgramChannel& channel() const { return program->channels[0]; }
};

ChannelProgram one_channel(ChannelResult made, const Targets& targets) {
  EXPECT_TRUE(made.has_value());
  CircuitBuilder builder(SystemDescription::from_qubits(3).value(), false);
  EXPECT_TRUE(builder.apply_operator(
      std::make_unique<ChannelOperator>(std::make_shared<const QuantumChannel>(std::move(*made))), targets));
  ChannelProgram out;
  out.circuit = std::make_unique<Circuit>(std::move(builder).build());
  out.program = std::make_unique<Program>(lower(*out.circuit));
  return out;
}

ComplexMatrix two_qubit_kraus(double a, double b) {
  ComplexMatrix m = ComplexMatrix::zeros(4);
  m.set(0, 0, {a, 0});
  m.set(1, 2, {0, a});
  m.set(2, 1, {b, 0});
  m.set(3, 3, {0, b});
  return m;
}

struct ChannelCase {
  std::string name;
  std::function<ChannelResult()> make;
  Targets targets;
};
// gtest calls PrintTo to show a parameter, so failures print the case name instead of raw bytes.
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

class ChannelChoice : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelChoice, EachOperatorIsAppliedWithItsProbability) {
  const ChannelCase& c = GetParam();
  const ChannelProgram program = one_channel(c.make(), c.targets);
  const QuantumChannel& channel = *program.channel().channel;
  const ChannelPlan plan = plan_channel(program.channel(), program.step());
  const ComplexBuffer start = random_state(3, 42);
  const std::vector<std::complex<double>> psi = dense(start);

  // The candidates: each operator's result, normalised, with the probability it must be drawn with.
  const std::vector<ComplexMatrix>& operators = channel.is_mixture() ? channel.mixture_unitaries : channel.kraus;
  // Mixtures store unitaries with fixed probabilities; other channels store Kraus operators whose
  // probability depends on psi.
  std::vector<std::vector<std::complex<double>>> outcomes;
  std::vector<double> expected;
  for (std::size_t i = 0; i < operators.size(); ++i) {
    std::vector<std::complex<double>> out = apply_dense(3, operators[i].data, c.targets, psi);
    // psi has unit norm, so the squared norm of K psi is that Kraus operator's probability
    // directly.
    const double weight = squared_norm(out);
    for (auto& a : out) a /= std::sqrt(weight);
    outcomes.push_back(std::move(out));
    expected.push_back(channel.is_mixture() ? channel.mixture_probabilities[i] : weight);
  }

  constexpr int kDraws = 20000;
  // A fixed counter stream gives the same draws each run, so the statistical check is
  // reproducible.
  CounterStream stream(9, 0);
  std::vector<double> observed(operators.size());
  for (int d = 0; d < kDraws; ++d) {
    // Each draw starts from a fresh copy of the same state.
    ComplexBuffer state = start;
    apply_channel(program.channel(), plan, program.step(), state, stream.next_unit());
    const std::vector<std::complex<double>> got = dense(state);
    int matched = -1;
    for (std::size_t i = 0; i < outcomes.size() && matched < 0; ++i) {
      double distance = 0.0;
      for (std::size_t a = 0; a < got.size(); ++a) distance += std::norm(got[a] - outcomes[i][a]);
      // A squared distance below 1e-20 counts as that operator's normalised result; the first
      // match wins.
      if (distance < 1e-20) matched = static_cast<int>(i);
    }
    ASSERT_GE(matched, 0) << "draw " << d << " left a state that is no operator's normalised result";
    observed[matched] += 1.0;
  }
  double chi_square = 0.0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const double e = kDraws * expected[i];
    // An operator with probability zero must never be drawn, and it is left out of the sum to
    // avoid dividing by zero.
    if (e == 0.0) {
      EXPECT_EQ(observed[i], 0.0) << "operator " << i << " has probability 0";
      continue;
    }
    // Pearson's statistic: squared gap between observed and expected counts over the expected
    // count.
    chi_square += (observed[i] - e) * (observed[i] - e) / e;
  }
  // The 99.9th percentile of chi-square with 15 degrees of freedom is 37.7.
  EXPECT_LT(chi_square, 40.0);
}

INSTANTIATE_TEST_SUITE_P(
    Channels, ChannelChoice,
    ::testing::Values(
        ChannelCase{"depolarizing_one", [] { return depolarizing(1, 0.3); }, {1}},
        ChannelCase{"depolarizing_two", [] { return depolarizing(2, 0.6); }, {2, 0}},
        ChannelCase{"pauli", [] { return pauli_channel(0.1, 0.2, 0.3); }, {0}},
        ChannelCase{"amplitude_damping", [] { return amplitude_damping(0.35); }, {2}},
        ChannelCase{"phase_damping", [] { return phase_damping(0.5); }, {0}},
        ChannelCase{"thermal_relaxation", [] { return thermal_relaxation(20e-6, 30e-6, 15e-6); }, {1}},
        ChannelCase{"kraus_two_reversed",
                    [] {
                      // Two complete operators on qubits 2 and 1, listed in descending order.
                      return kraus_channel(2, {two_qubit_kraus(std::sqrt(0.3), std::sqrt(0.6)),
                                               two_qubit_kraus(std::sqrt(0.7), std::sqrt(0.4))});
                    },
                    {2, 1}}),
    [](const ::testing::TestParamInfo<ChannelCase>& info) { return info.param.name; });

TEST(ChannelChoice, ChannelsDrawnTogetherFollowTheNormsOfTheirProducts) {
  // Damping on qubit 0 and a two-qubit Kraus set on [2, 1]: disjoint, each K^dagger K diagonal.
  CircuitBuilder builder(SystemDescription::from_qubits(3).value(), false);
  const std::vector<std::pair<ChannelResult, Targets>> channels = {
      {amplitude_damping(0.45), {0}},
      {kraus_channel(2, {two_qubit_kraus(std::sqrt(0.3), std::sqrt(0.6)), two_qubit_kraus(std::sqrt(0.7), std::sqrt(0.4))}),
       {2, 1}}};
  std::vector<std::shared_ptr<const QuantumChannel>> held;
  for (const auto& [made, targets] : channels) {
    ASSERT_TRUE(made.has_value());
    // Each channel is copied into a shared_ptr kept here, so the test can read its Kraus operators
    // after building.
    held.push_back(std::make_shared<const QuantumChannel>(*made));
    ASSERT_TRUE(builder.apply_operator(std::make_unique<ChannelOperator>(held.back()), targets));
  }
  const Circuit circuit = std::move(builder).build();
  const Program program = lower(circuit);
  std::vector<ChannelPlan> plans;
  std::vector<GroupMember> members(2);
  for (std::size_t j = 0; j < 2; ++j) plans.push_back(plan_channel(program.channels[j], program.steps[j]));
  for (std::size_t j = 0; j < 2; ++j) {
    // Both channels have diagonal K^dagger K, and the plan must flag them as diagonal POVMs.
    ASSERT_TRUE(plans[j].diagonal_povm) << j;
    // The last field is the per-member draw, set on each iteration below.
    members[j] = {&program.channels[j], &plans[j], &program.steps[j], 0.0};
  }

  const ComplexBuffer start = random_state(3, 5);
  const std::vector<std::complex<double>> psi = dense(start);
  // The joint outcomes (a, b): K_a on qubit 0 after K_b on [2, 1], normalised, and their probabilities.
  std::vector<std::vector<std::complex<double>>> outcomes;
  // Index a * 2 + b, matching how chosen is combined below.
  std::vector<double> expected;
  for (std::size_t a = 0; a < 2; ++a) {
    for (std::size_t b = 0; b < 2; ++b) {
      // K_b on [2, 1] first, then K_a on qubit 0; on disjoint qubits the order leaves the product
      // unchanged.
      std::vector<std::complex<double>> out =
          apply_dense(3, held[0]->kraus[a].data, channels[0].second,
                      apply_dense(3, held[1]->kraus[b].data, channels[1].second, psi));
      // Left unnormalised: since psi has unit norm, this squared norm is the joint probability,
      // and because both sets are complete the four values sum to 1.
      expected.push_back(squared_norm(out));
      outcomes.push_back(std::move(out));
    }
  }
  constexpr int kDraws = 20000;
  CounterStream stream(3, 1);
  std::vector<double> observed(4);
  for (int d = 0; d < kDraws; ++d) {
    ComplexBuffer state = start;
    // Each member gets its own draw, and the group call takes a third.
    members[0].u = stream.next_unit();
    members[1].u = stream.next_unit();
    std::vector<std::size_t> chosen(2);
    const double norm2 = apply_channel_group(members, state, 1.0, stream.next_unit(), chosen);
    // chosen[0] is the damping operator and chosen[1] the Kraus pair's, matching the a * 2 + b
    // layout of outcomes.
    const std::size_t outcome = chosen[0] * 2 + chosen[1];
    // The state is K_a K_b psi itself, its squared norm returned.
    const std::vector<std::complex<double>> got = dense(state);
    // The group call leaves the state unnormalised, so it is compared with the unnormalised
    // product.
    double distance = 0.0;
    for (std::size_t x = 0; x < got.size(); ++x) distance += std::norm(got[x] - outcomes[outcome][x]);
    ASSERT_LT(distance, 1e-24) << "draw " << d;
    ASSERT_NEAR(norm2, expected[outcome], 1e-14);
    observed[outcome] += 1.0;
  }
  double chi_square = 0.0;
  for (std::size_t o = 0; o < 4; ++o) {
    // Four outcomes give three degrees of freedom.
    chi_square += (observed[o] - kDraws * expected[o]) * (observed[o] - kDraws * expected[o]) / (kDraws * expected[o]);
  }
  // The 99.9th percentile of chi-square with 3 degrees of freedom is 16.3.
  EXPECT_LT(chi_square, 16.3);
}

TEST(ChannelChoice, TheTargetDensityIsThePartialTrace) {
  const ComplexBuffer state = random_state(3, 7);
  const std::vector<std::complex<double>> psi = dense(state);
  for (const Targets& targets : {Targets{0}, Targets{2}, Targets{0, 2}, Targets{1, 2}}) {
    const ChannelProgram program =
        one_channel(targets.size() == 1 ? amplitude_damping(0.1) : depolarizing(2, 0.1), targets);
    // Sixteen entries fit the largest, 4x4, case for two targets; one target uses the first four.
    std::vector<Complex> rho(16);
    target_density(state, program.step(), rho.data());
    const std::uint64_t dim = std::uint64_t{1} << targets.size();
    for (std::uint64_t j = 0; j < dim; ++j) {
      for (std::uint64_t k = 0; k < dim; ++k) {
        // sum over states whose targets read j and k, the rest equal.
        std::complex<double> want = 0.0;
        // Example: targets {0, 2} with j = 2 (binary 10) keep x with qubit 0 set and qubit 2
        // clear, so x = 4 or 6.
        for (std::uint64_t x = 0; x < 8; ++x) {
          std::uint64_t local = 0;
          // Target t is bit 2 - t of x, and the first target becomes the most significant bit of
          // local.
          for (std::uint64_t t : targets) local = (local << 1) | ((x >> (2 - t)) & 1);
          if (local != j) continue;
          // y equals x except that its target bits are rewritten to read k, so the non-target
          // qubits agree.
          std::uint64_t y = x;
          for (std::size_t b = 0; b < targets.size(); ++b) {
            const std::uint64_t bit = std::uint64_t{1} << (2 - targets[b]);
            y = ((k >> (targets.size() - 1 - b)) & 1) ? (y | bit) : (y & ~bit);
          }
          // rho[j][k] accumulates psi[x] * conj(psi[y]) over all such pairs.
          want += psi[x] * std::conj(psi[y]);
        }
        EXPECT_NEAR(rho[j * dim + k].re, want.real(), 1e-14);
        EXPECT_NEAR(rho[j * dim + k].im, want.imag(), 1e-14);
      }
    }
  }
}

TEST(ChannelChoice, PickIndexSkipsZeroWeightsAndScalesByTheTotal) {
  // The weights total 2.0, so u is scaled to u * 2 and compared against the cumulative sums 0,
  // 0.5, 0.5, 2.0, 2.0.
  const std::vector<double> weights = {0.0, 0.5, 0.0, 1.5, 0.0};
  // u = 0 would fall on index 0, but its weight is zero, so the first positive weight, index 1, is
  // chosen.
  EXPECT_EQ(pick_index(weights, 0.0), 1u);
  // 0.2499 * 2 = 0.4998, still below 0.5, so index 1.
  EXPECT_EQ(pick_index(weights, 0.2499), 1u);
  // 0.25 * 2 = 0.5 lands exactly on the boundary and moves on past the zero weight at index 2 to
  // index 3.
  EXPECT_EQ(pick_index(weights, 0.25), 3u);
  // Just below 1 scales to just below 2, still index 3; the trailing zero weight at index 4 is
  // never chosen.
  EXPECT_EQ(pick_index(weights, std::nextafter(1.0, 0.0)), 3u);
}

}  // namespace
}  // namespace telm
