#include "noise/channel.hpp"

#include "core/number_text.hpp"

#include <array>
#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>

namespace telm {
namespace {

using C = std::complex<double>;

std::unexpected<ChannelRefusal> refuse(std::string argument, std::string detail) {
  return std::unexpected(ChannelRefusal{std::move(argument), std::move(detail)});
}

std::optional<ChannelRefusal> check_probability(const char* argument, double p) {
  if (p >= 0.0 && p <= 1.0) return std::nullopt;
  return ChannelRefusal{argument, number_text(p) + " is not a probability between 0 and 1"};
}

std::optional<ChannelRefusal> check_time(const char* argument, double t, bool zero_allowed) {
  if (std::isfinite(t) && (zero_allowed ? t >= 0.0 : t > 0.0)) return std::nullopt;
  return ChannelRefusal{argument, number_text(t) + (zero_allowed ? " is not a finite time of at least 0"
                                                                  : " is not a finite time greater than 0")};
}

ComplexMatrix matrix_2x2(C a, C b, C c, C d) {
  ComplexMatrix m = ComplexMatrix::zeros(2);
  m.data = {from_std(a), from_std(b), from_std(c), from_std(d)};
  return m;
}

// I, X, Y, Z.
std::array<ComplexMatrix, 4> paulis() {
  const C one{1.0, 0.0};
  const C zero{0.0, 0.0};
  const C i{0.0, 1.0};
  return {matrix_2x2(one, zero, zero, one), matrix_2x2(zero, one, one, zero), matrix_2x2(zero, -i, i, zero),
          matrix_2x2(one, zero, zero, -one)};
}

ComplexMatrix kron(const ComplexMatrix& a, const ComplexMatrix& b) {
  ComplexMatrix out = ComplexMatrix::zeros(a.dim * b.dim);
  for (std::uint64_t r = 0; r < out.dim; ++r) {
    for (std::uint64_t c = 0; c < out.dim; ++c) {
      out.set(r, c, from_std(to_std(a.get(r / b.dim, c / b.dim)) * to_std(b.get(r % b.dim, c % b.dim))));
    }
  }
  return out;
}

ComplexMatrix scaled(ComplexMatrix m, double factor) {
  for (Complex& entry : m.data) entry = Complex{entry.re * factor, entry.im * factor};
  return m;
}

// sum_i K_i^dagger K_i.
ComplexMatrix completeness(const std::vector<ComplexMatrix>& kraus, std::uint64_t dim) {
  ComplexMatrix sum = ComplexMatrix::zeros(dim);
  for (const ComplexMatrix& k : kraus) {
    for (std::uint64_t r = 0; r < dim; ++r) {
      for (std::uint64_t c = 0; c < dim; ++c) {
        C entry = to_std(sum.get(r, c));
        for (std::uint64_t j = 0; j < dim; ++j) entry += std::conj(to_std(k.get(j, r))) * to_std(k.get(j, c));
        sum.set(r, c, from_std(entry));
      }
    }
  }
  return sum;
}

// K^dagger K = c I for every K (within a relative 1e-12) makes the channel a mixture of the
// unitaries K / sqrt(c) with probabilities c. Operators that are exactly zero are dropped first.
QuantumChannel finish(std::string name, std::uint8_t n_targets, std::vector<ComplexMatrix> kraus) {
  QuantumChannel channel;
  channel.name = std::move(name);
  channel.n_targets = n_targets;
  const std::uint64_t dim = std::uint64_t{1} << n_targets;
  for (ComplexMatrix& k : kraus) {
    const bool zero = std::all_of(k.data.begin(), k.data.end(), [](Complex z) { return z.re == 0.0 && z.im == 0.0; });
    if (!zero) channel.kraus.push_back(std::move(k));
  }
  std::vector<double> probabilities;
  std::vector<ComplexMatrix> unitaries;
  for (const ComplexMatrix& k : channel.kraus) {
    const ComplexMatrix product = completeness({k}, dim);
    const double c = product.get(0, 0).re;
    bool proportional = c > 0.0;
    for (std::uint64_t r = 0; r < dim && proportional; ++r) {
      for (std::uint64_t col = 0; col < dim && proportional; ++col) {
        const Complex entry = product.get(r, col);
        const double expected = r == col ? c : 0.0;
        proportional = std::abs(entry.re - expected) <= 1e-12 * c && std::abs(entry.im) <= 1e-12 * c;
      }
    }
    if (!proportional) return channel;
    probabilities.push_back(c);
    unitaries.push_back(scaled(k, 1.0 / std::sqrt(c)));
  }
  channel.mixture_probabilities = std::move(probabilities);
  channel.mixture_unitaries = std::move(unitaries);
  return channel;
}

// p_0 I + the sum over the Paulis of `weights`, each sqrt(weight) P.
QuantumChannel pauli_mixture(std::string name, std::uint8_t n_targets, double identity_weight,
                      const std::vector<std::pair<ComplexMatrix, double>>& weighted) {
  std::vector<ComplexMatrix> kraus;
  kraus.push_back(scaled(n_targets == 1 ? paulis()[0] : kron(paulis()[0], paulis()[0]),
                         std::sqrt(std::max(identity_weight, 0.0))));
  for (const auto& [pauli, weight] : weighted) kraus.push_back(scaled(pauli, std::sqrt(weight)));
  return finish(std::move(name), n_targets, std::move(kraus));
}

}  // namespace

ChannelResult depolarizing(std::uint64_t n_targets, double p) {
  if (n_targets != 1 && n_targets != 2) {
    return refuse("targets", std::to_string(n_targets) + " qubit(s) given, depolarizing acts on 1 or 2");
  }
  if (auto refused = check_probability("p", p)) return std::unexpected(*refused);
  const auto pauli = paulis();
  std::vector<std::pair<ComplexMatrix, double>> weighted;
  if (n_targets == 1) {
    for (int a = 1; a < 4; ++a) weighted.emplace_back(pauli[a], p / 3.0);
  } else {
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 4; ++b) {
        if (a != 0 || b != 0) weighted.emplace_back(kron(pauli[a], pauli[b]), p / 15.0);
      }
    }
  }
  return pauli_mixture("depolarizing", static_cast<std::uint8_t>(n_targets), 1.0 - p, weighted);
}

ChannelResult bit_flip(double p) {
  if (auto refused = check_probability("p", p)) return std::unexpected(*refused);
  return pauli_mixture("bit_flip", 1, 1.0 - p, {{paulis()[1], p}});
}

ChannelResult phase_flip(double p) {
  if (auto refused = check_probability("p", p)) return std::unexpected(*refused);
  return pauli_mixture("phase_flip", 1, 1.0 - p, {{paulis()[3], p}});
}

ChannelResult pauli_channel(double px, double py, double pz) {
  if (auto refused = check_probability("px", px)) return std::unexpected(*refused);
  if (auto refused = check_probability("py", py)) return std::unexpected(*refused);
  if (auto refused = check_probability("pz", pz)) return std::unexpected(*refused);
  const double total = px + py + pz;
  // A sum that rounding alone pushed past 1 is accepted; the identity's weight is then 0.
  if (total > 1.0 + 1e-12) {
    return refuse("px", "px + py + pz = " + number_text(total) + " is more than 1");
  }
  const auto pauli = paulis();
  return pauli_mixture("pauli_channel", 1, 1.0 - total, {{pauli[1], px}, {pauli[2], py}, {pauli[3], pz}});
}

ChannelResult amplitude_damping(double gamma) {
  if (auto refused = check_probability("gamma", gamma)) return std::unexpected(*refused);
  const C zero{0.0, 0.0};
  return finish("amplitude_damping", 1,
                {matrix_2x2(C{1.0, 0.0}, zero, zero, C{std::sqrt(1.0 - gamma), 0.0}),
                 matrix_2x2(zero, C{std::sqrt(gamma), 0.0}, zero, zero)});
}

ChannelResult phase_damping(double gamma) {
  if (auto refused = check_probability("gamma", gamma)) return std::unexpected(*refused);
  const C zero{0.0, 0.0};
  return finish("phase_damping", 1,
                {matrix_2x2(C{1.0, 0.0}, zero, zero, C{std::sqrt(1.0 - gamma), 0.0}),
                 matrix_2x2(zero, zero, zero, C{std::sqrt(gamma), 0.0})});
}

ChannelResult thermal_relaxation(double t1, double t2, double time) {
  if (auto refused = check_time("t1", t1, false)) return std::unexpected(*refused);
  if (auto refused = check_time("t2", t2, false)) return std::unexpected(*refused);
  if (auto refused = check_time("time", time, true)) return std::unexpected(*refused);
  if (t2 > 2.0 * t1) {
    return refuse("t2", number_text(t2) + " is more than 2 * t1 = " + number_text(2.0 * t1));
  }
  // Populations relax as exp(-time / t1); amplitude damping alone leaves the coherence at
  // exp(-time / (2 t1)), and a dephasing of strength lambda multiplies it by sqrt(1 - lambda).
  const double gamma = -std::expm1(-time / t1);
  const double lambda = std::clamp(-std::expm1(time / t1 - 2.0 * time / t2), 0.0, 1.0);
  const C zero{0.0, 0.0};
  return finish("thermal_relaxation", 1,
                {matrix_2x2(C{1.0, 0.0}, zero, zero, C{std::sqrt((1.0 - gamma) * (1.0 - lambda)), 0.0}),
                 matrix_2x2(zero, C{std::sqrt(gamma), 0.0}, zero, zero),
                 matrix_2x2(zero, zero, zero, C{std::sqrt(lambda * (1.0 - gamma)), 0.0})});
}

ChannelResult kraus_channel(std::uint64_t n_targets, std::vector<ComplexMatrix> kraus) {
  if (n_targets != 1 && n_targets != 2) {
    return refuse("targets", std::to_string(n_targets) + " qubit(s) given, a Kraus channel acts on 1 or 2");
  }
  if (kraus.empty()) return refuse("operators", "no Kraus operators given");
  const std::uint64_t dim = std::uint64_t{1} << n_targets;
  for (std::size_t i = 0; i < kraus.size(); ++i) {
    const ComplexMatrix& k = kraus[i];
    if (k.dim != dim || k.data.size() != dim * dim) {
      return refuse("operators", "operator " + std::to_string(i) + " is " + std::to_string(k.dim) + " x " +
                                 std::to_string(k.dim) + ", expected " + std::to_string(dim) + " x " +
                                 std::to_string(dim) + " for " + std::to_string(n_targets) + " target(s)");
    }
    for (const Complex& z : k.data) {
      if (!std::isfinite(z.re) || !std::isfinite(z.im)) {
        return refuse("operators", "operator " + std::to_string(i) + " has an entry that is not finite");
      }
    }
  }
  const ComplexMatrix sum = completeness(kraus, dim);
  double deviation = 0.0;
  for (std::uint64_t r = 0; r < dim; ++r) {
    for (std::uint64_t c = 0; c < dim; ++c) {
      const Complex entry = sum.get(r, c);
      deviation = std::max(deviation, std::hypot(entry.re - (r == c ? 1.0 : 0.0), entry.im));
    }
  }
  if (!(deviation <= kTracePreservingTolerance)) {
    return refuse("operators", "sum of K^dagger K differs from the identity by " + number_text(deviation) +
                               " (more than " + number_text(kTracePreservingTolerance) + "): not trace preserving");
  }
  return finish("kraus", static_cast<std::uint8_t>(n_targets), std::move(kraus));
}

namespace {

ChannelResult with_strengths(ChannelResult made, std::span<const double> strengths) {
  if (made) made->strengths.assign(strengths.begin(), strengths.end());
  return made;
}

}  // namespace

ChannelResult make_channel(std::string_view name, std::span<const double> strengths, std::uint64_t n_targets,
                           std::vector<ComplexMatrix> kraus) {
  // One row per channel: its name, its strengths, its width, and how it is made from them.
  using Maker = ChannelResult (*)(std::uint64_t n_targets, const double* s, std::vector<ComplexMatrix>& kraus);
  struct Row {
    std::string_view name;
    std::size_t n_strengths;
    bool any_width;  // acts on 1 or 2 qubits; else on one
    Maker make;
  };
  static constexpr Row kRows[] = {
      {"depolarizing", 1, true, [](std::uint64_t n, const double* s, auto&) { return depolarizing(n, s[0]); }},
      {"bit_flip", 1, false, [](std::uint64_t, const double* s, auto&) { return bit_flip(s[0]); }},
      {"phase_flip", 1, false, [](std::uint64_t, const double* s, auto&) { return phase_flip(s[0]); }},
      {"pauli_channel", 3, false,
       [](std::uint64_t, const double* s, auto&) { return pauli_channel(s[0], s[1], s[2]); }},
      {"amplitude_damping", 1, false, [](std::uint64_t, const double* s, auto&) { return amplitude_damping(s[0]); }},
      {"phase_damping", 1, false, [](std::uint64_t, const double* s, auto&) { return phase_damping(s[0]); }},
      {"thermal_relaxation", 3, false,
       [](std::uint64_t, const double* s, auto&) { return thermal_relaxation(s[0], s[1], s[2]); }},
      {"kraus", 0, true,
       [](std::uint64_t n, const double*, std::vector<ComplexMatrix>& k) { return kraus_channel(n, std::move(k)); }},
  };
  const Row* row = nullptr;
  for (const Row& candidate : kRows) {
    if (candidate.name == name) row = &candidate;
  }
  if (row == nullptr) return refuse("name", "unknown channel '" + std::string(name) + "'");
  if (strengths.size() != row->n_strengths) {
    return refuse("strengths", "channel '" + std::string(name) + "' takes " + std::to_string(row->n_strengths) +
                                   " strength(s), " + std::to_string(strengths.size()) + " given");
  }
  if (!row->any_width && n_targets != 1) {
    return refuse("targets", std::to_string(n_targets) + " qubit(s) given, channel '" + std::string(name) +
                                 "' acts on 1");
  }
  ChannelResult made = row->make(n_targets, strengths.data(), kraus);
  return with_strengths(std::move(made), strengths);
}

Result<ComplexMatrix> ChannelOperator::matrix(const SystemDescription& /*system*/,
                                              std::span<const std::uint64_t> /*targets*/,
                                              std::span<const double> /*params*/) const {
  return fail(errors::NotImplemented{"channel '" + channel_->name + "' has Kraus operators, not a matrix"});
}

}  // namespace telm
