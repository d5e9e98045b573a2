#include "noise/channel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace telm {
namespace {

using C = std::complex<double>;

double max_completeness_error(const QuantumChannel& channel) {
  const std::uint64_t dim = std::uint64_t{1} << channel.n_targets;
  double worst = 0.0;
  for (std::uint64_t r = 0; r < dim; ++r) {
    for (std::uint64_t c = 0; c < dim; ++c) {
      C sum = 0.0;
      for (const ComplexMatrix& k : channel.kraus) {
        for (std::uint64_t j = 0; j < dim; ++j) sum += std::conj(to_std(k.get(j, r))) * to_std(k.get(j, c));
      }
      worst = std::max(worst, std::abs(sum - C(r == c ? 1.0 : 0.0)));
    }
  }
  return worst;
}

struct NamedChannel {
  std::string name;
  std::vector<double> strengths;
  std::uint64_t n_targets;
  bool mixture;
  std::size_t n_kraus;
};

TEST(Channel, EveryChannelIsTracePreservingAndKnowsWhetherItIsAMixture) {
  const NamedChannel cases[] = {
      {"depolarizing", {0.1}, 1, true, 4},        {"depolarizing", {0.3}, 2, true, 16},
      {"depolarizing", {0.0}, 2, true, 1},        {"bit_flip", {0.25}, 1, true, 2},
      {"phase_flip", {1.0}, 1, true, 1},          {"pauli_channel", {0.1, 0.0, 0.2}, 1, true, 3},
      {"amplitude_damping", {0.3}, 1, false, 2},  {"phase_damping", {0.3}, 1, false, 2},
      {"thermal_relaxation", {50e-6, 70e-6, 1e-6}, 1, false, 3},
  };
  for (const NamedChannel& c : cases) {
    SCOPED_TRACE(c.name + " on " + std::to_string(c.n_targets));
    const ChannelResult made = make_channel(c.name, c.strengths, c.n_targets, {});
    ASSERT_TRUE(made.has_value()) << made.error().argument << ": " << made.error().detail;
    EXPECT_EQ(made->name, c.name);
    EXPECT_EQ(made->strengths, c.strengths);
    EXPECT_EQ(made->kraus.size(), c.n_kraus);  // operators that are exactly zero are dropped
    EXPECT_LT(max_completeness_error(*made), 1e-14);
    EXPECT_EQ(made->is_mixture(), c.mixture);
    if (made->is_mixture()) {
      double total = 0.0;
      for (double p : made->mixture_probabilities) total += p;
      EXPECT_NEAR(total, 1.0, 1e-14);
    }
  }
}

TEST(Channel, ThermalRelaxationDecaysPopulationWithT1AndCoherenceWithT2) {
  const double t1 = 40e-6, t2 = 30e-6, time = 5e-6;
  const ChannelResult made = thermal_relaxation(t1, t2, time);
  ASSERT_TRUE(made.has_value());
  // rho = |1><1|: the population left in |1> is sum |K_i[1][1]|^2; rho = |+><+|: the coherence
  // rho_01 becomes sum K_i[0][0] conj(K_i[1][1]) / 2.
  double excited = 0.0;
  C coherence = 0.0;
  for (const ComplexMatrix& k : made->kraus) {
    excited += std::norm(to_std(k.get(1, 1)));
    coherence += to_std(k.get(0, 0)) * std::conj(to_std(k.get(1, 1))) * 0.5;
  }
  EXPECT_NEAR(excited, std::exp(-time / t1), 1e-15);
  EXPECT_NEAR(coherence.real(), 0.5 * std::exp(-time / t2), 1e-15);
}

TEST(Channel, AKrausSetOfScaledUnitariesIsRunAsAMixture) {
  const double s = std::sqrt(0.5);
  ComplexMatrix identity = ComplexMatrix::zeros(2);
  identity.data = {{s, 0}, {0, 0}, {0, 0}, {s, 0}};
  ComplexMatrix y = ComplexMatrix::zeros(2);
  y.data = {{0, 0}, {0, -s}, {0, s}, {0, 0}};
  const ChannelResult made = kraus_channel(1, {identity, y});
  ASSERT_TRUE(made.has_value());
  ASSERT_TRUE(made->is_mixture());
  EXPECT_NEAR(made->mixture_probabilities[0], 0.5, 1e-15);
  EXPECT_NEAR(to_std(made->mixture_unitaries[1].get(1, 0)).imag(), 1.0, 1e-15);
}

TEST(Channel, RefusalsNameTheArgument) {
  ComplexMatrix half = ComplexMatrix::zeros(2);
  half.data = {{0.5, 0}, {0, 0}, {0, 0}, {0.5, 0}};
  ComplexMatrix wide = ComplexMatrix::zeros(4);
  const struct {
    ChannelResult made;
    std::string argument;
    std::string detail_part;
  } cases[] = {
      {depolarizing(1, 1.5), "p", "1.5 is not a probability"},
      {depolarizing(3, 0.1), "targets", "3 qubit(s)"},
      {bit_flip(-0.0001), "p", "-0.0001"},
      {phase_flip(std::nan("")), "p", "nan"},
      {pauli_channel(0.5, 0.4, 0.3), "px", "is more than 1"},
      {amplitude_damping(2.0), "gamma", "2.0 is not"},
      {thermal_relaxation(10e-6, 30e-6, 1e-6), "t2", "more than 2 * t1"},
      {thermal_relaxation(-1.0, 1.0, 1.0), "t1", "greater than 0"},
      {thermal_relaxation(1.0, 1.0, -1.0), "time", "at least 0"},
      {kraus_channel(1, {half}), "operators", "not trace preserving"},
      {kraus_channel(1, {wide}), "operators", "4 x 4"},
      {kraus_channel(1, {}), "operators", "no Kraus operators"},
      {make_channel("dephase", {}, 1, {}), "name", "unknown channel 'dephase'"},
      {make_channel("bit_flip", std::vector<double>{0.1, 0.2}, 1, {}), "strengths", "takes 1"},
      {make_channel("bit_flip", std::vector<double>{0.1}, 2, {}), "targets", "acts on 1"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.made.has_value()) << c.argument;
    EXPECT_EQ(c.made.error().argument, c.argument);
    EXPECT_NE(c.made.error().detail.find(c.detail_part), std::string::npos) << c.made.error().detail;
  }
}

}  // namespace
}  // namespace telm
