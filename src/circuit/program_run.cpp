/*
 * Runs a lowered Program on a state vector. run_program first checks the state's shape. It then
 * finds, by binary search over needed_through, the first step that would read a parameter beyond
 * the vector, and walks the steps in order. Fixed gates take their matrix from program.matrices,
 * angle gates build theirs per run through angle_gate_matrix, and instructions go to the executor.
 * Failure and channel steps end the run. The gate kernels take the Cancellation and return false
 * when stopped part-way, while the loop itself asks it between steps once enough amplitudes have
 * been touched.
 */
#include <algorithm>

#include "circuit/program.hpp"

namespace telm {
namespace {

// The error of the first parameter index of the step beyond the vector.
TelmError missing_parameter(const Program& program, const ProgramStep& step, std::uint64_t length) {
  // Terms are scanned in the order the executor resolves them, so the reported index is the first
  // one it would hit. run_program calls this only for the step at `reachable`, which reads at
  // least one index of `length` or more.
  for (std::uint32_t t = step.first_term; t < step.end_term; ++t) {
    const std::uint64_t index = program.terms[t].param_index;
    if (index >= length) return errors::ParameterIndexOutOfRange{.index = index, .length = length};
  }
  return errors::ParameterIndexOutOfRange{.index = length, .length = length};  // not reached
}

// False when the interruption check stopped the gate part-way.
bool apply_matrix(const Program& program, const ProgramStep& step, ComplexBuffer& amplitudes, const Complex* matrix,
                  const QubitKernel& kernel, Cancellation* cancel) {
  // One or two targets use the strides and kernel chosen in advance. Three targets go through the
  // gather-scatter plan with a dim x dim matrix: 2**3 = 8, so 64 entries, which is exactly
  // kMaxProgramEntries.
  if (step.qubit_loop) return apply_qubit_kernel(kernel, amplitudes, step.high_stride, step.low_stride, matrix, cancel);
  const std::size_t dim = std::size_t{1} << step.n_targets;
  return apply_gate_planned(amplitudes, program.plans[step.plan], std::span<const Complex>(matrix, dim * dim),
                            cancel);
}

bool apply_angle_gate(const Program& program, const ProgramStep& step, ComplexBuffer& amplitudes,
                      std::span<const double> parameters, Cancellation* cancel) {
  // Stack room for the largest matrix a step can have, so building it needs no allocation per
  // gate.
  Complex matrix[kMaxProgramEntries];
  const std::span<const Complex> entries = angle_gate_matrix(program, step, parameters, matrix);
  // The loop depends on the exact zeros of this run's matrix (an angle of 0 makes it diagonal).
  const QubitKernel kernel = step.qubit_loop ? choose_qubit_kernel(entries) : QubitKernel{};
  // On the plan path `kernel` is left default and apply_matrix does not read it.
  return apply_matrix(program, step, amplitudes, matrix, kernel, cancel);
}

}  // namespace

// Each param_index is read without a bounds check: run_program only gets here for steps before
// `reachable`, whose indices all fit the vector.
std::span<const Complex> angle_gate_matrix(const Program& program, const ProgramStep& step,
                                           std::span<const double> parameters, Complex* out) {
  const gates::GateRow& row = *step.row;
  double angles[gates::kMaxAngles];
  for (std::size_t k = 0; k < row.n_angles; ++k) {
    // Starting from -0.0 leaves a termless angle at -0.0. It also makes -0.0 + x give exactly x,
    // even for x = +0.0. Terms are added left to right, so the rounding is fixed by their order.
    double theta = -0.0;
    for (std::uint32_t t = step.angle_starts[k]; t < step.angle_starts[k + 1]; ++t) {
      const AngleTerm& term = program.terms[t];
      theta = theta + term.coefficient * parameters[term.param_index];
    }
    angles[k] = theta;
  }
  // 4**n_targets entries, e.g. 16 for two targets.
  const std::size_t entries = std::size_t{1} << (2 * step.n_targets);
  if (!step.permuted) {
    row.matrix(std::span<const double>(angles, row.n_angles), std::span<Complex>(out, entries));
  } else {
    // The row writes in the caller's target order into scratch; entry i of the ascending-order
    // matrix is then gathered from caller_order[from_caller[i]].
    Complex caller_order[kMaxProgramEntries];
    row.matrix(std::span<const double>(angles, row.n_angles), std::span<Complex>(caller_order, entries));
    for (std::size_t i = 0; i < entries; ++i) out[i] = caller_order[step.from_caller[i]];
  }
  // Conjugation is applied after the reordering, to the ascending-order entries.
  if (step.conjugate) {
    for (std::size_t i = 0; i < entries; ++i) out[i].im = -out[i].im;
  }
  return {out, entries};
}

Result<CircuitResults> run_program(const Program& program, StateVector& state, std::span<const double> parameters,
                                   Cancellation* cancel) {
  TELM_TRY(check_backend_shape(program.system, state.system()));
  // Steps before `reachable` read only parameters the vector has.
  const std::size_t reachable = static_cast<std::size_t>(
      std::upper_bound(program.needed_through.begin(), program.needed_through.end(), parameters.size()) -
      program.needed_through.begin());
  ComplexBuffer& amplitudes = state.amplitudes_for_update();
  // The interruption check is asked before the first step and then after every
  // kInterruptEvery amplitudes of gates, a few milliseconds of work (large gates ask it inside).
  constexpr std::uint64_t kInterruptEvery = std::uint64_t{1} << 18;
  // Starting at the threshold makes the loop ask before step 0.
  std::uint64_t since_asked = kInterruptEvery;
  CircuitResults results;
  for (std::size_t i = 0; i < program.steps.size(); ++i) {
    if (since_asked >= kInterruptEvery) {
      if ((cancel != nullptr && cancel->check())) return fail(errors::Interrupted{});
      since_asked = 0;
    }
    const ProgramStep& step = program.steps[i];
    // The interruption check comes first; the missing-parameter failure then ends the run before
    // this step with earlier steps already applied.
    if (i == reachable) return fail(missing_parameter(program, step, parameters.size()));
    switch (step.kind) {
      case ProgramStep::Kind::FixedGate:
        if (!apply_matrix(program, step, amplitudes, program.matrices.data() + step.matrix, step.kernel, cancel)) {
          return fail(errors::Interrupted{});
        }
        break;
      case ProgramStep::Kind::AngleGate:
        if (!apply_angle_gate(program, step, amplitudes, parameters, cancel)) return fail(errors::Interrupted{});
        break;
      case ProgramStep::Kind::Failure:
        return fail(program.failures[step.failure]);
      case ProgramStep::Kind::Instruction:
        // The executor's error ends the run unchanged.
        TELM_TRY(run_instruction(*program.instructions[step.instruction], state, parameters, results));
        break;
      case ProgramStep::Kind::Channel:
        // A pure-state run refuses a channel step, naming it through channel_text.
        return fail(errors::NotImplemented{channel_text(program, step) + " cannot run on a pure state"});
    }
    // Every step, including instruction steps, counts the full state length toward the next
    // interruption check.
    since_asked += amplitudes.len();
  }
  return results;
}

}  // namespace telm
