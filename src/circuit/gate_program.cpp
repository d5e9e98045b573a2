/*
 * Lowers a qubit circuit to a GateProgram and runs it. lower turns each gate into a DenseGate in
 * ascending-bit order and fuses the gates between measurements into blocks. It records steps that
 * pair a range of blocks with the measurements after them, and it fuses right away the blocks that
 * read no parameters. bind makes the remaining block matrices for one parameter vector, and run
 * applies each step's blocks and then evaluates its measurements in parallel.
 */
#include "circuit/gate_program.hpp"

#include <algorithm>

#include "circuit/executor.hpp"
#include "statevector/parallel_apply.hpp"
#include "statevector/statevector.hpp"

namespace telm {
namespace {

// The matrix of one gate for its parameters, re-expressed for its targets in ascending order
// (the DenseGate convention: the lowest target bit is the last, highest-numbered target).
Result<std::vector<Complex>> sorted_matrix(const SystemDescription& system, const Operator& op,
                                           std::span<const std::uint64_t> targets,
                                           std::span<const std::uint64_t> sorted, std::span<const double> parameters) {
  TELM_ASSIGN_OR_RETURN(const std::vector<double> local, resolve_local_params(op.param_spec(), parameters));
  TELM_ASSIGN_OR_RETURN(ComplexMatrix matrix, op.matrix(system, targets, local));
  // A gate on k targets must give 4^k entries, so two targets need 16.
  if (matrix.data.size() != (std::uint64_t{1} << (2 * targets.size()))) {
    return fail(errors::DimensionMismatch{matrix.dim, std::uint64_t{1} << targets.size()});
  }
  // Targets that are already ascending need no permutation, so the matrix is moved out as it is.
  if (std::equal(sorted.begin(), sorted.end(), targets.begin())) return std::move(matrix.data);
  return permute_gate_for_sorted_targets(matrix.data, targets, sorted);
}

}  // namespace

Result<GateProgram> GateProgram::lower(const Circuit& circuit, unsigned fusion_width) {
  if (!circuit.system().all_qubits()) return fail(errors::NotImplemented{"gate programs run on qubits only"});
  if (!circuit.n_params()) return fail(errors::NotImplemented{"a parameter index of 2^64 - 1"});
  GateProgram program(circuit.system());
  program.n_qubits_ = program.system_.n_subsystems();
  program.n_params_ = *circuit.n_params();

  std::vector<DenseGate> segment;  // the gates since the last measurement
  std::size_t segment_start = 0;
  const auto close_segment = [&] {
    // plan_fusion numbers members within the segment, and adding segment_start turns them into
    // indices into gates_: member 2 of a segment that starts at gate 5 becomes 7.
    for (FusedBlock& block : plan_fusion(segment, fusion_width)) {
      for (std::uint32_t& member : block.members) member += static_cast<std::uint32_t>(segment_start);
      program.blocks_.push_back(std::move(block));
    }
    segment.clear();
    segment_start = program.gates_.size();
  };
  for (const CircuitInstruction& instruction : circuit.instructions()) {
    if (const ApplyOperator* apply = instruction.as_apply()) {
      const std::size_t k = apply->targets.size();
      if (k == 0 || k > kMaxDenseTargets) {
        return fail(errors::NotImplemented{"gates on 1 to 8 qubits only in a gate program"});
      }
      Gate gate{apply->op.get(), apply->targets, apply->targets, DenseGate{}};
      std::sort(gate.sorted.begin(), gate.sorted.end());
      if (std::adjacent_find(gate.sorted.begin(), gate.sorted.end()) != gate.sorted.end()) {
        return fail(errors::NotImplemented{"duplicate targets are not supported for statevector gate application"});
      }
      // A worked case for the loop below: n = 5 and targets {3, 1} give sorted {1, 3} and bits {5
      // - 1 - 3, 5 - 1 - 1} = {1, 3}.
      gate.shape.k = static_cast<unsigned>(k);
      // Ascending bits are the targets in descending order: qubit q is bit n - 1 - q.
      for (std::size_t j = 0; j < k; ++j) gate.shape.bits[j] = program.n_qubits_ - 1 - gate.sorted[k - 1 - j];
      segment.push_back(gate.shape);
      program.gates_.push_back(std::move(gate));
      continue;
    }
    const MeasureExpectation& measure = *instruction.as_measure();
    const PauliSum* sum = measure.observable->as_any().get<PauliSum>();
    if (sum == nullptr) return fail(errors::NotImplemented{"gate programs measure Pauli sums only"});
    // A measurement opens a new step when gates came since the last step or no step exists yet; a
    // measurement right after another joins that one's step and reads the same state.
    if (!segment.empty() || program.steps_.empty() || program.steps_.back().blocks_end != program.blocks_.size()) {
      close_segment();
      program.steps_.push_back(Step{program.blocks_.size(), program.measurements_.size()});
    }
    program.measurements_.push_back(sum);
    program.steps_.back().measurements_end = program.measurements_.size();
  }
  close_segment();
  // Gates after the last measurement get a step with no measurements, and a circuit with no
  // instructions still gets one empty step.
  if (program.steps_.empty() || program.steps_.back().blocks_end != program.blocks_.size()) {
    program.steps_.push_back(Step{program.blocks_.size(), program.measurements_.size()});
  }

  // Blocks that read no parameter get their matrix now.
  program.fixed_matrices_.resize(program.blocks_.size());
  std::vector<std::vector<Complex>> member_matrices;
  std::vector<DenseGate> indexed(program.gates_.size());
  for (std::size_t b = 0; b < program.blocks_.size(); ++b) {
    const FusedBlock& block = program.blocks_[b];
    // A block reads parameters if any member's spec asks for at least one value; such a block
    // keeps an empty fixed matrix and is made in bind.
    const bool reads_parameters = std::any_of(block.members.begin(), block.members.end(), [&](std::uint32_t g) {
      return program.gates_[g].op->param_spec().required_count() != 0;
    });
    if (reads_parameters) continue;
    member_matrices.clear();
    for (std::uint32_t g : block.members) {
      const Gate& gate = program.gates_[g];
      TELM_ASSIGN_OR_RETURN(std::vector<Complex> matrix,
                            sorted_matrix(program.system_, *gate.op, gate.targets, gate.sorted, {}));
      member_matrices.push_back(std::move(matrix));
    }
    // indexed is addressed by global gate index, the way block.members refers to its gates; the
    // pointers into member_matrices are read by fuse_block_matrix before the next block clears
    // them.
    for (std::size_t m = 0; m < block.members.size(); ++m) {
      indexed[block.members[m]] = program.gates_[block.members[m]].shape;
      indexed[block.members[m]].matrix = member_matrices[m].data();
    }
    std::vector<Complex>& fixed = program.fixed_matrices_[b];
    fixed.resize(std::uint64_t{1} << (2 * block.k));
    fuse_block_matrix(block, indexed, fixed.data());
  }
  return program;
}

Status GateProgram::bind(std::span<const double> parameters, std::vector<std::vector<Complex>>& matrices,
                         std::vector<DenseGate>& dense) const {
  matrices.resize(blocks_.size());
  dense.resize(blocks_.size());
  std::vector<DenseGate> members(gates_.size());
  std::vector<std::vector<Complex>> member_matrices;
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    const FusedBlock& block = blocks_[b];
    dense[b].k = block.k;
    std::copy(block.bits, block.bits + block.k, dense[b].bits);
    // A non-empty fixed matrix marks a block fused during lowering, and its storage lives in the
    // program.
    if (!fixed_matrices_[b].empty()) {
      dense[b].matrix = fixed_matrices_[b].data();
      continue;
    }
    // A block of one gate needs no product, so its sorted matrix is used directly.
    if (block.members.size() == 1) {
      const Gate& gate = gates_[block.members[0]];
      TELM_ASSIGN_OR_RETURN(matrices[b], sorted_matrix(system_, *gate.op, gate.targets, gate.sorted, parameters));
      dense[b].matrix = matrices[b].data();
      continue;
    }
    member_matrices.resize(block.members.size());
    for (std::size_t m = 0; m < block.members.size(); ++m) {
      const Gate& gate = gates_[block.members[m]];
      TELM_ASSIGN_OR_RETURN(member_matrices[m],
                            sorted_matrix(system_, *gate.op, gate.targets, gate.sorted, parameters));
      members[block.members[m]] = gate.shape;
      members[block.members[m]].matrix = member_matrices[m].data();
    }
    // matrices[b] owns the block's matrix and dense[b].matrix points into it, so matrices must
    // stay alive and unresized while dense is used.
    matrices[b].resize(std::uint64_t{1} << (2 * block.k));
    fuse_block_matrix(block, members, matrices[b].data());
    dense[b].matrix = matrices[b].data();
  }
  return {};
}

Result<std::vector<double>> GateProgram::run(ComplexBuffer& state, std::span<const double> parameters,
                                             unsigned threads, Cancellation* cancel) const {
  // With n_params = 0 this check never fails, so n_params - 1 is formed only when n_params is at
  // least 1.
  if (parameters.size() < n_params_) {
    return fail(errors::ParameterIndexOutOfRange{.index = n_params_ - 1, .length = parameters.size()});
  }
  if (state.len() != system_.total_dim()) return fail(errors::DimensionMismatch{system_.total_dim(), state.len()});
  std::vector<std::vector<Complex>> matrices;
  std::vector<DenseGate> dense;
  TELM_TRY(bind(parameters, matrices, dense));

  std::vector<double> values(measurements_.size(), 0.0);
  const AmplitudeView amplitudes = state.view();
  std::size_t block = 0;
  std::size_t measurement = 0;
  for (const Step& step : steps_) {
    // Each step applies its blocks [block, blocks_end) before its measurements read the state; a
    // step with no new blocks applies an empty span.
    apply_gates(state.re(), state.im(), static_cast<unsigned>(n_qubits_),
                std::span(dense).subspan(block, step.blocks_end - block), threads, cancel);
    block = step.blocks_end;
    // One task per group of every measurement of the step; each measurement then sums its
    // groups in order, as PauliSum::expectation_value does.
    std::vector<std::pair<std::size_t, std::size_t>> tasks;
    for (std::size_t m = measurement; m < step.measurements_end; ++m) {
      for (std::size_t g = 0; g < measurements_[m]->n_groups(); ++g) tasks.emplace_back(m, g);
    }
    std::vector<double> parts(tasks.size());
    parallel_for(tasks.size(), threads, [&](std::uint64_t t) {
      parts[t] = measurements_[tasks[t].first]->group_expectation(amplitudes, tasks[t].second);
    }, cancel);
    // Tasks are ordered by measurement and then by group, so each value is summed in group order
    // however the threads ran.
    for (std::size_t t = 0; t < tasks.size(); ++t) values[tasks[t].first] = values[tasks[t].first] + parts[t];
    measurement = step.measurements_end;
  }
  return values;
}

}  // namespace telm
