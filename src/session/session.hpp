#pragma once

#include <atomic>
#include <complex>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "session/batch_rows.hpp"
#include "session/session_error.hpp"
#include "core/angle_term.hpp"
#include "core/aligned_array.hpp"
#include "core/interrupt.hpp"
#include "core/operator.hpp"
#include "gates/gate_table.hpp"
#include "mps/chain.hpp"
#include "noise/channel.hpp"
#include "statevector/pauli_sum.hpp"

// The telm package's circuit: the requests as the user made them, their checks, and the runs of
// the program compiled from them. Bindings only convert values to and from it.
namespace telm {

// An angle as the user writes it: constant + the sum of coefficient * Param(param_index).
struct UserAngle {
  double constant = 0.0;
  std::vector<AngleTerm> terms;
};

// One term of a measured Hamiltonian: coefficient * the Pauli string `letters` on `targets`.
struct HamiltonianTerm {
  double coefficient = 0.0;
  std::string letters;
  std::vector<std::uint64_t> targets;
};

// The requests, kept as made: replaying them into a new session rebuilds the circuit (pickling).
struct GateRecord {
  const gates::GateRow* row;
  std::vector<std::uint64_t> targets;
  std::vector<UserAngle> angles;
};
struct UnitaryRecord {
  std::vector<std::uint64_t> targets;
  ComplexMatrix matrix;
};
struct MeasureRecord {
  std::string label;
  std::vector<HamiltonianTerm> terms;
  std::vector<PauliTerm> masks;
};
// A channel on its targets (first target most significant in its Kraus operators).
struct ChannelRecord {
  std::shared_ptr<const QuantumChannel> channel;
  std::vector<std::uint64_t> targets;
};
// A classical read-out error of one qubit: P(read 1 | 0) = p01, P(read 0 | 1) = p10. It changes
// what samples and counts read, never the state or an expectation value.
struct ReadoutRecord {
  std::uint64_t qubit = 0;
  double p01 = 0.0;
  double p10 = 0.0;
};
using SessionRecord = std::variant<GateRecord, UnitaryRecord, MeasureRecord, ChannelRecord, ReadoutRecord>;

// A batch's parameter vectors: `rows` rows of `width` values, row after row.
struct ParameterRows {
  const double* data = nullptr;
  std::uint64_t rows = 0;
  std::uint64_t width = 0;
};

// The values (K) and their derivatives (K x P) by the P parameters.
struct ValuesAndDerivatives {
  AlignedArray<double> values;
  AlignedArray<double> jacobian;
};

struct CompiledCircuit;
struct DensityCompiled;

// The limits of a circuit.
inline constexpr std::uint64_t kMaxSessionQubits = 63;         // 2**n amplitudes need an index of 64 bits
inline constexpr std::uint64_t kMaxUnitaryQubits = 8;          // the kernel's largest block, 2**8 amplitudes
inline constexpr std::uint64_t kMaxParamIndex = std::uint64_t{1} << 48;  // far from overflowing any count
inline constexpr std::int64_t kMaxFusionWidth = 6;             // the widest fused block a user may ask for
// States of at most this many qubits are run a whole parameter vector per thread in a batch;
// larger ones one vector at a time, every thread inside each gate.
inline constexpr std::uint64_t kRowParallelMaxQubits = 14;

// The fusion width for a state of n qubits when the user leaves it to the library.
[[nodiscard]] unsigned default_fusion_width(std::uint64_t n_qubits);

// Why 2**n_qubits amplitudes of `doubles_per_amplitude` doubles each cannot be held, naming the
// size ("50 qubits need 3.355e+07 GiB for 2**50 amplitudes, ..."); nothing when they can.
[[nodiscard]] std::optional<std::string> state_memory_refusal(std::uint64_t n_qubits,
                                                              std::uint64_t doubles_per_amplitude);

// A circuit on qubits, compiled (built, lowered, arranged for cache blocks) when first run and
// again after every change. The mutex guards the records and the cached programs; a run holds
// only its immutable compiled program, so runs on several threads proceed together. A change
// that starts while another is under way is refused (Busy), not interleaved.
class CircuitSession {
 public:
  // `fusion` is the widest fused block: 1 applies every gate alone, 0 lets the library pick.
  [[nodiscard]] static SessionResult<std::unique_ptr<CircuitSession>> create(std::uint64_t n_qubits, bool optimize,
                                                                             std::int64_t fusion);
  CircuitSession(const CircuitSession&) = delete;
  CircuitSession& operator=(const CircuitSession&) = delete;
  ~CircuitSession();

  [[nodiscard]] std::uint64_t n_qubits() const { return n_qubits_; }
  [[nodiscard]] bool optimize() const { return optimize_; }
  [[nodiscard]] std::int64_t fusion() const { return fusion_; }
  // How many parameters the gates read: one more than the largest Param index.
  [[nodiscard]] std::uint64_t n_params();
  [[nodiscard]] std::vector<std::string> labels();
  [[nodiscard]] std::vector<SessionRecord> records();

  // `name` is a gate of the package's catalogue, in any case.
  [[nodiscard]] SessionStatus add_gate(std::string_view name, std::vector<std::uint64_t> targets,
                                       std::vector<UserAngle> angles);
  // `entries`: the rows x cols matrix, row-major; its first target is the most significant bit.
  [[nodiscard]] SessionStatus add_unitary(std::span<const Complex> entries, std::uint64_t rows, std::uint64_t cols,
                                          std::vector<std::uint64_t> targets);
  [[nodiscard]] SessionStatus add_measurement(std::string label, std::vector<HamiltonianTerm> terms);
  // `made` comes from a channel of noise/channel.hpp; its refusal is reported as the argument it names.
  [[nodiscard]] SessionStatus add_channel(ChannelResult made, std::vector<std::uint64_t> targets);
  [[nodiscard]] SessionStatus add_readout_error(std::uint64_t qubit, double p01, double p10);
  // Whether a channel or a read-out error was added: such a circuit runs on the density matrix or
  // on trajectories only.
  [[nodiscard]] bool noisy();

  // Every run starts from |0...0>; `parameters` holds at least n_params() values. A requested
  // `cancel` ends a run early with an error the caller replaces by its own reason.
  // The measured values, in label order, with their labels.
  [[nodiscard]] SessionResult<std::vector<std::pair<std::string, double>>> run(std::span<const double> parameters,
                                                                                unsigned threads, Cancellation* cancel);
  // rows x labels values. Rows run in parallel for small states, else one after the
  // other with every thread inside each gate; the bits never depend on `threads`. When rows
  // fail, the first failing row's error is reported.
  [[nodiscard]] SessionResult<AlignedArray<double>> run_batch(ParameterRows parameters, unsigned threads,
                                                              Cancellation* cancel);
  // The 2**n amplitudes.
  [[nodiscard]] SessionResult<AlignedArray<std::complex<double>>> statevector(std::span<const double> parameters,
                                                                             unsigned threads, Cancellation* cancel);
  // The probabilities of the basis states of `targets` (every qubit in order when absent).
  [[nodiscard]] SessionResult<AlignedArray<double>> probabilities(std::span<const double> parameters,
                                                                  std::optional<std::vector<std::uint64_t>> targets,
                                                                  unsigned threads, Cancellation* cancel);
  // The values and their derivatives by the len(parameters) parameters (adjoint differentiation).
  [[nodiscard]] SessionResult<ValuesAndDerivatives> value_and_jacobian(std::span<const double> parameters,
                                                                       unsigned threads, Cancellation* cancel);
  // The measured values, with their labels, of the program applied to `chain` (a fresh chain of
  // n_qubits sites gives the state vector's values while no bond reaches its chi_max). A program
  // with a step the chain cannot run is refused (Unsupported) before any step is applied.
  [[nodiscard]] SessionResult<std::vector<std::pair<std::string, double>>> run_on_chain(
      std::span<const double> parameters, Mps& chain, Cancellation* cancel);
  // rows x labels x width derivatives; rows as run_batch.
  [[nodiscard]] SessionResult<AlignedArray<double>> jacobian_batch(ParameterRows parameters, unsigned threads,
                                                                   Cancellation* cancel);

  // ---- Density-matrix runs (session_density.cpp) ----
  // The circuit, noisy or not, on its density matrix of 4**n entries, from |0...0><0...0|; read-out
  // errors change samples only and are not read here. Sizes that cannot be held are refused
  // (Memory) before anything is allocated. Arguments, results and row parallelism as the
  // state-vector runs of the same names; the bits never depend on `threads`.
  [[nodiscard]] SessionResult<std::vector<std::pair<std::string, double>>> run_density(
      std::span<const double> parameters, unsigned threads, Cancellation* cancel);
  [[nodiscard]] SessionResult<AlignedArray<double>> run_batch_density(ParameterRows parameters, unsigned threads,
                                                                      Cancellation* cancel);
  // The 2**n x 2**n matrix, row-major, qubit 0 the most significant bit of a row or column.
  [[nodiscard]] SessionResult<AlignedArray<std::complex<double>>> density_matrix(std::span<const double> parameters,
                                                                                unsigned threads, Cancellation* cancel);
  // The diagonal, or its marginal on `targets` (every qubit in order when absent).
  [[nodiscard]] SessionResult<AlignedArray<double>> probabilities_density(
      std::span<const double> parameters, std::optional<std::vector<std::uint64_t>> targets, unsigned threads,
      Cancellation* cancel);
  // The values and their derivatives by the len(parameters) parameters (adjoint differentiation
  // in the Heisenberg picture, density/density_adjoint.hpp).
  [[nodiscard]] SessionResult<ValuesAndDerivatives> value_and_jacobian_density(std::span<const double> parameters,
                                                                               unsigned threads, Cancellation* cancel);
  // rows x labels x width derivatives; rows as run_batch_density.
  [[nodiscard]] SessionResult<AlignedArray<double>> jacobian_batch_density(ParameterRows parameters, unsigned threads,
                                                                           Cancellation* cancel);
  // ---- end of the density-matrix runs ----

  // ---- Trajectory runs (session_trajectories.cpp) ----
  // Each trajectory is a state-vector run that applies one operator of every channel, drawn from
  // stream i of `seed` for trajectory i: trajectory i depends on (seed, i) alone, not on the count
  // of trajectories or on `threads`. Trajectories run one per thread, each thread with a state.
  // trajectories x labels values: row i is trajectory i's measured values.
  [[nodiscard]] SessionResult<AlignedArray<double>> run_trajectories(std::span<const double> parameters,
                                                                     std::uint64_t trajectories, std::uint64_t seed,
                                                                     unsigned threads, Cancellation* cancel);
  // rows x labels: row b the mean over the trajectories of parameter row b, each row drawing the
  // same streams as run_trajectories of that row.
  [[nodiscard]] SessionResult<AlignedArray<double>> run_batch_trajectories(ParameterRows parameters,
                                                                           std::uint64_t trajectories,
                                                                           std::uint64_t seed, unsigned threads,
                                                                           Cancellation* cancel);
  // One trajectory per shot: entry s is the basis state (qubit 0 most significant) drawn from shot
  // s's final state by the next draw of its stream. Read-out errors are not applied here.
  [[nodiscard]] SessionResult<AlignedArray<std::uint64_t>> sample_trajectories(std::span<const double> parameters,
                                                                               std::uint64_t shots,
                                                                               std::uint64_t seed, unsigned threads,
                                                                               Cancellation* cancel);
  // ---- end of trajectory runs ----

 private:
  CircuitSession(std::uint64_t n_qubits, bool optimize, std::int64_t fusion);

  class MutationGuard;
  [[nodiscard]] SessionStatus add(SessionRecord record, std::uint64_t reads);
  [[nodiscard]] SessionResult<std::shared_ptr<const CompiledCircuit>> program_for(bool with_measurements);
  // program_for, refused (naming the first channel) when the circuit has a channel: `method` is the
  // pure-state method the caller asked for.
  [[nodiscard]] SessionResult<std::shared_ptr<const CompiledCircuit>> pure_state_program(bool with_measurements,
                                                                                       const char* method);
  [[nodiscard]] SessionResult<std::shared_ptr<const CompiledCircuit>> compile(bool with_measurements) const;
  [[nodiscard]] SessionResult<std::shared_ptr<const CompiledCircuit>> differentiable_program(std::uint64_t concurrent);

  const std::uint64_t n_qubits_;
  const bool optimize_;
  const std::int64_t fusion_;
  unsigned fusion_width_ = 1;
  std::atomic<bool> mutating_{false};
  std::mutex mutex_;
  std::vector<SessionRecord> records_;
  std::vector<std::string> labels_;
  std::uint64_t n_params_ = 0;
  bool noisy_ = false;
  std::shared_ptr<const CompiledCircuit> with_measurements_;
  std::shared_ptr<const CompiledCircuit> gates_only_;

  // ---- Density-matrix runs (session_density.cpp) ----
  // The doubled program of the measuring program, rebuilt when that program was recompiled.
  [[nodiscard]] SessionResult<std::shared_ptr<const DensityCompiled>> density_program();
  std::shared_ptr<const DensityCompiled> density_;
  // ---- end of the density-matrix runs ----
};

}  // namespace telm
