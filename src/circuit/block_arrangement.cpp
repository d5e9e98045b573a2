/*
 * Turns a lowered qubit program into a BlockedProgram that applies runs of gates in cache-blocked
 * passes. Gates collect in the Arranger's segment until a measurement, a channel without a fixed
 * matrix, a failure or the end of the program. Each such boundary closes the segment: its gates
 * are fused when enabled, cut into passes by plan_cache_passes and placed with block-local bits,
 * and the boundary's own stage follows, so stages keep program order. Fixed matrices are copied
 * into out.fixed_matrices by offset. Angle gates and fused blocks with an angle member only
 * reserve run_entries space, which each run fills with matrices built from the parameters.
 */
#include <algorithm>

#include "circuit/blocked_program.hpp"
#include "circuit/instruction_reading.hpp"
#include "gates/catalogue_gates.hpp"

namespace telm {
namespace {

// A gate of a run between measurements, before it is placed in a pass.
struct Unit {
  DenseGate shape;  // state bits; shape.matrix unset
  // Source says which of the index fields below is read; the other two stay 0.
  BlockedGate::Source source = BlockedGate::Source::Fixed;
  std::uint32_t matrix = 0;  // Fixed: offset in fixed_matrices
  std::uint32_t step = 0;    // Angle
  std::uint32_t fused = 0;   // Fused
};

// Sets bit b for each state bit b the gate touches; pass planning works on these masks.
std::uint64_t mask_of(const DenseGate& shape) {
  std::uint64_t mask = 0;
  for (unsigned j = 0; j < shape.k; ++j) mask |= std::uint64_t{1} << shape.bits[j];
  return mask;
}

// Ascending qubits as ascending state bits: qubit q is bit n - 1 - q.
DenseGate shape_of(std::span<const std::uint64_t> sorted_qubits, std::uint64_t n) {
  DenseGate shape;
  shape.k = static_cast<unsigned>(sorted_qubits.size());
  for (std::size_t j = 0; j < sorted_qubits.size(); ++j) {
    // Reversing the order keeps the bits ascending. With n = 3, qubits {0, 2} give bits {0, 2},
    // since qubit 2 is bit 0 and qubit 0 is bit 2.
    shape.bits[j] = n - 1 - sorted_qubits[sorted_qubits.size() - 1 - j];
  }
  return shape;
}

class Arranger {
 public:
  Arranger(BlockedProgram& out, const BlockingOptions& options) : out_(out), options_(options) {}

  void add_fixed(const DenseGate& shape, std::span<const Complex> matrix) {
    // The offset is the buffer size before the insert, so it marks this matrix's first entry.
    Unit unit{shape, BlockedGate::Source::Fixed, static_cast<std::uint32_t>(out_.fixed_matrices.size()), 0, 0};
    out_.fixed_matrices.insert(out_.fixed_matrices.end(), matrix.begin(), matrix.end());
    segment_.push_back(unit);
  }
  void add_angle(const DenseGate& shape, std::uint32_t step) {
    segment_.push_back(Unit{shape, BlockedGate::Source::Angle, 0, step, 0});
  }

  // Fuses the gates since the last measurement and cuts them into passes.
  void close_segment() {
    if (segment_.empty()) return;
    // A fusion width of 1 or less keeps each gate as its own unit.
    const std::vector<Unit> units = options_.fusion_width > 1 ? fused_units() : segment_;
    // The segment is cleared before planning, so the next run of gates starts empty; units is a
    // separate copy.
    segment_.clear();
    std::vector<std::uint64_t> masks;
    for (const Unit& unit : units) masks.push_back(mask_of(unit.shape));
    // Each cut lists unit indices in the order they run. Its placed gates take the range [first,
    // end_gate) of out.gates, and one Pass stage is appended per cut.
    for (const CachePass& cut : plan_cache_passes(masks, static_cast<unsigned>(out_.n_bits), options_.cache_block_bits,
                                                  options_.min_low_bits, options_.lookahead)) {
      BlockedProgram::Pass pass{cut.shape, static_cast<std::uint32_t>(out_.gates.size()), 0};
      for (std::uint32_t u : cut.gates) out_.gates.push_back(place(units[u], cut.shape));
      pass.end_gate = static_cast<std::uint32_t>(out_.gates.size());
      out_.stages.push_back({BlockedProgram::Stage::Kind::Pass, static_cast<std::uint32_t>(out_.passes.size())});
      out_.passes.push_back(pass);
    }
  }

 private:
  std::vector<Unit> fused_units() {
    std::vector<DenseGate> shapes;
    for (const Unit& unit : segment_) shapes.push_back(unit.shape);
    std::vector<Unit> units;
    for (FusedBlock& block : plan_fusion(shapes, options_.fusion_width)) {
      // A block of a single gate keeps that gate exactly as read, with no new matrix.
      if (block.members.size() == 1) {
        units.push_back(segment_[block.members[0]]);
        continue;
      }
      DenseGate shape;
      shape.k = block.k;
      std::copy(block.bits, block.bits + block.k, shape.bits);
      // A block whose members are all fixed is multiplied out once, here; any angle member defers
      // the product to each run.
      const bool fixed = std::all_of(block.members.begin(), block.members.end(), [&](std::uint32_t m) {
        return segment_[m].source == BlockedGate::Source::Fixed;
      });
      if (fixed) {
        // The member pointers aim into fixed_matrices, and the product is formed before the insert
        // below, because that insert may reallocate the buffer and leave the pointers dangling.
        for (std::uint32_t m : block.members) shapes[m].matrix = out_.fixed_matrices.data() + segment_[m].matrix;
        std::vector<Complex> product(std::size_t{1} << (2 * block.k));
        fuse_block_matrix(block, shapes, product.data());
        Unit unit{shape, BlockedGate::Source::Fixed, static_cast<std::uint32_t>(out_.fixed_matrices.size()), 0, 0};
        out_.fixed_matrices.insert(out_.fixed_matrices.end(), product.begin(), product.end());
        units.push_back(unit);
        continue;
      }
      // Members are copied into out.members and the block's member list is rewritten to those
      // indices; angle members reserve run-entry space for their per-run matrix.
      for (std::uint32_t& m : block.members) {
        const Unit& member = segment_[m];
        FusionMember entry{member.shape, member.source == BlockedGate::Source::Fixed, member.matrix, member.step};
        if (!entry.fixed) entry.matrix = take_run_entries(member.shape.k);
        m = static_cast<std::uint32_t>(out_.members.size());
        out_.members.push_back(entry);
      }
      // The fused unit keeps only its index into out.fused, taken before the block is moved there.
      units.push_back(Unit{shape, BlockedGate::Source::Fused, 0, 0, static_cast<std::uint32_t>(out_.fused.size())});
      out_.fused.push_back(std::move(block));
    }
    return units;
  }

  // Grows the per-run matrix buffer and returns the old end: k = 2 reserves 16 entries starting at
  // the previous run_entries.
  std::uint32_t take_run_entries(unsigned k) {
    const auto at = static_cast<std::uint32_t>(out_.run_entries);
    out_.run_entries += std::uint64_t{1} << (2 * k);
    return at;
  }

  BlockedGate place(const Unit& unit, const CacheBlockShape& shape) {
    BlockedGate gate;
    gate.source = unit.source;
    gate.k = static_cast<std::uint8_t>(unit.shape.k);
    for (unsigned j = 0; j < unit.shape.k; ++j) {
      // State bits are rewritten as bit positions inside the pass's cache block shape.
      gate.local_bits[j] = static_cast<std::uint8_t>(shape.local_bit(static_cast<unsigned>(unit.shape.bits[j])));
    }
    gate.step = unit.step;
    gate.fused = unit.fused;
    if (unit.source == BlockedGate::Source::Fixed) {
      gate.matrix = unit.matrix;
      // Only fixed gates on one or two qubits get a kernel chosen from their matrix.
      if (gate.k <= 2) {
        gate.kernel = choose_qubit_kernel(
            std::span<const Complex>(out_.fixed_matrices.data() + unit.matrix, std::size_t{1} << (2 * gate.k)));
      }
    } else {
      // Angle and fused gates get per-run space sized by their own k, where each run writes the
      // matrix built from the parameters.
      gate.matrix = take_run_entries(gate.k);
    }
    return gate;
  }

  BlockedProgram& out_;
  const BlockingOptions& options_;
  std::vector<Unit> segment_;
};

// A gate the executor would run (a unitary): its fixed matrix in ascending-target order.
Status add_instruction_gate(Arranger& arranger, const SystemDescription& system, const ApplyOperator& apply) {
  TELM_ASSIGN_OR_RETURN(const SortedGateMatrix gate, fixed_instruction_gate(system, apply, "blocked programs"));
  // The matrix arrives ordered for the sorted targets, which shape_of turns into ascending state
  // bits.
  arranger.add_fixed(shape_of(gate.sorted, system.n_subsystems()), gate.entries);
  return {};
}

}  // namespace

Result<BlockedProgram> arrange_for_blocks(Program program, const BlockingOptions& options) {
  if (!program.system.all_qubits()) return fail(errors::NotImplemented{"blocked programs run on qubits only"});
  BlockedProgram out(std::move(program));
  // The program now lives in out, so its steps are read through out.program and not through the
  // moved-from argument.
  const Program& lowered = out.program;
  const std::uint64_t n = lowered.system.n_subsystems();
  out.n_bits = n;
  // The last entry of needed_through gives the parameter count; a program with no entries reads no
  // parameters.
  out.n_params = lowered.needed_through.empty() ? 0 : lowered.needed_through.back();
  Arranger arranger(out, options);
  for (std::uint32_t i = 0; i < lowered.steps.size(); ++i) {
    const ProgramStep& step = lowered.steps[i];
    const std::span<const std::uint64_t> sorted(step.sorted_targets.data(), step.n_targets);
    switch (step.kind) {
      case ProgramStep::Kind::FixedGate:
        arranger.add_fixed(shape_of(sorted, n), std::span<const Complex>(lowered.matrices.data() + step.matrix,
                                                                         std::size_t{1} << (2 * step.n_targets)));
        break;
      case ProgramStep::Kind::AngleGate:
        // Only the step index is kept; each run builds the matrix from this step and the
        // parameters.
        arranger.add_angle(shape_of(sorted, n), i);
        break;
      case ProgramStep::Kind::Channel:
        // A channel with a fixed matrix is applied as an ordinary fixed gate on its fixed qubits
        // and stays in the current segment.
        if (const ProgramChannel& channel = lowered.channels[step.channel]; !channel.fixed_matrix.empty()) {
          arranger.add_fixed(shape_of(channel.fixed_qubits, n), channel.fixed_matrix);
          break;
        }
        // Any other channel first closes the segment, so the gates before it run before it; its
        // stage holds the step index i.
        arranger.close_segment();
        out.stages.push_back({BlockedProgram::Stage::Kind::Channel, static_cast<std::uint32_t>(i)});
        break;
      case ProgramStep::Kind::Failure:
        // A failure ends the arrangement: the gates before it are placed, its stage records the
        // failure index, and later steps are never read.
        arranger.close_segment();
        out.stages.push_back({BlockedProgram::Stage::Kind::Failure, step.failure});
        return out;
      case ProgramStep::Kind::Instruction: {
        const CircuitInstruction& instruction = *lowered.instructions[step.instruction];
        if (const ApplyOperator* apply = instruction.as_apply()) {
          TELM_TRY(add_instruction_gate(arranger, lowered.system, *apply));
          break;
        }
        // An instruction that applies no operator is read as a measurement, which must be a Pauli
        // sum on the whole state.
        const PauliSum* sum = whole_state_pauli_sum(*instruction.as_measure(), n);
        if (sum == nullptr) {
          return fail(errors::NotImplemented{"blocked programs measure Pauli sums on every qubit only"});
        }
        // Closing the segment before the Measure stage places every earlier gate in passes ahead
        // of it.
        arranger.close_segment();
        const auto measurement = static_cast<std::uint32_t>(out.measurements.size());
        out.stages.push_back({BlockedProgram::Stage::Kind::Measure, measurement});
        out.measurements.push_back(sum);
        break;
      }
    }
  }
  // Places the gates after the last boundary; when there are none, the call returns at once.
  arranger.close_segment();
  return out;
}

}  // namespace telm
