#include "statevector/pauli_sum.hpp"

#include <algorithm>
#include <bit>
#include <map>

namespace telm {
namespace {

// The sign bit of (-1)^popcount(j & mask), to XOR into a double.
inline std::uint64_t parity_bit(std::uint64_t j, std::uint64_t mask) {
  return static_cast<std::uint64_t>(std::popcount(j & mask) & 1) << 63;
}
inline double flip_sign(double value, std::uint64_t bit) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(value) ^ bit);
}

// The indices j with bit `high` clear, in ascending order: the i-th has i's bits with a zero
// inserted at `high`.
inline std::uint64_t with_zero_at(std::uint64_t i, std::uint64_t high) {
  return ((i & ~(high - 1)) << 1) | (i & (high - 1));
}

// For a Pauli string P with flip mask f, sign mask s and m Y letters (mod 4),
// P|j> = i^m (-1)^popcount(j & s) |j ^ f>. With f = 0, <psi|P|psi> is a signed sum of
// probabilities; otherwise each pair (j, j ^ f) contributes 2 Re(i^m (-1)^popcount(j & s)
// a_j conj(a_{j^f})), visited once through the j with the highest bit of f clear.
// Re(i^m z) is Re z, -Im z, -Re z, Im z for m = 0, 1, 2, 3.

// One string: the common case, kept free of per-term loops.
template <int M>
double evaluate_one(const double* re, const double* im, std::uint64_t len, std::uint64_t flip, std::uint64_t sign) {
  double sum = 0.0;
  if (flip == 0) {
    for (std::uint64_t j = 0; j < len; ++j) sum = sum + flip_sign(re[j] * re[j] + im[j] * im[j], parity_bit(j, sign));
    return sum;
  }
  const std::uint64_t high = std::uint64_t{1} << (63 - std::countl_zero(flip));
  for (std::uint64_t i = 0; i < len / 2; ++i) {
    const std::uint64_t j = with_zero_at(i, high);
    const std::uint64_t k = j ^ flip;
    const double part = (M % 2 == 0) ? re[j] * re[k] + im[j] * im[k] : im[j] * re[k] - re[j] * im[k];
    sum = sum + flip_sign(part, parity_bit(j, sign));
  }
  return (M == 1 || M == 2) ? -2.0 * sum : 2.0 * sum;
}

// Several strings sharing the flip mask, summed in one pass: each pair's product is formed once.
// Adds each string's sum into `sums` and returns the factor they all still need (2 for pairs).
double evaluate_many(const double* re, const double* im, std::uint64_t len, std::uint64_t flip,
                     std::span<const std::uint64_t> signs, std::span<const std::uint8_t> y_phases,
                     std::span<double> sums) {
  const std::size_t n_terms = signs.size();
  if (flip == 0) {
    for (std::uint64_t j = 0; j < len; ++j) {
      const double probability = re[j] * re[j] + im[j] * im[j];
      for (std::size_t t = 0; t < n_terms; ++t) sums[t] = sums[t] + flip_sign(probability, parity_bit(j, signs[t]));
    }
    return 1.0;
  }
  const std::uint64_t high = std::uint64_t{1} << (63 - std::countl_zero(flip));
  for (std::uint64_t i = 0; i < len / 2; ++i) {
    const std::uint64_t j = with_zero_at(i, high);
    const std::uint64_t k = j ^ flip;
    const double real_part = re[j] * re[k] + im[j] * im[k];
    const double imag_part = im[j] * re[k] - re[j] * im[k];
    for (std::size_t t = 0; t < n_terms; ++t) {
      const std::uint8_t m = y_phases[t];
      const double selected = (m & 1) ? imag_part : real_part;
      const std::uint64_t negative = static_cast<std::uint64_t>(m == 1 || m == 2) << 63;
      sums[t] = sums[t] + flip_sign(selected, parity_bit(j, signs[t]) ^ negative);
    }
  }
  return 2.0;
}

double evaluate_group(AmplitudeView amplitudes, std::uint64_t flip, std::span<const std::uint64_t> signs,
                      std::span<const double> coefficients, std::span<const std::uint8_t> y_phases) {
  const double* re = amplitudes.re();
  const double* im = amplitudes.im();
  const std::uint64_t len = amplitudes.size();
  if (signs.size() == 1) {
    double value = 0.0;
    switch (y_phases[0]) {
      case 0: value = evaluate_one<0>(re, im, len, flip, signs[0]); break;
      case 1: value = evaluate_one<1>(re, im, len, flip, signs[0]); break;
      case 2: value = evaluate_one<2>(re, im, len, flip, signs[0]); break;
      default: value = evaluate_one<3>(re, im, len, flip, signs[0]); break;
    }
    return coefficients[0] * value;
  }
  std::vector<double> sums(signs.size(), 0.0);
  const double scale = evaluate_many(re, im, len, flip, signs, y_phases, sums);
  double total = 0.0;
  for (std::size_t t = 0; t < sums.size(); ++t) total = total + coefficients[t] * (scale * sums[t]);
  return total;
}

std::uint8_t y_count(const PauliTerm& term) { return static_cast<std::uint8_t>(std::popcount(term.flip & term.sign) & 3); }

}  // namespace

PauliSum::PauliSum(std::uint64_t n_qubits, std::span<const PauliTerm> terms)
    : n_qubits_(n_qubits), terms_(terms.begin(), terms.end()) {
  std::map<std::uint64_t, std::size_t> group_of_flip;
  for (const PauliTerm& term : terms) {
    const auto [found, inserted] = group_of_flip.try_emplace(term.flip, groups_.size());
    if (inserted) groups_.push_back(Group{term.flip, {}, {}, {}});
    Group& group = groups_[found->second];
    group.signs.push_back(term.sign);
    group.coefficients.push_back(term.coefficient);
    group.y_phases.push_back(y_count(term));
  }
}

Result<ComplexMatrix> PauliSum::matrix(const SystemDescription&, std::span<const std::uint64_t>,
                                       std::span<const double>) const {
  return fail(errors::NotImplemented{"the matrix of a Pauli sum"});
}

Result<double> PauliSum::expectation_value(const SystemDescription& system, std::span<const std::uint64_t> targets,
                                           AmplitudeView amplitudes, std::span<const double> params) const {
  if (targets.size() != n_qubits_) return fail(errors::TargetCountMismatch{n_qubits_, targets.size()});
  if (!params.empty()) return fail(errors::ParameterCountMismatch{0, params.size()});
  if (!system.all_qubits() || system.n_subsystems() != n_qubits_) {
    return fail(errors::NotImplemented{"Pauli sums are measured on all qubits of a qubit system"});
  }
  if (amplitudes.size() != system.total_dim()) {
    return fail(errors::DimensionMismatch{amplitudes.size(), system.total_dim()});
  }
  double total = 0.0;
  for (std::size_t group = 0; group < groups_.size(); ++group) total = total + group_expectation(amplitudes, group);
  return total;
}

double PauliSum::group_expectation(AmplitudeView amplitudes, std::size_t group) const {
  const Group& g = groups_[group];
  return evaluate_group(amplitudes, g.flip, g.signs, g.coefficients, g.y_phases);
}

}  // namespace telm
