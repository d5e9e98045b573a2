#include "circuit/adjoint.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>

#include "circuit/executor.hpp"
#include "statevector/adjoint_kernels.hpp"
#include "gates/catalogue_gates.hpp"
#include "statevector/gather_scatter.hpp"
#include "statevector/pauli_sum.hpp"
#include "statevector/statevector.hpp"

namespace telm {
namespace {

static_assert(gates::kMaxAngles <= kMaxStepDerivatives, "one backward step takes every angle of a gate");

struct ParamTerm {
  std::uint64_t param_index;
  double coefficient;
};

// dU/dangle for one angle of a gate, in its targets' order, and the parameters the angle sums.
struct AngleDerivative {
  std::vector<Complex> matrix;
  std::vector<ParamTerm> terms;
};

// A gate lowered for one parameter vector, its matrices in the basis of its sorted targets.
struct LoweredGate {
  std::vector<std::uint64_t> sorted;
  std::vector<Complex> forward;
  std::vector<Complex> inverse;
  std::vector<Complex> derivatives;  // (dU/dangle) U^dagger per angle, one after another
  std::vector<std::vector<ParamTerm>> angle_terms;
};

std::string operator_name(const Operator& op) {
  if (const auto* gate = dynamic_cast<const CatalogueGate*>(&op)) return "gate '" + std::string(gate->row().name()) + "'";
  const char* mangled = typeid(op).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                        &std::free);
  return "gate " + std::string(status == 0 ? demangled.get() : mangled);
}

std::vector<Complex> product(std::span<const Complex> a, std::span<const Complex> b, std::uint64_t dim) {
  std::vector<Complex> out(dim * dim);
  for (std::uint64_t r = 0; r < dim; ++r) {
    for (std::uint64_t c = 0; c < dim; ++c) {
      double re = 0.0, im = 0.0;
      for (std::uint64_t k = 0; k < dim; ++k) {
        const Complex x = a[r * dim + k], y = b[k * dim + c];
        re = re + (x.re * y.re - x.im * y.im);
        im = im + (x.re * y.im + x.im * y.re);
      }
      out[r * dim + c] = Complex{re, im};
    }
  }
  return out;
}

std::vector<Complex> dagger(std::span<const Complex> m, std::uint64_t dim) {
  std::vector<Complex> out(dim * dim);
  for (std::uint64_t r = 0; r < dim; ++r) {
    for (std::uint64_t c = 0; c < dim; ++c) out[c * dim + r] = Complex{m[r * dim + c].re, -m[r * dim + c].im};
  }
  return out;
}

// The derivative of each angle of `op` with matrix `u` for its local parameters; empty for an
// operator without parameters, NotImplemented for one without a rule.
Result<std::vector<AngleDerivative>> angle_derivatives(const Operator& op, std::span<const double> local) {
  if (op.param_spec().required_count() == 0) return std::vector<AngleDerivative>{};
  const auto* gate = dynamic_cast<const CatalogueGate*>(&op);
  if (gate == nullptr) {
    return fail(errors::NotImplemented{"the derivative of " + operator_name(op) + ": it has no derivative rule"});
  }
  // Angle k sums the terms [angle_starts[k], angle_starts[k + 1]), as CatalogueGate::matrix does.
  const std::span<const std::uint32_t> starts = gate->angle_starts();
  std::vector<double> angles;
  std::vector<AngleDerivative> out;
  for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
    double theta = -0.0;
    AngleDerivative d;
    for (std::uint32_t i = starts[k]; i < starts[k + 1]; ++i) {
      theta = theta + gate->coefficients()[i] * local[i];
      d.terms.push_back({gate->param_indices()[i], gate->coefficients()[i]});
    }
    angles.push_back(theta);
    out.push_back(std::move(d));
  }
  for (std::size_t k = 0; k < out.size(); ++k) out[k].matrix = row_derivative(gate->row(), angles, k);
  return out;
}

bool has_derivative_rule(const Operator& op) {
  return op.param_spec().required_count() == 0 || dynamic_cast<const CatalogueGate*>(&op) != nullptr;
}

Result<LoweredGate> lower(const SystemDescription& system, const ApplyOperator& apply,
                          std::span<const double> parameters) {
  TELM_ASSIGN_OR_RETURN(const std::vector<double> local, resolve_local_params(apply.op->param_spec(), parameters));
  TELM_ASSIGN_OR_RETURN(const ComplexMatrix u, apply.op->matrix(system, apply.targets, local));
  TELM_ASSIGN_OR_RETURN(std::vector<AngleDerivative> derivatives, angle_derivatives(*apply.op, local));
  LoweredGate gate;
  gate.sorted.assign(apply.targets.begin(), apply.targets.end());
  std::sort(gate.sorted.begin(), gate.sorted.end());
  const std::vector<Complex> inverse = dagger(u.data, u.dim);
  TELM_ASSIGN_OR_RETURN(gate.forward, permute_gate_for_sorted_targets(u.data, apply.targets, gate.sorted));
  TELM_ASSIGN_OR_RETURN(gate.inverse, permute_gate_for_sorted_targets(inverse, apply.targets, gate.sorted));
  for (AngleDerivative& d : derivatives) {
    TELM_ASSIGN_OR_RETURN(const std::vector<Complex> sorted,
                          permute_gate_for_sorted_targets(product(d.matrix, inverse, u.dim), apply.targets, gate.sorted));
    gate.derivatives.insert(gate.derivatives.end(), sorted.begin(), sorted.end());
    gate.angle_terms.push_back(std::move(d.terms));
  }
  return gate;
}

// How far back a backward sweep looks for gates on its qubits.
constexpr std::size_t kStepWindow = 64;

bool overlaps(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  return std::any_of(a.begin(), a.end(), [&](std::uint64_t q) { return std::find(b.begin(), b.end(), q) != b.end(); });
}

const PauliSum* pauli_sum_of(const MeasureExpectation& measure) {
  return measure.observable ? measure.observable->as_any().get<PauliSum>() : nullptr;
}

}  // namespace

std::vector<Complex> row_derivative(const gates::GateRow& row, std::span<const double> angles, std::size_t which) {
  const std::uint64_t size = row.dim() * row.dim();
  std::vector<Complex> out(size);
  std::vector<Complex> m(size);
  double shifted[gates::kMaxAngles] = {};
  std::copy(angles.begin(), angles.end(), shifted);
  for (int k = 1; k <= 4; ++k) {
    const double x = (2 * k - 1) * std::numbers::pi / 4;
    const double sine = std::sin(x / 2);
    const double weight = ((k % 2 == 1) ? 0.5 : -0.5) / (8 * sine * sine);
    shifted[which] = angles[which] + 2 * x;
    row.matrix(std::span<const double>(shifted, angles.size()), m);
    for (std::uint64_t i = 0; i < size; ++i) out[i] = Complex{out[i].re + weight * m[i].re, out[i].im + weight * m[i].im};
  }
  return out;
}

Status check_differentiable(const Circuit& circuit) {
  const SystemDescription& system = circuit.system();
  if (!system.all_qubits()) return fail(errors::NotImplemented{"derivatives of circuits on subsystems other than qubits"});
  for (const CircuitInstruction& instruction : circuit.instructions()) {
    if (const ApplyOperator* apply = instruction.as_apply()) {
      if (apply->op == nullptr) return fail(errors::NotImplemented{"circuit instruction without an operator"});
      if (!has_derivative_rule(*apply->op)) {
        return fail(errors::NotImplemented{"the derivative of " + operator_name(*apply->op) + ": it has no derivative rule"});
      }
      if (apply->op->param_spec().required_count() > 0 && apply->targets.size() > 2) {
        return fail(errors::NotImplemented{"the derivative of " + operator_name(*apply->op) + " on more than two qubits"});
      }
      continue;
    }
    const MeasureExpectation& measure = *instruction.as_measure();
    const PauliSum* sum = pauli_sum_of(measure);
    bool every_qubit = measure.targets.size() == system.n_subsystems();
    for (std::size_t q = 0; every_qubit && q < measure.targets.size(); ++q) every_qubit = measure.targets[q] == q;
    if (sum == nullptr || !every_qubit) {
      return fail(errors::NotImplemented{"the derivative of measurement '" + measure.label +
                                         "': only Pauli sums on every qubit are differentiated"});
    }
  }
  return {};
}

Result<ValuesAndJacobian> adjoint_jacobian(const Circuit& circuit, std::span<const double> parameters,
                                           const BlockedProgram* forward, unsigned threads) {
  TELM_TRY(check_differentiable(circuit));
  const SystemDescription& system = circuit.system();
  const std::vector<std::uint64_t> dims(system.n_subsystems(), 2);

  std::vector<LoweredGate> gates;
  struct Measurement {
    const PauliSum* observable;
    std::size_t gates_before;
  };
  std::vector<Measurement> measurements;
  ValuesAndJacobian out;
  out.n_params = parameters.size();
  for (const CircuitInstruction& instruction : circuit.instructions()) {
    if (const ApplyOperator* apply = instruction.as_apply()) {
      TELM_ASSIGN_OR_RETURN(LoweredGate gate, lower(system, *apply, parameters));
      gates.push_back(std::move(gate));
    } else {
      measurements.push_back({pauli_sum_of(*instruction.as_measure()), gates.size()});
      out.labels.push_back(instruction.as_measure()->label);
    }
  }
  out.values.assign(measurements.size(), 0.0);
  out.jacobian.assign(measurements.size() * parameters.size(), 0.0);
  if (measurements.empty()) return out;

  // Gates after the last measurement change no value; gates before the first one with angles
  // need no backward step.
  const std::size_t gates_run = measurements.back().gates_before;
  std::size_t first_with_angles = gates_run;
  for (std::size_t j = 0; j < gates_run; ++j) {
    if (!gates[j].angle_terms.empty()) {
      first_with_angles = j;
      break;
    }
  }

  ComplexBuffer state = ComplexBuffer::zeros(system.total_dim());
  state.set(0, Complex{1.0, 0.0});
  std::vector<double> forward_values;
  if (forward != nullptr && gates_run == gates.size()) {
    TELM_ASSIGN_OR_RETURN(forward_values, run_blocked(*forward, state, parameters, threads, nullptr));
  } else {
    for (std::size_t j = 0; j < gates_run; ++j) apply_gate(state, dims, gates[j].sorted, gates[j].forward);
  }
  ComplexBuffer forward_state;
  if (measurements.size() > 1) forward_state = state;
  ComplexBuffer adjoint = ComplexBuffer::zeros(system.total_dim());

  double step_derivatives[kMaxStepGates][kMaxStepDerivatives];
  std::vector<bool> done(gates_run);
  for (std::size_t m = measurements.size(); m-- > 0;) {
    if (m + 1 < measurements.size()) std::copy_n(forward_state.re(), 2 * state.len(), state.re());
    const Measurement& measurement = measurements[m];
    for (std::size_t j = gates_run; j-- > measurement.gates_before;) apply_gate(state, dims, gates[j].sorted, gates[j].inverse);
    out.values[m] = apply_pauli_terms(measurement.observable->terms(), state, adjoint);
    if (!forward_values.empty()) out.values[m] = forward_values[m];
    double* row = out.jacobian.data() + m * parameters.size();
    std::fill(done.begin(), done.end(), false);
    for (std::size_t j = measurement.gates_before; j-- > first_with_angles;) {
      if (done[j]) continue;
      const LoweredGate& head = gates[j];
      if (head.sorted.size() > 2) {
        apply_gate(state, dims, head.sorted, head.inverse);
        apply_gate(adjoint, dims, head.sorted, head.inverse);
        continue;
      }
      // Earlier gates on the same qubits join the head's sweep when every gate between them
      // acts on other qubits (so commutes with them); gates already taken by a sweep are such.
      std::size_t members[kMaxStepGates] = {j};
      std::size_t n_members = 1;
      for (std::size_t k = j; k-- > first_with_angles && n_members < kMaxStepGates && j - k <= kStepWindow;) {
        if (done[k]) continue;
        if (gates[k].sorted == head.sorted) {
          members[n_members++] = k;
        } else if (overlaps(gates[k].sorted, head.sorted)) {
          break;
        }
      }
      StepGate step[kMaxStepGates];
      for (std::size_t g = 0; g < n_members; ++g) {
        const LoweredGate& gate = gates[members[g]];
        step[g] = {gate.inverse, gate.derivatives, std::span<double>(step_derivatives[g], gate.angle_terms.size())};
        done[members[g]] = true;
      }
      adjoint_step(state, adjoint, dims.size(), head.sorted, std::span<const StepGate>(step, n_members));
      for (std::size_t g = 0; g < n_members; ++g) {
        const LoweredGate& gate = gates[members[g]];
        for (std::size_t a = 0; a < gate.angle_terms.size(); ++a) {
          for (const ParamTerm& term : gate.angle_terms[a]) row[term.param_index] += term.coefficient * step_derivatives[g][a];
        }
      }
    }
  }
  return out;
}

}  // namespace telm
