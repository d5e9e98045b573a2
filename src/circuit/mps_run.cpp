/*
 * Runs a lowered program on a matrix product state chain. check_step decides for each step whether
 * the chain can take it: gates on one or two qubits, Pauli sums measured on as many qubits as they
 * span, and no channels. run_on_mps first checks the chain's dimensions, the parameter vector and
 * every step, so any error is known before the chain changes. It then applies fixed matrices,
 * angle-gate matrices built from the parameters, and executor instructions in program order, and
 * collects the measurement values.
 */
#include "circuit/mps_run.hpp"

#include <algorithm>
#include <array>
#include <complex>
#include <string>

#include "circuit/executor.hpp"
#include "gates/catalogue_gates.hpp"
#include "mps/qubit_gates.hpp"
#include "mps/readout.hpp"
#include "statevector/pauli_sum.hpp"
#include "statevector/unitary_gate.hpp"

namespace telm {
namespace {

using Element = std::complex<double>;

// The widest step a chain applies: a two-site update (wider gates would need a decomposition).
constexpr std::uint64_t kMaxMpsTargets = 2;

Status refuse(std::string detail) { return fail(errors::NotImplemented{std::move(detail)}); }

// Named so that a kind added to ProgramStep::Kind and not taught to this runner is refused as
// what it is; the switch lists every kind, so the compiler points here when one is added.
std::string kind_name(ProgramStep::Kind kind) {
  switch (kind) {
    case ProgramStep::Kind::FixedGate: return "FixedGate";
    case ProgramStep::Kind::AngleGate: return "AngleGate";
    case ProgramStep::Kind::Failure: return "Failure";
    case ProgramStep::Kind::Instruction: return "Instruction";
    case ProgramStep::Kind::Channel: return "Channel";
  }
  // Reached only for a value outside the listed enumerators, which is then named by its number.
  return "of kind " + std::to_string(static_cast<unsigned>(kind));
}

std::string too_wide_gate(const gates::GateRow* row, std::uint64_t n_targets) {
  const std::string gate = row != nullptr ? "gate '" + std::string(row->name()) + "'" : "a gate";
  return gate + " acts on " + std::to_string(n_targets) +
         " qubits; an MPS applies gates on one or two qubits (decompose it first)";
}

Status check_instruction(const CircuitInstruction& instruction) {
  if (const ApplyOperator* apply = instruction.as_apply()) {
    const std::uint64_t n = apply->targets.size();
    // Any operator on one or two qubits passes here; its matrix is only asked for when the step
    // runs.
    if (n >= 1 && n <= kMaxMpsTargets) return {};
    // A catalogue gate is refused with the same wording as a lowered gate step, naming its row.
    if (const auto* gate = dynamic_cast<const CatalogueGate*>(apply->op.get())) return refuse(too_wide_gate(&gate->row(), n));
    const std::string what = dynamic_cast<const UnitaryGate*>(apply->op.get()) != nullptr ? "a unitary" : "an operator";
    return refuse(what + " on " + std::to_string(n) + " qubits cannot run on an MPS (1 or 2 qubits)");
  }
  const MeasureExpectation& measure = *instruction.as_measure();
  const auto* sum = dynamic_cast<const PauliSum*>(measure.observable.get());
  // The widths must match because pauli_sum_on_chain reads the term masks as k bits, with k the
  // number of measurement targets.
  if (sum == nullptr || sum->n_targets() != measure.targets.size()) {
    return refuse("measurement '" + measure.label + "' is not a Pauli sum on every qubit; an MPS measures Pauli sums only");
  }
  return {};
}

Status check_step(const Program& program, const ProgramStep& step) {
  switch (step.kind) {
    case ProgramStep::Kind::FixedGate:
    case ProgramStep::Kind::AngleGate:
      // Failure passes the capability check; check_before_running reports the failure itself, in
      // step order.
      if (step.n_targets > kMaxMpsTargets) return refuse(too_wide_gate(step.row, step.n_targets));
      return {};
    case ProgramStep::Kind::Failure:
      return {};
    case ProgramStep::Kind::Instruction:
      return check_instruction(*program.instructions[step.instruction]);
    case ProgramStep::Kind::Channel:
      return refuse(channel_text(program, step) +
                    " cannot run on an MPS; run noisy circuits with method='density_matrix' or 'trajectories'");
  }
  // Reached only for a kind outside the cases above.
  return refuse("a step " + kind_name(step.kind) + " cannot run on an MPS");
}

// The error of the first parameter index of the step beyond the vector.
TelmError missing_parameter(const Program& program, const ProgramStep& step, std::uint64_t length) {
  for (std::uint32_t t = step.first_term; t < step.end_term; ++t) {
    const std::uint64_t index = program.terms[t].param_index;
    if (index >= length) return errors::ParameterIndexOutOfRange{.index = index, .length = length};
  }
  return errors::ParameterIndexOutOfRange{.index = length, .length = length};  // not reached
}

// Everything that ends a run, found before any step is applied, in the order the steps meet it.
Status check_before_running(const Program& program, const Mps& mps, std::size_t n_parameters) {
  if (mps.phys_dims() != program.system.dims()) {
    return refuse("a chain of " + std::to_string(mps.n_sites()) + " sites for a program on " +
                  std::to_string(program.system.n_subsystems()) + " qubits");
  }
  // Steps before `reachable` read only parameters the vector has.
  const std::size_t reachable = static_cast<std::size_t>(
      std::upper_bound(program.needed_through.begin(), program.needed_through.end(), n_parameters) -
      program.needed_through.begin());
  for (std::size_t i = 0; i < program.steps.size(); ++i) {
    const ProgramStep& step = program.steps[i];
    // needed_through is a running maximum, so upper_bound finds the first step that reads too far.
    // For example, with {0, 2, 2, 3} and 2 parameters, reachable is 3, and step 3 reports its
    // missing index before its own check runs.
    if (i == reachable) return fail(missing_parameter(program, step, n_parameters));
    TELM_TRY(check_step(program, step));
    // The run would stop at a Failure, so the steps after it are neither checked nor reported.
    if (step.kind == ProgramStep::Kind::Failure) return fail(program.failures[step.failure]);
  }
  return {};
}

Status apply_entries(Mps& mps, std::span<const std::uint64_t> targets, std::span<const Complex> entries) {
  // Sized for the 4 by 4 entries of a two-qubit gate, the widest gate check_before_running lets
  // through.
  std::array<Element, 16> matrix;
  for (std::size_t i = 0; i < entries.size(); ++i) matrix[i] = Element(entries[i].re, entries[i].im);
  return apply_qubit_gate(mps, targets, std::span<const Element>(matrix.data(), entries.size()));
}

// sum of coefficient * <P> over the terms, each string read off its flip and sign masks (bit
// k - 1 - i for target i; Y where both are set).
double pauli_sum_on_chain(Mps& mps, const PauliSum& sum, std::span<const std::uint64_t> targets) {
  const std::size_t k = targets.size();
  std::vector<PauliFactor> factors;
  double total = 0.0;
  for (const PauliTerm& term : sum.terms()) {
    factors.clear();
    for (std::size_t i = 0; i < k; ++i) {
      // For k = 2, target 0 reads bit 0b10 and target 1 reads bit 0b01. A target with neither bit
      // set is the identity and is left out of the factors.
      const std::uint64_t bit = std::uint64_t{1} << (k - 1 - i);
      const bool flip = (term.flip & bit) != 0, sign = (term.sign & bit) != 0;
      if (flip || sign) {
        factors.push_back({targets[i], flip && sign ? PauliLetter::Y : flip ? PauliLetter::X : PauliLetter::Z});
      }
    }
    // Only the real part is added, since the expectation of a Pauli string on the chain is taken
    // as real.
    total = total + term.coefficient * pauli_expectation(mps, factors).real();
  }
  return total;
}

Status run_instruction_on_mps(const Program& program, const CircuitInstruction& instruction, Mps& mps,
                              std::span<const double> parameters, std::vector<double>& values) {
  if (const ApplyOperator* apply = instruction.as_apply()) {
    // An executor operator resolves its own parameters from the whole vector, so a bad index
    // surfaces here, at run time.
    TELM_ASSIGN_OR_RETURN(const std::vector<double> local, resolve_local_params(apply->op->param_spec(), parameters));
    TELM_ASSIGN_OR_RETURN(const ComplexMatrix matrix, apply->op->matrix(program.system, apply->targets, local));
    return apply_entries(mps, apply->targets, matrix.data);
  }
  const MeasureExpectation& measure = *instruction.as_measure();
  // The static_cast relies on check_instruction having refused any measurement whose observable is
  // not a PauliSum.
  values.push_back(pauli_sum_on_chain(mps, static_cast<const PauliSum&>(*measure.observable), measure.targets));
  return {};
}

}  // namespace

Status check_runs_on_mps(const Program& program) {
  for (const ProgramStep& step : program.steps) TELM_TRY(check_step(program, step));
  return {};
}

Result<std::vector<double>> run_on_mps(const Program& program, Mps& mps, std::span<const double> parameters,
                                       Cancellation* cancel) {
  TELM_TRY(check_before_running(program, mps, parameters.size()));
  std::vector<double> values;
  for (const ProgramStep& step : program.steps) {
    // Asked before each step, so a stop leaves the chain holding the steps applied so far.
    if (cancel != nullptr && cancel->check()) return fail(errors::Interrupted{});
    const std::span<const std::uint64_t> targets(step.sorted_targets.data(), step.n_targets);
    switch (step.kind) {
      case ProgramStep::Kind::FixedGate: {
        // A fixed gate's 4^n entries lie contiguously from step.matrix; two targets read 16.
        const std::size_t entries = std::size_t{1} << (2 * step.n_targets);
        TELM_TRY(apply_entries(mps, targets, std::span<const Complex>(program.matrices.data() + step.matrix, entries)));
        break;
      }
      case ProgramStep::Kind::AngleGate: {
        Complex matrix[kMaxProgramEntries];
        // The matrix is built per step from the current parameters into a stack buffer.
        TELM_TRY(apply_entries(mps, targets, angle_gate_matrix(program, step, parameters, matrix)));
        break;
      }
      case ProgramStep::Kind::Failure:  // found by the check above; kept for completeness
        return fail(program.failures[step.failure]);
      case ProgramStep::Kind::Instruction:
        TELM_TRY(run_instruction_on_mps(program, *program.instructions[step.instruction], mps, parameters, values));
        break;
      // Channel steps land here, although check_before_running has already refused them.
      default:
        return fail(errors::NotImplemented{"a step " + kind_name(step.kind) + " cannot run on an MPS"});
    }
  }
  return values;
}

}  // namespace telm
