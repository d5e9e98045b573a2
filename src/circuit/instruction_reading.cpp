/*
 * Turns parameter-free gates into fixed matrices reordered for ascending targets, and whole-state
 * measurements into their Pauli sums, for consumers that rearrange a program.
 * fixed_instruction_gate checks the target count, parameters and duplicates before it asks the
 * operator for a matrix.
 */
#include "circuit/instruction_reading.hpp"

#include <algorithm>
#include <string>

#include "statevector/dense_block_kernel.hpp"
#include "statevector/statevector.hpp"

namespace telm {

Result<SortedGateMatrix> fixed_instruction_gate(const SystemDescription& system, const ApplyOperator& apply,
                                                std::string_view runner) {
  const std::uint64_t k = apply.targets.size();
  if (k == 0 || k > kMaxDenseTargets || apply.op->param_spec().required_count() != 0) {
    return fail(errors::NotImplemented{std::string(runner) + " apply gates without parameters on 1 to 8 qubits only"});
  }
  std::vector<std::uint64_t> sorted(apply.targets.begin(), apply.targets.end());
  std::sort(sorted.begin(), sorted.end());
  // Sorting puts equal targets side by side, so one adjacent_find catches any duplicate; for
  // example, {3, 1, 3} sorts to {1, 3, 3}.
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    return fail(errors::NotImplemented{"duplicate targets are not supported for statevector gate application"});
  }
  TELM_ASSIGN_OR_RETURN(const ComplexMatrix matrix, apply.op->matrix(system, apply.targets, {}));
  // A gate on k targets has 2^k by 2^k entries, 4^k in all, so k = 2 needs 16.
  if (matrix.data.size() != (std::uint64_t{1} << (2 * k))) {
    return fail(errors::DimensionMismatch{matrix.dim, std::uint64_t{1} << k});
  }
  TELM_ASSIGN_OR_RETURN(std::vector<Complex> reordered,
                        permute_gate_for_sorted_targets(matrix.data, apply.targets, sorted));
  return SortedGateMatrix{std::move(sorted), std::move(reordered)};
}

const PauliSum* whole_state_pauli_sum(const MeasureExpectation& measure, std::uint64_t n) {
  // Only the order 0, 1, …, n-1 qualifies; targets {1, 0} on two qubits give nullptr even though
  // they cover every qubit.
  if (measure.targets.size() != n) return nullptr;
  for (std::uint64_t q = 0; q < n; ++q) {
    if (measure.targets[q] != q) return nullptr;
  }
  return measure.observable->as_any().get<PauliSum>();
}

}  // namespace telm
