/*
 * Reads a lowered program's steps into an AdjointRecipe, in order, and fails with NotImplemented
 * at the first step it cannot differentiate. Fixed-gate steps and parameterless operator
 * instructions append their matrices, in ascending-target order, to the recipe's shared fixed
 * buffer, and each gate records its offset there. Angle-gate steps record only their step index,
 * since their matrix depends on each run's parameters. Each measurement records how many gates
 * were read before it, so gates and measurements keep their circuit order through that shared
 * count.
 */
#include "circuit/adjoint_recipe.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "gates/catalogue_gates.hpp"
#include "statevector/gather_scatter.hpp"

namespace telm {
namespace {

// Names a gate for error text: a catalogue gate by its row's name, any other operator by its
// demangled type name, or by the raw mangled name when demangling fails (status not 0).
std::string operator_name(const Operator& op) {
  if (const auto* gate = dynamic_cast<const CatalogueGate*>(&op)) return "gate '" + std::string(gate->row().name()) + "'";
  const char* mangled = typeid(op).name();
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer that the caller frees, hence std::free as the
  // deleter; on failure it returns null and status is nonzero, so the null pointer is never read.
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                        &std::free);
  return "gate " + std::string(status == 0 ? demangled.get() : mangled);
}

TelmError no_rule(const std::string& gate) {
  return errors::NotImplemented{"the derivative of " + gate + ": it has no derivative rule"};
}
TelmError too_wide(const std::string& gate) {
  return errors::NotImplemented{"the derivative of " + gate + " on more than two qubits"};
}

// Copies the targets and sorts the first n_targets of them; callers pass at most kMaxDenseTargets
// targets, the size of the sorted array.
AdjointGate gate_on(std::span<const std::uint64_t> targets) {
  AdjointGate gate;
  gate.n_targets = static_cast<std::uint8_t>(targets.size());
  std::copy(targets.begin(), targets.end(), gate.sorted.begin());
  std::sort(gate.sorted.begin(), gate.sorted.begin() + gate.n_targets);
  return gate;
}

// A gate the executor would apply: fixed when it reads no parameters.
Status read_operator_gate(const SystemDescription& system, const ApplyOperator& apply, AdjointRecipe& recipe) {
  if (apply.op == nullptr) return fail(errors::NotImplemented{"circuit instruction without an operator"});
  const std::string name = operator_name(*apply.op);
  // An operator that still reads parameters here is refused. Since every catalogue row has a
  // derivative rule, a catalogue gate is reported as too wide, and any other operator as having no
  // rule.
  if (apply.op->param_spec().required_count() > 0) {
    return fail(dynamic_cast<const CatalogueGate*>(apply.op.get()) != nullptr ? too_wide(name) : no_rule(name));
  }
  if (apply.targets.empty() || apply.targets.size() > kMaxDenseTargets) {
    return fail(errors::NotImplemented{"the derivative of " + name + " on " + std::to_string(apply.targets.size()) +
                                       " qubits: gates on 1 to " + std::to_string(kMaxDenseTargets) +
                                       " qubits are differentiated"});
  }
  AdjointGate gate = gate_on(apply.targets);
  const std::span<const std::uint64_t> sorted(gate.sorted.data(), gate.n_targets);
  // Sorting makes duplicates adjacent: targets {2, 0, 2} sort to {0, 2, 2}, which this check
  // finds.
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    return fail(errors::NotImplemented{"duplicate targets are not supported for statevector gate application"});
  }
  TELM_ASSIGN_OR_RETURN(const ComplexMatrix matrix, apply.op->matrix(system, apply.targets, {}));
  // A gate on k targets needs 4^k entries, so 2 targets need 16; the error compares the matrix's
  // dim with the expected 2^k.
  if (matrix.data.size() != (std::uint64_t{1} << (2 * sorted.size()))) {
    return fail(errors::DimensionMismatch{matrix.dim, std::uint64_t{1} << sorted.size()});
  }
  TELM_ASSIGN_OR_RETURN(const std::vector<Complex> reordered, permute_gate_for_sorted_targets(matrix.data, apply.targets, sorted));
  // The offset is taken before the append, so it marks this gate's first entry in fixed.
  gate.matrix = static_cast<std::uint32_t>(recipe.fixed.size());
  recipe.fixed.insert(recipe.fixed.end(), reordered.begin(), reordered.end());
  recipe.gates.push_back(gate);
  return {};
}

Status read_measurement(const SystemDescription& system, const MeasureExpectation& measure, AdjointRecipe& recipe) {
  const PauliSum* sum = measure.observable ? measure.observable->as_any().get<PauliSum>() : nullptr;
  // Every qubit means the targets are exactly 0, 1, ..., n - 1 in that order; on 2 qubits, targets
  // {1, 0} are refused as well as {0}.
  bool every_qubit = measure.targets.size() == system.n_subsystems();
  for (std::size_t q = 0; every_qubit && q < measure.targets.size(); ++q) every_qubit = measure.targets[q] == q;
  if (sum == nullptr || !every_qubit) {
    return fail(errors::NotImplemented{"the derivative of measurement '" + measure.label +
                                       "': only Pauli sums on every qubit are differentiated"});
  }
  // gates_before is the number of gates read so far, so the measurement sees exactly the gates
  // that precede it.
  recipe.measurements.push_back({measure.label, sum, static_cast<std::uint32_t>(recipe.gates.size())});
  return {};
}

// An instruction step: a gate or a measurement; any other kind of instruction is refused by what
// it says it is, never read as one of these.
Status read_instruction(const SystemDescription& system, const CircuitInstruction& instruction, AdjointRecipe& recipe) {
  if (const ApplyOperator* apply = instruction.as_apply()) return read_operator_gate(system, *apply, recipe);
  if (const MeasureExpectation* measure = instruction.as_measure()) return read_measurement(system, *measure, recipe);
  return fail(errors::NotImplemented{"the derivative of " + instruction.debug_text()});
}

}  // namespace

Result<AdjointRecipe> read_for_adjoint(const Program& program) {
  if (!program.system.all_qubits()) {
    return fail(errors::NotImplemented{"derivatives of circuits on subsystems other than qubits"});
  }
  AdjointRecipe recipe;
  for (std::uint32_t i = 0; i < program.steps.size(); ++i) {
    const ProgramStep& step = program.steps[i];
    const std::span<const std::uint64_t> sorted(step.sorted_targets.data(), step.n_targets);
    switch (step.kind) {
      case ProgramStep::Kind::FixedGate: {
        AdjointGate gate = gate_on(sorted);
        gate.matrix = static_cast<std::uint32_t>(recipe.fixed.size());
        // Copies the step's 4^k entries out of program.matrices, so the recipe holds all its fixed
        // matrices in its own single buffer.
        const Complex* matrix = program.matrices.data() + step.matrix;
        recipe.fixed.insert(recipe.fixed.end(), matrix, matrix + (std::size_t{1} << (2 * step.n_targets)));
        recipe.gates.push_back(gate);
        continue;
      }
      case ProgramStep::Kind::AngleGate: {
        // Angle gates on more than two qubits are refused before anything else is recorded for
        // them.
        if (step.n_targets > 2) return fail(too_wide("gate '" + std::string(step.row->name()) + "'"));
        AdjointGate gate = gate_on(sorted);
        gate.angle = true;
        // No matrix is stored; the step index lets each run build the matrix from the program's
        // step and the current angles.
        gate.step = i;
        recipe.gates.push_back(gate);
        continue;
      }
      case ProgramStep::Kind::Failure:
        // A Failure step ends the reading with the failure the lowering stored for it.
        return fail(program.failures[step.failure]);
      case ProgramStep::Kind::Instruction:
        TELM_TRY(read_instruction(program.system, *program.instructions[step.instruction], recipe));
        continue;
      case ProgramStep::Kind::Channel:
        return fail(errors::NotImplemented{"the derivative of a pure state through " + channel_text(program, step) +
                                           "; differentiate with method='density_matrix'"});
    }
    // A kind of step this reading does not know (the switch names every kind it knows).
    return fail(errors::NotImplemented{"the derivative of program step " + std::to_string(i) + " of kind " +
                                       std::to_string(static_cast<int>(step.kind))});
  }
  // Reached only when every step was read; a program with no steps gives an empty recipe.
  return recipe;
}

}  // namespace telm
