/*
 * Runs a BlockedProgram on a state vector. bind_gates turns every gate into a matrix and qubit
 * loop for one parameter vector. run_blocked_stages then walks the stages in order: it applies
 * each pass one cache block at a time through apply_to_block, and evaluates each measurement in
 * parallel through measure. run_blocked checks the parameter count and the state size, binds, and
 * runs all stages, while a runner of channels binds once and calls run_blocked_stages for each
 * stretch between channel stages.
 */
#include <algorithm>
#include <utility>

#include "circuit/blocked_program.hpp"
#include "statevector/cache_blocks.hpp"
#include "statevector/kernel_variant.hpp"

namespace telm {
namespace {

}  // namespace

BoundGates bind_gates(const BlockedProgram& blocked, std::span<const double> parameters) {
  const Program& program = blocked.program;
  BoundGates bound;
  // One buffer of run_entries values holds every matrix made for this run, each at the offset its
  // gate or member records; nothing resizes it afterwards, so the pointers taken below stay valid.
  bound.run_matrices.resize(blocked.run_entries);
  bound.matrices.resize(blocked.gates.size());
  bound.kernels.resize(blocked.gates.size());
  Complex* run = bound.run_matrices.data();
  // Members of fused blocks first: the blocks' products read them.
  std::vector<DenseGate> members(blocked.members.size());
  for (std::size_t m = 0; m < members.size(); ++m) {
    const FusionMember& member = blocked.members[m];
    members[m] = member.shape;
    if (member.fixed) {
      members[m].matrix = blocked.fixed_matrices.data() + member.matrix;
      continue;
    }
    // The member points at the matrix written into the run buffer, which fuse_block_matrix reads
    // below.
    members[m].matrix = angle_gate_matrix(program, program.steps[member.step], parameters, run + member.matrix).data();
  }
  for (std::size_t g = 0; g < blocked.gates.size(); ++g) {
    const BlockedGate& gate = blocked.gates[g];
    // A gate on k qubits has 4^k entries: k = 2 gives 16.
    const std::size_t entries = std::size_t{1} << (2 * gate.k);
    switch (gate.source) {
      case BlockedGate::Source::Fixed:
        bound.matrices[g] = blocked.fixed_matrices.data() + gate.matrix;
        bound.kernels[g] = gate.kernel;
        continue;
      case BlockedGate::Source::Angle:
        angle_gate_matrix(program, program.steps[gate.step], parameters, run + gate.matrix);
        break;
      case BlockedGate::Source::Fused:
        fuse_block_matrix(blocked.fused[gate.fused], members, run + gate.matrix);
        break;
    }
    bound.matrices[g] = run + gate.matrix;
    // The loop depends on the exact zeros of this run's matrix.
    if (gate.k <= 2) bound.kernels[g] = choose_qubit_kernel(std::span<const Complex>(run + gate.matrix, entries));
  }
  return bound;
}

namespace {

// The gates of a pass on one block of `length` amplitudes, in order. A pass may hold hundreds of
// gates, so a requested stop is looked for between them, not only between blocks.
void apply_to_block(const QubitLoops& loops, const BlockedProgram& blocked, const BoundGates& bound,
                    const BlockedProgram::Pass& pass, double* re, double* im, std::uint64_t length,
                    Cancellation* cancel) {
  for (std::uint32_t g = pass.first_gate; g < pass.end_gate; ++g) {
    if (cancel != nullptr && cancel->check()) return;
    const BlockedGate& gate = blocked.gates[g];
    if (gate.k <= 2) {
      // local_bits is ascending, so local_bits[k - 1] is the highest bit: for bits {3, 5}, high =
      // 32 and low = 8, and a one-qubit gate passes low = 0.
      const std::uint64_t high = std::uint64_t{1} << gate.local_bits[gate.k - 1];
      const std::uint64_t low = gate.k == 2 ? std::uint64_t{1} << gate.local_bits[0] : 0;
      const QubitKernel& kernel = bound.kernels[g];
      loops.run(kernel.loop, kernel.column.data(), re, im, length, high, low, bound.matrices[g], {});
      continue;
    }
    DenseGate dense;
    dense.k = gate.k;
    std::copy(gate.local_bits.begin(), gate.local_bits.begin() + gate.k, dense.bits);
    dense.matrix = bound.matrices[g];
    // length >> k is the number of 2^k-amplitude groups in the block: a block of 2^14 amplitudes
    // and a 3-qubit gate give 2^11.
    loops.dense_blocks(re, im, dense, 0, length >> gate.k);
  }
}

// The measurement's value: one task per group of terms, summed in group order as
// PauliSum::expectation_value does.
double measure(const PauliSum& sum, const ComplexBuffer& state, unsigned threads, Cancellation* cancel) {
  std::vector<double> parts(sum.n_groups());
  const AmplitudeView amplitudes = state.view();
  // Each task writes only its own slot of parts.
  parallel_for(parts.size(), threads, [&](std::uint64_t g) { parts[g] = sum.group_expectation(amplitudes, g); },
               cancel);
  double value = 0.0;
  // Summing serially in group order keeps the value's bits independent of the thread count and of
  // the order in which tasks finish.
  for (double part : parts) value = value + part;
  return value;
}

}  // namespace

Status run_blocked_stages(const BlockedProgram& blocked, const BoundGates& bound, ComplexBuffer& state,
                          std::size_t first, std::size_t end, unsigned threads, Cancellation* cancel,
                          std::vector<double>& values) {
  const QubitLoops& loops = active_qubit_loops();
  for (std::size_t s = first; s < end; ++s) {
    const BlockedProgram::Stage& stage = blocked.stages[s];
    // A stop is looked for before each stage; it ends the loop with success, and values then holds
    // only the measurements already taken.
    if (cancel != nullptr && cancel->requested()) break;
    switch (stage.kind) {
      case BlockedProgram::Stage::Kind::Pass: {
        const BlockedProgram::Pass& pass = blocked.passes[stage.index];
        // Every gate of the pass runs on one cache block of the pass's shape before that block is
        // left.
        for_each_cache_block(state.re(), state.im(), static_cast<unsigned>(blocked.n_bits), pass.shape, threads, cancel,
                             [&](double* re, double* im, std::uint64_t length) {
                               apply_to_block(loops, blocked, bound, pass, re, im, length, cancel);
                             });
        break;
      }
      case BlockedProgram::Stage::Kind::Measure:
        values.push_back(measure(*blocked.measurements[stage.index], state, threads, cancel));
        break;
      case BlockedProgram::Stage::Kind::Failure:
        // The run ends at the failure stored in program.failures, and stages before it keep their
        // effect on the state.
        return fail(blocked.program.failures[stage.index]);
      case BlockedProgram::Stage::Kind::Channel:
        return fail(errors::NotImplemented{
            channel_text(blocked.program, blocked.program.steps[stage.index]) + " cannot run on a pure state"});
    }
  }
  return {};
}

Result<std::vector<double>> run_blocked(const BlockedProgram& blocked, ComplexBuffer& state,
                                        std::span<const double> parameters, unsigned threads, Cancellation* cancel) {
  // This is checked before binding, because bind_gates reads parameters without checks; with
  // n_params = 3 and two values, the error names index 2.
  if (parameters.size() < blocked.n_params) {
    return fail(errors::ParameterIndexOutOfRange{.index = blocked.n_params - 1, .length = parameters.size()});
  }
  if (state.len() != blocked.program.system.total_dim()) {
    return fail(errors::DimensionMismatch{blocked.program.system.total_dim(), state.len()});
  }
  const BoundGates bound = bind_gates(blocked, parameters);
  std::vector<double> values;
  values.reserve(blocked.measurements.size());
  TELM_TRY(run_blocked_stages(blocked, bound, state, 0, blocked.stages.size(), threads, cancel, values));
  return values;
}

}  // namespace telm
