/*
 * Computes measurement values and their Jacobian by the adjoint method. The blocked program first
 * runs forward from |0...0>. Then, for each group of measurements, a Sweep walks the plan's
 * stages: a Join stage makes an adjoint state from a measurement's observable and the current
 * state. A Pass stage runs the bound inverse and derivative matrices over blocks of the state and
 * adjoint states, and collects per-block sums. bind turns each plan unit into matrices for the
 * given parameters and derivative slots. run_pass reduces the sums in block order and spreads them
 * to parameters through the program's angle terms. When the adjoint states do not all fit,
 * measurements go in groups, and the forward state is saved and restored between groups.
 */
#include "circuit/adjoint.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "circuit/adjoint_recipe.hpp"
#include "circuit/adjoint_sweep_plan.hpp"
#include "core/memory_limit.hpp"
#include "statevector/adjoint_blocks.hpp"
#include "statevector/adjoint_kernels.hpp"
#include "statevector/adjoint_step_data.hpp"
#include "statevector/kernel_variant.hpp"

namespace telm {
namespace {

// Slot::sum packs gate g and angle a as g * kMaxStepDerivatives + a, which stays unique only while
// no gate has more angles than that.
static_assert(gates::kMaxAngles <= kMaxStepDerivatives, "one unit takes every angle of a gate");

// Conjugate transpose of a row-major D x D matrix: out[c][r] = conj(m[r][c]).
template <std::size_t D>
void dagger(const Complex* m, Complex* out) {
  for (std::size_t r = 0; r < D; ++r) {
    for (std::size_t c = 0; c < D; ++c) out[c * D + r] = Complex{m[r * D + c].re, -m[r * D + c].im};
  }
}

// out = a b, each entry summed from 0.0 in ascending k.
template <std::size_t D>
void product(const Complex* a, const Complex* b, Complex* out) {
  for (std::size_t r = 0; r < D; ++r) {
    for (std::size_t c = 0; c < D; ++c) {
      double re = 0.0, im = 0.0;
      for (std::size_t k = 0; k < D; ++k) {
        const Complex x = a[r * D + k], y = b[k * D + c];
        re = re + (x.re * y.re - x.im * y.im);
        im = im + (x.re * y.im + x.im * y.re);
      }
      out[r * D + c] = Complex{re, im};
    }
  }
}

// GateMatrices hold real and imaginary parts as separate arrays, so complex matrices are split
// before they are stored.
template <std::size_t D>
void split(const Complex* m, double* re, double* im) {
  for (std::size_t i = 0; i < D * D; ++i) {
    re[i] = m[i].re;
    im[i] = m[i].im;
  }
}

// An AngleGate step's angles for `parameters`, summed as angle_gate_matrix sums them.
void step_angles(const Program& program, const ProgramStep& step, std::span<const double> parameters, double* angles) {
  for (std::size_t k = 0; k < step.row->n_angles; ++k) {
    // -0.0 adds nothing to any term, so a lone -0.0 term keeps its sign; a step with no terms
    // gives -0.0.
    double theta = -0.0;
    for (std::uint32_t t = step.angle_starts[k]; t < step.angle_starts[k + 1]; ++t) {
      theta = theta + program.terms[t].coefficient * parameters[program.terms[t].param_index];
    }
    angles[k] = theta;
  }
}

// A derivative a unit's kernel call sums: matrix g's angle a, whose parameters are
// program.terms[first_term .. end_term).
struct Slot {
  // Index into one label's kernel sums; e.g. gate 1, angle 0 reads entry kMaxStepDerivatives.
  std::uint32_t sum = 0;  // g * kMaxStepDerivatives + a
  std::uint32_t first_term = 0;
  std::uint32_t end_term = 0;
};

// A unit's matrices for one run's parameters.
struct BoundUnit {
  enum class Kind : std::uint8_t {
    Sweep,   // the sweep kernel on ones[matrices] or twos[matrices]
    Loop,    // fixed gates only, on one or two qubits: their inverse at dense[matrices] by the qubit loop `kernel`
    Dense,   // one fixed gate on more qubits: its inverse at dense[matrices] by the block kernel
  };
  Kind kind = Kind::Sweep;
  // Set only for Loop units, from the contents of the fused inverse.
  QubitKernel kernel;
  // Index into ones or twos for Sweep, element offset into dense for Loop and Dense.
  std::uint32_t matrices = 0;
  // [first_slot, end_slot) is this unit's contiguous run in BoundSweep::slots; Loop and Dense
  // units have an empty run.
  std::uint32_t first_slot = 0;
  std::uint32_t end_slot = 0;
};

// Every plan unit's matrices bound for one parameter vector; units are indexed like plan.units.
struct BoundSweep {
  std::vector<StepMatrices<2>> ones;
  std::vector<StepMatrices<4>> twos;
  std::vector<Complex> dense;
  std::vector<Slot> slots;
  std::vector<BoundUnit> units;
};

// The members' inverses, latest first, and the derivatives D_a = (dU/dangle_a) U^dagger of those
// that read parameters; neighbouring fixed members share one inverse (the later one's applied
// first).
template <std::size_t D>
void bind_members(const Program& program, const AdjointRecipe& recipe, std::span<const std::uint32_t> members,
                  std::span<const double> parameters, StepMatrices<D>& m, std::vector<Slot>& slots) {
  // m is reused from emplace_back, so the gate count is reset before filling.
  m.n_gates = 0;
  // True while the last entry of m.gates is a fixed inverse, so the next fixed member fuses into
  // it instead of taking a new entry.
  bool last_fixed = false;
  for (const std::uint32_t member : members) {
    const AdjointGate& gate = recipe.gates[member];
    Complex u[D * D], inverse[D * D];
    if (!gate.angle) {
      dagger<D>(recipe.fixed.data() + gate.matrix, inverse);
      if (last_fixed) {
        GateMatrices<D>& previous = m.gates[m.n_gates - 1];
        Complex earlier[D * D], combined[D * D];
        for (std::size_t i = 0; i < D * D; ++i) earlier[i] = Complex{previous.inverse_re[i], previous.inverse_im[i]};
        // The earlier entry acts first, so it goes on the right: members A then B, both fixed,
        // leave B^dagger A^dagger.
        product<D>(inverse, earlier, combined);
        split<D>(combined, previous.inverse_re, previous.inverse_im);
        continue;
      }
      GateMatrices<D>& matrices = m.gates[m.n_gates++];
      // A fixed entry owns no derivative, so it adds no slot.
      matrices.n_derivatives = 0;
      split<D>(inverse, matrices.inverse_re, matrices.inverse_im);
      last_fixed = true;
      continue;
    }
    const ProgramStep& step = program.steps[gate.step];
    angle_gate_matrix(program, step, parameters, u);
    dagger<D>(u, inverse);
    double angles[gates::kMaxAngles];
    step_angles(program, step, parameters, angles);
    const std::size_t g = m.n_gates++;
    GateMatrices<D>& matrices = m.gates[g];
    split<D>(inverse, matrices.inverse_re, matrices.inverse_im);
    matrices.n_derivatives = step.row->n_angles;
    for (std::size_t a = 0; a < step.row->n_angles; ++a) {
      // Entry i of the step's layout is taken from entry from_caller[i] of the row's own order
      // when the step is permuted, so the derivative lines up with u.
      const std::vector<Complex> caller_order = row_derivative(*step.row, std::span<const double>(angles, step.row->n_angles), a);
      Complex derivative[D * D], d[D * D];
      for (std::size_t i = 0; i < D * D; ++i) derivative[i] = step.permuted ? caller_order[step.from_caller[i]] : caller_order[i];
      // D_a = (dU/dangle_a) U^dagger, with U^dagger standing in for the inverse.
      product<D>(derivative, inverse, d);
      split<D>(d, matrices.derivative_re[a], matrices.derivative_im[a]);
      // The slot keeps this angle's sum index and its parameter terms angle_starts[a] ..
      // angle_starts[a + 1] for the chain rule in run_pass.
      slots.push_back(Slot{static_cast<std::uint32_t>(g * kMaxStepDerivatives + a), step.angle_starts[a],
                           step.angle_starts[a + 1]});
    }
    last_fixed = false;
  }
  // Shapes are classified only after the loop, because a fixed entry's inverse changes each time a
  // later fixed member fuses into it.
  for (std::size_t g = 0; g < m.n_gates; ++g) {
    GateMatrices<D>& matrices = m.gates[g];
    matrices.inverse_shape = static_cast<std::uint8_t>(matrix_shape<D>(matrices.inverse_re, matrices.inverse_im));
    for (std::size_t a = 0; a < matrices.n_derivatives; ++a) {
      matrices.derivative_shape[a] =
          static_cast<std::uint8_t>(matrix_shape<D>(matrices.derivative_re[a], matrices.derivative_im[a]));
    }
  }
}

// The unit's matrices; a unit of fixed gates only becomes one inverse for the qubit loops.
template <std::size_t D>
void bind_small_unit(const Program& program, const AdjointRecipe& recipe, std::span<const std::uint32_t> members,
                     std::span<const double> parameters, std::vector<StepMatrices<D>>& step_matrices,
                     BoundSweep& bound, BoundUnit& out) {
  // Slots added by this unit are exactly those past this count.
  const std::size_t slots_before = bound.slots.size();
  StepMatrices<D>& m = step_matrices.emplace_back();
  bind_members<D>(program, recipe, members, parameters, m, bound.slots);
  // Only a unit whose members all fused into a single fixed inverse, with no slot, goes to the
  // qubit loops; empty members (no gates) also stay a Sweep.
  if (bound.slots.size() > slots_before || m.n_gates != 1) {
    out.kind = BoundUnit::Kind::Sweep;
    out.matrices = static_cast<std::uint32_t>(step_matrices.size() - 1);
    return;
  }
  out.kind = BoundUnit::Kind::Loop;
  out.matrices = static_cast<std::uint32_t>(bound.dense.size());
  // The fused inverse is copied row-major into dense, where the qubit loop reads it.
  for (std::size_t i = 0; i < D * D; ++i) bound.dense.push_back(Complex{m.gates[0].inverse_re[i], m.gates[0].inverse_im[i]});
  out.kernel = choose_qubit_kernel(std::span<const Complex>(bound.dense.data() + out.matrices, D * D));
  // The StepMatrices is dropped so ones and twos hold only Sweep units and their indices stay
  // valid.
  step_matrices.pop_back();
}

BoundSweep bind(const Program& program, const AdjointRecipe& recipe, const SweepPlan& plan,
                std::span<const double> parameters) {
  BoundSweep bound;
  bound.units.resize(plan.units.size());
  for (std::size_t u = 0; u < plan.units.size(); ++u) {
    const SweepUnit& unit = plan.units[u];
    BoundUnit& out = bound.units[u];
    const std::span<const std::uint32_t> members(plan.members.data() + unit.first_member,
                                                 unit.end_member - unit.first_member);
    out.first_slot = static_cast<std::uint32_t>(bound.slots.size());
    // One target gives 2x2 matrices, two targets 4x4; wider units read only members.front().
    if (unit.n_targets == 1) {
      bind_small_unit<2>(program, recipe, members, parameters, bound.ones, bound, out);
    } else if (unit.n_targets == 2) {
      bind_small_unit<4>(program, recipe, members, parameters, bound.twos, bound, out);
    } else {
      out.kind = BoundUnit::Kind::Dense;
      // A wider unit is one fixed gate: its inverse.
      const std::size_t dim = std::size_t{1} << unit.n_targets;
      const Complex* u_matrix = recipe.fixed.data() + recipe.gates[members.front()].matrix;
      out.matrices = static_cast<std::uint32_t>(bound.dense.size());
      bound.dense.resize(bound.dense.size() + dim * dim);
      Complex* inverse = bound.dense.data() + out.matrices;
      for (std::size_t r = 0; r < dim; ++r) {
        // Same conjugate transpose as dagger, for a size known only at run time: 3 targets give
        // dim 8 and 64 entries.
        for (std::size_t c = 0; c < dim; ++c) inverse[c * dim + r] = Complex{u_matrix[r * dim + c].re, -u_matrix[r * dim + c].im};
      }
    }
    out.end_slot = static_cast<std::uint32_t>(bound.slots.size());
  }
  return bound;
}

// Measurements per sweep: every one when K + 1 states fit, otherwise as many as fit beside the
// state and its saved copy (at least one).
std::size_t measurements_per_sweep(std::uint64_t dim, std::size_t k, std::uint64_t max_states) {
  // With max_states set it caps the count of states; otherwise each state is dim complex values of
  // two doubles and memory decides.
  const auto fits = [&](std::uint64_t states) {
    if (max_states != 0) return states <= max_states;
    return fits_in_memory(dim, states * 2 * sizeof(double));
  };
  // K adjoint states plus the state: a single sweep covers every measurement and no saved copy is
  // needed.
  if (fits(k + 1)) return k;
  // Shrinks from K - 1 while group adjoints, the state and its saved copy do not fit; e.g. K = 5,
  // max_states = 4 gives fits(6), fits(5) false and fits(4) true, so 2. K = 1 leaves 0, raised to
  // 1.
  std::size_t group = k - 1;
  while (group > 1 && !fits(group + 2)) --group;
  return std::max<std::size_t>(group, 1);
}

// One measurement group's backward pass; the plan's matrices are bound once, at construction, for
// the given parameters.
class Sweep {
 public:
  Sweep(const Program& program, const AdjointRecipe& recipe, const SweepPlan& plan, std::span<const double> parameters,
        const AdjointOptions& options, Cancellation* cancel)
      : program_(program),
        recipe_(recipe),
        plan_(plan),
        bound_(bind(program, recipe, plan, parameters)),
        n_(program.system.n_subsystems()),
        options_(options),
        cancel_(cancel) {}

  // Runs the plan from `state` (the state after every gate), with `adjoints` to hold the joining
  // measurements' adjoint states; adds the derivatives to rows of `jacobian` (n_params wide).
  Status run(ComplexBuffer& state, std::span<ComplexBuffer> adjoints, double* jacobian, std::uint64_t n_params) {
    // The sweep starts with the state alone; each Join adds adjoint states that later passes carry
    // along.
    active_.assign(1, &state);
    rows_.clear();
    for (const SweepPlan::Stage& stage : plan_.stages) {
      if (stage.kind == SweepPlan::Stage::Kind::Join) {
        for (const std::uint32_t measurement : plan_.joins[stage.index]) {
          // The i-th joined measurement takes adjoints[i], so adjoints must hold at least as many
          // buffers as the plan joins.
          ComplexBuffer& adjoint = adjoints[rows_.size()];
          // The adjoint state is built from the observable's Pauli terms and the state as it
          // stands at this stage of the sweep.
          apply_pauli_sum(recipe_.measurements[measurement].observable->terms(), state, adjoint, options_.threads, cancel_);
          active_.push_back(&adjoint);
          rows_.push_back(measurement);
        }
      } else {
        run_pass(plan_.passes[stage.index], jacobian, n_params);
      }
      // Checked after every stage, so a stop inside a pass returns Interrupted before the next
      // stage starts.
      if (cancel_ != nullptr && cancel_->requested()) return fail(errors::Interrupted{});
    }
    return {};
  }

 private:
  void run_pass(const SweepPlan::Pass& pass, double* jacobian, std::uint64_t n_params) {
    const std::size_t n_labels = rows_.size();
    // Each block's sums: unit after unit, label after label, slot after slot.
    std::vector<std::size_t> offsets(pass.end - pass.first);
    std::size_t width = 0;
    for (std::uint32_t i = pass.first; i < pass.end; ++i) {
      const BoundUnit& unit = bound_.units[plan_.order[i]];
      offsets[i - pass.first] = width;
      width += n_labels * (unit.end_slot - unit.first_slot);
    }
    // partial holds width values per block, block after block.
    const std::uint64_t n_blocks = std::uint64_t{1} << (n_ - pass.shape.block_bits());
    std::vector<double> partial(n_blocks * width);
    const QubitLoops& loops = active_qubit_loops();
    for_each_block_of_states(active_, static_cast<unsigned>(n_), pass.shape, options_.threads, cancel_,
                             [&](const StateBlocks& blocks) {
      // Kept per thread and reused across blocks; resized for the current label count, at least
      // one.
      thread_local std::vector<double> scratch, sums;
      scratch.resize(std::max<std::size_t>(n_labels, 1) * kSweepScratchPerLabel);
      sums.resize(std::max<std::size_t>(n_labels, 1) * kSweepSums);
      // Index 0 of the blocks is the state and the rest are the adjoint states, in the order of
      // active_.
      const SweepBuffers buffers{blocks.re[0], blocks.im[0], blocks.re.data() + 1, blocks.im.data() + 1, n_labels};
      for (std::uint32_t i = pass.first; i < pass.end; ++i) {
        // A stopped block returns early and leaves its partial sums incomplete; the requested()
        // check below then skips the reduction.
        if (cancel_ != nullptr && cancel_->check()) return;
        const SweepUnit& unit = plan_.units[plan_.order[i]];
        const BoundUnit& bound = bound_.units[plan_.order[i]];
        std::uint64_t local[kMaxDenseTargets];
        for (std::size_t t = 0; t < unit.n_targets; ++t) {
          // Qubit q is bit n - 1 - q of the full index, mapped here to its bit within the block's
          // layout.
          local[t] = pass.shape.local_bit(static_cast<unsigned>(n_ - 1 - unit.sorted[t]));
        }
        if (bound.kind == BoundUnit::Kind::Loop) {
          const std::uint64_t high = std::uint64_t{1} << local[0];
          const std::uint64_t low = unit.n_targets == 2 ? std::uint64_t{1} << local[1] : 0;
          // Loop and Dense units apply the inverse to every active state, the state and each
          // adjoint alike.
          for (std::size_t s = 0; s < blocks.re.size(); ++s) {
            loops.run(bound.kernel.loop, bound.kernel.column.data(), blocks.re[s], blocks.im[s], blocks.length, high, low,
                      bound_.dense.data() + bound.matrices, {});
          }
          continue;
        }
        if (bound.kind == BoundUnit::Kind::Dense) {
          DenseGate dense;
          dense.k = unit.n_targets;
          // The block kernel takes its bits in the reverse of sorted target order.
          for (std::size_t j = 0; j < unit.n_targets; ++j) dense.bits[j] = local[unit.n_targets - 1 - j];
          dense.matrix = bound_.dense.data() + bound.matrices;
          for (std::size_t s = 0; s < blocks.re.size(); ++s) {
            loops.dense_blocks(blocks.re[s], blocks.im[s], dense, 0, blocks.length >> dense.k);
          }
          continue;
        }
        std::uint64_t strides[2];
        for (std::size_t t = 0; t < unit.n_targets; ++t) strides[t] = std::uint64_t{1} << local[t];
        if (unit.n_targets == 1) {
          loops.adjoint_sweep_one(buffers, blocks.length, strides, bound_.ones[bound.matrices], scratch.data(),
                                  sums.data());
        } else {
          loops.adjoint_sweep_two(buffers, blocks.length, strides, bound_.twos[bound.matrices], scratch.data(),
                                  sums.data());
        }
        double* out = partial.data() + blocks.index * width + offsets[i - pass.first];
        for (std::size_t label = 0; label < n_labels; ++label) {
          // Each label's sums hold kSweepSums entries; only the unit's slots are copied, in slot
          // order.
          for (std::uint32_t s = bound.first_slot; s < bound.end_slot; ++s) *out++ = sums[label * kSweepSums + bound_.slots[s].sum];
        }
      }
    });
    if (cancel_ != nullptr && cancel_->requested()) return;
    // The blocks' sums in block order, whichever thread made them.
    for (std::uint32_t i = pass.first; i < pass.end; ++i) {
      const BoundUnit& unit = bound_.units[plan_.order[i]];
      const std::size_t n_slots = unit.end_slot - unit.first_slot;
      for (std::size_t label = 0; label < n_labels; ++label) {
        double* row = jacobian + rows_[label] * n_params;
        for (std::size_t s = 0; s < n_slots; ++s) {
          const std::size_t at = offsets[i - pass.first] + label * n_slots + s;
          double derivative = 0.0;
          // Summing in ascending block order makes the result the same however the blocks were
          // spread over threads.
          for (std::uint64_t b = 0; b < n_blocks; ++b) derivative = derivative + partial[b * width + at];
          const Slot& slot = bound_.slots[unit.first_slot + s];
          for (std::uint32_t t = slot.first_term; t < slot.end_term; ++t) {
            const AngleTerm& term = program_.terms[t];
            // Chain rule: each term adds coefficient times the angle's derivative to its
            // parameter, and a parameter used by several terms or units accumulates, so the
            // Jacobian must start at zero.
            row[term.param_index] += term.coefficient * derivative;
          }
        }
      }
    }
  }

  const Program& program_;
  const AdjointRecipe& recipe_;
  const SweepPlan& plan_;
  const BoundSweep bound_;
  const std::uint64_t n_;
  // A reference: the caller's options must outlive the sweep.
  const AdjointOptions& options_;
  // May be null; each use checks first.
  Cancellation* cancel_;
  std::vector<ComplexBuffer*> active_;  // the state, then the adjoint states in joining order
  std::vector<std::uint32_t> rows_;     // the measurement of each adjoint state
};

}  // namespace

// Adds four shifted copies of the row's matrix, with only angle `which` moved. For k = 1..4, x =
// (2k - 1)pi/4, the shift is 2x (pi/2, 3pi/2, 5pi/2, 7pi/2) and the weight is +-1/(16 sin^2(x/2))
// with alternating sign. E.g. k = 1 gives about 0.4268 and k = 2 about -0.0732.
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

// Runs read_for_adjoint only for its status; the recipe it builds is discarded.
Status check_differentiable(const Program& program) {
  TELM_TRY(read_for_adjoint(program));
  return {};
}

Status check_differentiable(const Circuit& circuit) { return check_differentiable(lower(circuit)); }

Result<ValuesAndJacobian> adjoint_jacobian(const BlockedProgram& blocked, std::span<const double> parameters,
                                           const AdjointOptions& options, Cancellation* cancel) {
  const Program& program = blocked.program;
  TELM_ASSIGN_OR_RETURN(const AdjointRecipe recipe, read_for_adjoint(program));
  ValuesAndJacobian out;
  out.n_params = parameters.size();
  for (const AdjointMeasurement& measurement : recipe.measurements) out.labels.push_back(measurement.label);
  const std::uint64_t dim = program.system.total_dim();
  ComplexBuffer state = ComplexBuffer::zeros(dim);
  // |0...0>: amplitude 1 at index 0.
  state.set(0, Complex{1.0, 0.0});
  // The forward run gives the values and leaves the state after every gate, where each sweep
  // starts.
  TELM_ASSIGN_OR_RETURN(out.values, run_blocked(blocked, state, parameters, options.threads, cancel));
  if (cancel != nullptr && cancel->requested()) return fail(errors::Interrupted{});
  const std::size_t k = recipe.measurements.size();
  // k rows of n_params each, zeroed because run_pass adds into them.
  out.jacobian.assign(k * parameters.size(), 0.0);
  if (k == 0) return out;

  const std::size_t group = measurements_per_sweep(dim, k, options.max_states);
  std::optional<ComplexBuffer> saved;
  // A sweep changes the state, so the forward state is saved only when more than one group
  // follows.
  if (group < k) saved = state;
  std::vector<ComplexBuffer> adjoints;
  // Allocated once and reused by every group; each Join fills its buffer before it is read.
  for (std::size_t g = 0; g < group; ++g) adjoints.push_back(ComplexBuffer::uninitialized(dim));
  std::vector<std::uint32_t> measurements;
  for (std::size_t first = 0; first < k; first += group) {
    measurements.clear();
    // E.g. k = 5 with groups of 2 gives measurements {0,1}, {2,3}, {4}.
    for (std::size_t m = first; m < std::min(k, first + group); ++m) measurements.push_back(static_cast<std::uint32_t>(m));
    // Restores the forward state before each later group: 2 * dim doubles starting at re().
    if (first > 0) std::copy_n(saved->re(), 2 * dim, state.re());
    // Each group gets its own plan with room for its measurements plus the state.
    const SweepPlan plan = plan_sweep(recipe, program.system.n_subsystems(), measurements, measurements.size() + 1,
                                      options.blocking);
    Sweep sweep(program, recipe, plan, parameters, options, cancel);
    TELM_TRY(sweep.run(state, adjoints, out.jacobian.data(), parameters.size()));
  }
  return out;
}

Result<ValuesAndJacobian> adjoint_jacobian(const Circuit& circuit, std::span<const double> parameters,
                                           const BlockedProgram* forward, unsigned threads) {
  AdjointOptions options;
  options.threads = threads;
  // With a forward program given, the circuit is not read at all.
  if (forward != nullptr) return adjoint_jacobian(*forward, parameters, options);
  Program program = lower(circuit);
  // Fails on an undifferentiable circuit before the work of arranging blocks.
  TELM_TRY(check_differentiable(program));
  TELM_ASSIGN_OR_RETURN(const BlockedProgram blocked, arrange_for_blocks(std::move(program), BlockingOptions{}));
  return adjoint_jacobian(blocked, parameters, options);
}

}  // namespace telm
