#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/complex.hpp"
#include "core/operator.hpp"

namespace telm {

// A quantum channel on one or two qubits, rho -> sum_i K_i rho K_i^dagger, trace preserving
// (sum_i K_i^dagger K_i = I). Matrices number the basis states of the targets with the first
// target as the most significant bit, as gates do.
struct QuantumChannel {
  std::string name;  // what a refusal names: "depolarizing", "amplitude_damping", "kraus", ...
  std::uint8_t n_targets = 1;
  // The strengths it was made with, in the order make_channel takes them (none for "kraus"):
  // with the name (and the Kraus operators of "kraus") they make the channel again.
  std::vector<double> strengths;
  std::vector<ComplexMatrix> kraus;
  // When the channel is a mixture of unitaries, rho -> sum_i p_i U_i rho U_i^dagger, the p_i (summing
  // to 1) and the U_i: a trajectory picks U_i with probability p_i without computing a norm. Empty
  // for a general channel, whose trajectories pick K_i with probability |K_i psi|^2.
  std::vector<double> mixture_probabilities;
  std::vector<ComplexMatrix> mixture_unitaries;

  [[nodiscard]] bool is_mixture() const { return !mixture_probabilities.empty(); }
};

// Why a channel's arguments were refused: the argument's name as the user wrote it, and what is wrong
// with its value ("1.5 is not a probability between 0 and 1").
struct ChannelRefusal {
  std::string argument;
  std::string detail;
};
using ChannelResult = std::expected<QuantumChannel, ChannelRefusal>;

// How far sum K^dagger K may be from the identity, entry by entry, for a Kraus set to be accepted.
inline constexpr double kTracePreservingTolerance = 1e-10;

// The channels of the package, with the Kraus operators their docstrings state. Every strength is
// checked here: a probability outside [0, 1], a negative or inconsistent time, a Kraus set that is
// not trace preserving or of the wrong shape are refused naming the argument and value.
//
// Each Pauli other than the identity with probability p / (4**k - 1), k = n_targets (1 or 2).
[[nodiscard]] ChannelResult depolarizing(std::uint64_t n_targets, double p);
// X with probability p.
[[nodiscard]] ChannelResult bit_flip(double p);
// Z with probability p.
[[nodiscard]] ChannelResult phase_flip(double p);
// X, Y, Z with probabilities px, py, pz (their sum at most 1).
[[nodiscard]] ChannelResult pauli_channel(double px, double py, double pz);
// K0 = [[1, 0], [0, sqrt(1 - gamma)]], K1 = [[0, sqrt(gamma)], [0, 0]].
[[nodiscard]] ChannelResult amplitude_damping(double gamma);
// K0 = [[1, 0], [0, sqrt(1 - gamma)]], K1 = [[0, 0], [0, sqrt(gamma)]].
[[nodiscard]] ChannelResult phase_damping(double gamma);
// Relaxation to |0> with time constants t1 and t2 (t2 <= 2 t1) over `time`: amplitude damping with
// gamma = 1 - exp(-time / t1) followed by the pure dephasing that makes the coherence decay as
// exp(-time / t2).
[[nodiscard]] ChannelResult thermal_relaxation(double t1, double t2, double time);
// Any Kraus set on `n_targets` qubits: every matrix 2**n x 2**n, sum K^dagger K = I within
// kTracePreservingTolerance.
[[nodiscard]] ChannelResult kraus_channel(std::uint64_t n_targets, std::vector<ComplexMatrix> kraus);

// The channel called `name` (one of the functions above, by its name) with `strengths` in the order
// of that function's arguments; `kraus` is read by "kraus" only. An unknown name or a wrong count
// of strengths is refused as the argument "name" or "strengths".
[[nodiscard]] ChannelResult make_channel(std::string_view name, std::span<const double> strengths,
                                         std::uint64_t n_targets, std::vector<ComplexMatrix> kraus);

// A channel as a circuit holds it: an operator whose matrix is refused (a channel is not a gate).
// The optimizer treats it, as any operator it does not know, as a barrier on its qubits.
class ChannelOperator final : public Operator {
 public:
  explicit ChannelOperator(std::shared_ptr<const QuantumChannel> channel) : channel_(std::move(channel)) {}

  [[nodiscard]] const QuantumChannel& channel() const { return *channel_; }
  [[nodiscard]] std::uint64_t n_targets() const override { return channel_->n_targets; }
  [[nodiscard]] Result<ComplexMatrix> matrix(const SystemDescription& system, std::span<const std::uint64_t> targets,
                                             std::span<const double> params) const override;
  [[nodiscard]] const ParamSpec& param_spec() const override { return no_params_; }

 private:
  std::shared_ptr<const QuantumChannel> channel_;
  ParamSpec no_params_;
};

}  // namespace telm
