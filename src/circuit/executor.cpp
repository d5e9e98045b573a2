/*
 * Runs a Circuit on a Backend instruction by instruction. The shape check comes first. Each gate
 * is applied with the parameter values its spec selects, and each measurement stores its value
 * under its label. The helpers are exported so that other runners can reuse the same steps.
 */
#include "circuit/executor.hpp"

#include "core/invariant.hpp"

namespace telm {

Status check_backend_shape(const SystemDescription& circuit_system, const SystemDescription& backend_system) {
  const std::uint64_t count = circuit_system.n_subsystems();
  if (backend_system.n_subsystems() != count) {
    return fail(errors::TargetCountMismatch{.expected = count, .given = backend_system.n_subsystems()});
  }
  const std::vector<Subsystem>& expected = circuit_system.subsystems();
  const std::vector<Subsystem>& actual = backend_system.subsystems();
  for (std::uint64_t i = 0; i < count; ++i) {
    // A dimension mismatch is reported as InstructionSubsystemOutOfRange naming subsystem i, while
    // a count mismatch has already been reported as TargetCountMismatch.
    if (expected[i].dim != actual[i].dim) {
      return fail(errors::InstructionSubsystemOutOfRange{.subsystem = i, .count = count});
    }
  }
  return {};
}

Result<std::vector<double>> resolve_local_params(const ParamSpec& spec, std::span<const double> parameters) {
  std::vector<double> local;
  local.reserve(spec.required_count());
  // Values follow the spec's index order: indices {4, 1} give {parameters[4], parameters[1]}.
  for (std::uint64_t index : spec.indices()) {
    if (index >= parameters.size()) {
      return fail(errors::ParameterIndexOutOfRange{.index = index, .length = parameters.size()});
    }
    local.push_back(parameters[index]);
  }
  return local;
}

Status run_instruction(const CircuitInstruction& instruction, Backend& backend, std::span<const double> parameters,
                       CircuitResults& results) {
  // Any instruction that is not an apply is taken to be a measurement.
  if (const ApplyOperator* apply = instruction.as_apply()) {
    TELM_EXPECT(apply->op != nullptr, fail(errors::NotImplemented{"circuit instruction without an operator"}));
    TELM_ASSIGN_OR_RETURN(const std::vector<double> local, resolve_local_params(apply->op->param_spec(), parameters));
    return backend.apply_operator_with_params(*apply->op, apply->targets, local);
  }
  const MeasureExpectation& measure = *instruction.as_measure();
  // A duplicate label is caught before the observable is evaluated, so the backend is not queried
  // for it.
  if (results.contains(measure.label)) return fail(errors::OutputSlotOccupied{.label = measure.label});
  TELM_EXPECT(measure.observable != nullptr, fail(errors::NotImplemented{"circuit measurement without an observable"}));
  TELM_ASSIGN_OR_RETURN(const std::vector<double> local,
                        resolve_local_params(measure.observable->param_spec(), parameters));
  TELM_ASSIGN_OR_RETURN(const double value,
                        backend.expectation_value_with_params(*measure.observable, measure.targets, local));
  results.emplace(measure.label, value);
  return {};
}

Result<CircuitResults> CircuitExecutor::run(const Circuit& circuit, Backend& backend,
                                            std::span<const double> parameters, Cancellation* cancel) {
  TELM_TRY(check_backend_shape(circuit.system(), backend.system()));
  CircuitResults results;
  for (const CircuitInstruction& instruction : circuit.instructions()) {
    // The check comes before each instruction, the first included, so a stop that is already
    // requested runs nothing.
    if ((cancel != nullptr && cancel->check())) return fail(errors::Interrupted{});
    TELM_TRY(run_instruction(instruction, backend, parameters, results));
  }
  return results;
}

}  // namespace telm
