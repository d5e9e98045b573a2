#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/amplitude_view.hpp"
#include "core/operator.hpp"

namespace telm {

// A Pauli string on all n qubits as two bit masks over amplitude indices (qubit q is bit
// n-1-q): `flip` has the bits of its X and Y letters, `sign` those of its Z and Y letters.
struct PauliTerm {
  std::uint64_t flip = 0;
  std::uint64_t sign = 0;
  double coefficient = 1.0;
};

// A Hermitian sum of Pauli strings on n qubits, its terms grouped by their flip mask so that
// each group is evaluated in one pass over the amplitudes, however many terms it has.
class PauliSum final : public Observable {
 public:
  PauliSum(std::uint64_t n_qubits, std::span<const PauliTerm> terms);

  // Measured on every qubit, in order 0 .. n-1.
  [[nodiscard]] std::uint64_t n_targets() const override { return n_qubits_; }
  [[nodiscard]] const ParamSpec& param_spec() const override { return binding_; }
  // The dense matrix is never needed: this observable is only measured.
  [[nodiscard]] Result<ComplexMatrix> matrix(const SystemDescription& system, std::span<const std::uint64_t> targets,
                                             std::span<const double> params) const override;
  [[nodiscard]] Result<double> expectation_value(const SystemDescription& system,
                                                 std::span<const std::uint64_t> targets, AmplitudeView amplitudes,
                                                 std::span<const double> params) const override;

  [[nodiscard]] std::size_t n_groups() const { return groups_.size(); }
  // The terms as given, for applying the sum to a state (adjoint differentiation).
  [[nodiscard]] std::span<const PauliTerm> terms() const { return terms_; }
  // The part of the expectation value from group `group` (below n_groups()), on a state of
  // n_qubits qubits: expectation_value sums these in group order, so groups may be evaluated
  // on different threads with the same result.
  [[nodiscard]] double group_expectation(AmplitudeView amplitudes, std::size_t group) const;

 private:
  struct Group {
    std::uint64_t flip;
    // One entry per term of the group.
    std::vector<std::uint64_t> signs;
    std::vector<double> coefficients;
    std::vector<std::uint8_t> y_phases;  // number of Y letters mod 4
  };

  std::uint64_t n_qubits_;
  std::vector<Group> groups_;
  std::vector<PauliTerm> terms_;
  ParamSpec binding_;
};

}  // namespace telm
