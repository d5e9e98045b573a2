#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "circuit/circuit.hpp"
#include "circuit/executor.hpp"
#include "core/angle_term.hpp"
#include "core/complex.hpp"
#include "core/interrupt.hpp"
#include "core/error.hpp"
#include "core/result.hpp"
#include "gates/gate_table.hpp"
#include "noise/channel.hpp"
#include "statevector/gather_scatter.hpp"
#include "statevector/statevector.hpp"

namespace telm {

// The largest gate a program applies itself: three qubits, an 8 x 8 matrix. Larger gates run as
// instructions through the executor.
inline constexpr std::size_t kMaxProgramTargets = 3;
inline constexpr std::size_t kMaxProgramEntries = 64;

// One step of a lowered circuit: plain data, checked when the circuit was lowered.
struct ProgramStep {
  enum class Kind : std::uint8_t {
    FixedGate,    // a matrix fixed at lowering, already in ascending-target order, and its loop
    AngleGate,    // the row's matrix for angles made from the run's parameters
    Failure,      // the run ends here with failures[failure], once the parameters are checked
    Instruction,  // instructions[instruction] as the executor runs it: measurements and other operators
    Channel,      // channels[channel] on the sorted targets: run by the density matrix and the trajectories
  };

  Kind kind = Kind::Instruction;
  // The gate's targets ascending, and the strides of the first two (the qubit loops' strides).
  std::uint8_t n_targets = 0;
  std::array<std::uint64_t, kMaxProgramTargets> sorted_targets = {};
  std::uint64_t high_stride = 0;
  std::uint64_t low_stride = 0;
  // One or two targets run a qubit loop; three run the gather-scatter loop over plans[plan].
  bool qubit_loop = false;
  std::uint32_t plan = 0;
  QubitKernel kernel;       // FixedGate on a qubit loop: chosen once
  std::uint32_t matrix = 0;  // FixedGate: offset of its entries in matrices
  // The catalogue row of a FixedGate or AngleGate (what a runner that refuses a gate names).
  // AngleGate: angle k is -0.0 + the sum over terms[angle_starts[k] .. angle_starts[k + 1]) in
  // order; the row's matrix, numbered by the caller's target order, is reordered through
  // from_caller (ascending-order entry i is the row's entry from_caller[i]) when `permuted`.
  const gates::GateRow* row = nullptr;
  std::array<std::uint32_t, gates::kMaxAngles + 1> angle_starts = {};
  bool permuted = false;
  std::array<std::uint8_t, kMaxProgramEntries> from_caller = {};
  // The parameter indices the step reads, in the order the executor resolves them:
  // terms[first_term .. end_term).
  std::uint32_t first_term = 0;
  std::uint32_t end_term = 0;
  std::uint32_t failure = 0;
  std::uint32_t instruction = 0;
  std::uint32_t channel = 0;
  // AngleGate: the row's matrix complex-conjugated (a density matrix's column qubits).
  bool conjugate = false;
};

// A channel step's operators, in ascending-target order as FixedGate matrices are: each 4**k
// entries, row-major, for k = n_targets.
struct ProgramChannel {
  const QuantumChannel* channel = nullptr;  // its name and the operators as the user gave them
  std::vector<std::vector<Complex>> kraus;
  // A mixture of unitaries: the unitaries and their probabilities; empty for a general channel.
  std::vector<std::vector<Complex>> unitaries;
  std::vector<double> probabilities;
  // When set, the step is this matrix on `fixed_qubits` (ascending; the matrix in that order, as a
  // FixedGate's), arranged for blocks as a fixed gate and fused with the gates around it: how a
  // density matrix, a state of twice the qubits, applies a channel's superoperator
  // sum_i K_i (x) conj(K_i) or one half of a gate wider than a step. `channel` may then be null.
  std::vector<std::uint64_t> fixed_qubits;
  std::vector<Complex> fixed_matrix;
};

// A built circuit lowered once for the state-vector simulator: a flat list of steps that a run
// walks without allocating, calling through interfaces or checking anything per gate. Running it
// gives what CircuitExecutor::run gives on a StateVector, bit for bit, with the same errors in the
// same order. It points into the circuit's instructions, which must outlive it.
struct Program {
  explicit Program(SystemDescription system_) : system(std::move(system_)) {}

  SystemDescription system;
  std::vector<ProgramStep> steps;
  std::vector<AngleTerm> terms;
  std::vector<Complex> matrices;
  std::vector<GatherScatterPlan> plans;
  std::vector<TelmError> failures;
  std::vector<const CircuitInstruction*> instructions;
  std::vector<ProgramChannel> channels;
  // needed_through[i]: the shortest parameter vector that steps 0..i can read (non-decreasing).
  std::vector<std::uint64_t> needed_through;
};

[[nodiscard]] Program lower(const Circuit& circuit);

// The first channel step of the program, or nullptr: what a pure-state run refuses, naming it.
[[nodiscard]] const ProgramChannel* first_channel(const Program& program);
// "channel 'depolarizing' on qubits [0, 1]": how a refusal names a channel step.
[[nodiscard]] std::string channel_text(const Program& program, const ProgramStep& step);

// The matrix of an AngleGate step for `parameters` (long enough for the step), in ascending-target
// order, written to `out` (kMaxProgramEntries entries of room); returns the entries written.
std::span<const Complex> angle_gate_matrix(const Program& program, const ProgramStep& step,
                                           std::span<const double> parameters, Complex* out);

// Checks that the state's system has the program's shape, then runs the steps in order on
// whatever state it holds; the first failure ends the run with steps before it applied.
// `cancel` is asked before the first step and then every few milliseconds of work; when it
// says stop, the run ends with errors::Interrupted (a gate may be left applied in part).
[[nodiscard]] Result<CircuitResults> run_program(const Program& program, StateVector& state,
                                                 std::span<const double> parameters, Cancellation* cancel = nullptr);

}  // namespace telm
