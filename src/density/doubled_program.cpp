/*
 * Lowers a pure-state Program into a DensityProgram on 2n qubits, with rho's row qubits first and
 * its column qubits shifted up by n. double_program walks the steps once and hands each one to a
 * Doubler, which appends to the current Program the row and column versions of a gate, a channel's
 * superoperator, or a renumbered failure. A measurement closes the current segment, whose steps
 * are then arranged by arrange_for_blocks. Each segment copies the pure program's angle terms, so
 * angle steps keep their term ranges unchanged.
 */
#include "density/doubled_program.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "circuit/instruction_reading.hpp"
#include "statevector/statevector.hpp"

namespace telm {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Builds the doubled program segment by segment. Its steps run only through arrange_for_blocks,
// which reads their kinds, targets, matrices and angle terms: no gather-scatter plans are made.
class Doubler {
 public:
  Doubler(const Program& pure, SystemDescription doubled, const BlockingOptions& options)
      : pure_(pure), n_(pure.system.n_subsystems()), doubled_(std::move(doubled)), options_(options) {
    // The first segment is opened at construction, so every add_ call has a current_ Program to
    // append to.
    start_segment();
  }

  void add_fixed(const ProgramStep& step) {
    // A gate on k targets has 2**k * 2**k = 4**k entries.
    const std::size_t entries = std::size_t{1} << (2 * step.n_targets);
    const Complex* matrix = pure_.matrices.data() + step.matrix;
    ProgramStep row = step;
    // Each segment owns its matrices, so the pure matrix is copied in twice: as is for the row
    // qubits and conjugated for the column qubits. Together the two steps give U rho U^dagger.
    row.matrix = append_matrix(std::span(matrix, entries), false);
    push(row);
    ProgramStep column = shifted(step);
    column.matrix = append_matrix(std::span(matrix, entries), true);
    push(column);
  }

  void add_angle(const ProgramStep& step) {
    // The angle step keeps its term range into the segment's copy of the terms; the column copy
    // sets conjugate, so the same angle yields conj(U).
    push(step);
    ProgramStep column = shifted(step);
    column.conjugate = true;
    push(column);
  }

  void add_channel(const ProgramStep& step) {
    const ProgramChannel& channel = pure_.channels[step.channel];
    std::vector<std::uint64_t> qubits(step.sorted_targets.begin(), step.sorted_targets.begin() + step.n_targets);
    // Row targets come first and their column images follow, matching the superoperator's index,
    // whose row half is the most significant.
    for (std::uint8_t j = 0; j < step.n_targets; ++j) qubits.push_back(step.sorted_targets[j] + n_);
    add_fixed_matrix(step, std::move(qubits), superoperator(channel.kraus, step.n_targets), channel.channel);
  }

  // A gate the program left to the executor: its matrix on the rows, its conjugate on the columns.
  void add_wide_gate(std::span<const std::uint64_t> sorted, std::vector<Complex> matrix) {
    std::vector<std::uint64_t> columns(sorted.begin(), sorted.end());
    for (std::uint64_t& q : columns) q += n_;
    std::vector<Complex> conjugate = matrix;
    for (Complex& z : conjugate) z.im = -z.im;
    add_fixed_matrix(ProgramStep{}, std::vector<std::uint64_t>(sorted.begin(), sorted.end()), std::move(matrix),
                     nullptr);
    add_fixed_matrix(ProgramStep{}, std::move(columns), std::move(conjugate), nullptr);
  }

  void add_failure(const ProgramStep& step) {
    ProgramStep failure = step;
    // Failures are renumbered into the segment's own list, so the step's index points at its copy
    // there.
    failure.failure = static_cast<std::uint32_t>(current_->failures.size());
    current_->failures.push_back(pure_.failures[step.failure]);
    push(failure);
  }

  Status add_measurement(const PauliSum* sum) {
    // Measurements with no steps between them share one segment. An empty current Program is
    // closed only when no segment exists yet, so measurements at the very start get a segment
    // without steps.
    if (!current_->steps.empty() || segments_.empty()) TELM_TRY(close_segment());
    segments_.back().measurements.push_back(sum);
    return {};
  }

  Result<std::vector<DensityProgram::Segment>> finish() && {
    // Trailing steps become a last segment; a program with neither steps nor measurements still
    // yields one empty segment.
    if (!current_->steps.empty() || segments_.empty()) TELM_TRY(close_segment());
    return std::move(segments_);
  }

 private:
  void start_segment() {
    current_.emplace(doubled_);
    current_->terms = pure_.terms;
  }

  Status close_segment() {
    std::uint64_t needed = 0;
    for (const ProgramStep& step : current_->steps) {
      for (std::uint32_t t = step.first_term; t < step.end_term; ++t) {
        const std::uint64_t index = current_->terms[t].param_index;
        // Each entry of needed_through is a running maximum of the parameter length read by the
        // steps so far. An index equal to the 64-bit maximum is kept as is, because adding 1 would
        // wrap to 0.
        needed = std::max(needed, index == kU64Max ? kU64Max : index + 1);
      }
      current_->needed_through.push_back(needed);
    }
    // The segment Program is moved into the arrangement, so start_segment must rebuild current_
    // afterwards.
    TELM_ASSIGN_OR_RETURN(BlockedProgram arranged, arrange_for_blocks(std::move(*current_), options_));
    segments_.emplace_back(std::move(arranged));
    start_segment();
    return {};
  }

  // The step on the column qubits: every target moved up by n.
  ProgramStep shifted(const ProgramStep& step) const {
    ProgramStep column = step;
    for (std::uint8_t j = 0; j < step.n_targets; ++j) column.sorted_targets[j] += n_;
    const std::uint64_t bits = 2 * n_;
    if (column.qubit_loop) {
      // Strides are recomputed for 2n-bit indices, in which qubit q is bit 2n-1-q. Example n = 2,
      // target 0 moved to 2: high_stride = 1 << (3 - 2) = 2.
      column.high_stride = std::uint64_t{1} << (bits - 1 - column.sorted_targets[0]);
      if (column.n_targets == 2) column.low_stride = std::uint64_t{1} << (bits - 1 - column.sorted_targets[1]);
    }
    return column;
  }

  std::uint32_t append_matrix(std::span<const Complex> matrix, bool conjugate) {
    const auto at = static_cast<std::uint32_t>(current_->matrices.size());
    for (Complex z : matrix) current_->matrices.push_back(conjugate ? Complex{z.re, -z.im} : z);
    return at;
  }

  void add_fixed_matrix(const ProgramStep& like, std::vector<std::uint64_t> qubits, std::vector<Complex> matrix,
                        const QuantumChannel* channel) {
    ProgramStep step = like;
    // Gate halves and superoperators are both stored as Channel steps carrying fixed_qubits and
    // fixed_matrix and no angle terms; for gate halves the channel pointer is null.
    step.kind = ProgramStep::Kind::Channel;
    step.first_term = step.end_term = 0;
    step.channel = static_cast<std::uint32_t>(current_->channels.size());
    ProgramChannel fixed;
    fixed.channel = channel;
    fixed.fixed_qubits = std::move(qubits);
    fixed.fixed_matrix = std::move(matrix);
    current_->channels.push_back(std::move(fixed));
    push(step);
  }

  void push(const ProgramStep& step) { current_->steps.push_back(step); }

  const Program& pure_;
  const std::uint64_t n_;
  const SystemDescription doubled_;
  const BlockingOptions& options_;
  std::optional<Program> current_;
  std::vector<DensityProgram::Segment> segments_;
};

// A gate the executor would run, as a matrix in ascending-target order.
Status add_instruction_gate(Doubler& doubler, const SystemDescription& system, const ApplyOperator& apply) {
  TELM_ASSIGN_OR_RETURN(SortedGateMatrix gate, fixed_instruction_gate(system, apply, "density matrices"));
  doubler.add_wide_gate(gate.sorted, std::move(gate.entries));
  return {};
}

}  // namespace

std::vector<Complex> superoperator(const std::vector<std::vector<Complex>>& kraus, unsigned k) {
  const std::size_t d = std::size_t{1} << k;
  const std::size_t d2 = d * d;
  // Starts at zero, so an empty Kraus list yields the all-zero map.
  std::vector<Complex> out(d2 * d2);
  for (const std::vector<Complex>& op : kraus) {
    for (std::size_t r_out = 0; r_out < d; ++r_out) {
      for (std::size_t c_out = 0; c_out < d; ++c_out) {
        for (std::size_t r_in = 0; r_in < d; ++r_in) {
          for (std::size_t c_in = 0; c_in < d; ++c_in) {
            const Complex a = op[r_out * d + r_in];
            const Complex b = op[c_out * d + c_in];  // times conj(b)
            Complex& entry = out[(r_out * d + c_out) * d2 + r_in * d + c_in];
            // The entry gains a * conj(b), so out[(r_out, c_out), (r_in, c_in)] sums
            // K[r_out][r_in] conj(K[c_out][c_in]) over the operators. This is K rho K^dagger
            // acting on the vectorised rho, with rows the most significant.
            entry.re = entry.re + (a.re * b.re + a.im * b.im);
            entry.im = entry.im + (a.im * b.re - a.re * b.im);
          }
        }
      }
    }
  }
  return out;
}

Result<DensityProgram> double_program(const Program& program, const BlockingOptions& options) {
  if (!program.system.all_qubits()) return fail(errors::NotImplemented{"density matrices run on qubits only"});
  const std::uint64_t n = program.system.n_subsystems();
  TELM_ASSIGN_OR_RETURN(SystemDescription doubled, SystemDescription::from_qubits(2 * n));
  Doubler doubler(program, std::move(doubled), options);
  for (const ProgramStep& step : program.steps) {
    switch (step.kind) {
      case ProgramStep::Kind::FixedGate:
        doubler.add_fixed(step);
        break;
      case ProgramStep::Kind::AngleGate:
        doubler.add_angle(step);
        break;
      case ProgramStep::Kind::Channel:
        doubler.add_channel(step);
        break;
      case ProgramStep::Kind::Failure:
        doubler.add_failure(step);
        break;
      case ProgramStep::Kind::Instruction: {
        const CircuitInstruction& instruction = *program.instructions[step.instruction];
        if (const ApplyOperator* apply = instruction.as_apply()) {
          TELM_TRY(add_instruction_gate(doubler, program.system, *apply));
          break;
        }
        // Any instruction that is not an apply is read as a measurement, and it must be a Pauli
        // sum over all n qubits; a null sum refuses the program.
        const PauliSum* sum = whole_state_pauli_sum(*instruction.as_measure(), n);
        if (sum == nullptr) {
          return fail(errors::NotImplemented{"density matrices measure Pauli sums on every qubit only"});
        }
        TELM_TRY(doubler.add_measurement(sum));
        break;
      }
    }
  }
  DensityProgram out;
  out.n_qubits = n;
  // The last needed_through entry of the pure program becomes the run's parameter need, since the
  // doubled steps read the same terms.
  out.n_params = program.needed_through.empty() ? 0 : program.needed_through.back();
  TELM_ASSIGN_OR_RETURN(out.segments, std::move(doubler).finish());
  return out;
}

}  // namespace telm
