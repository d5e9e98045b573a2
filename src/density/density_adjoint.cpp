#include "density/density_adjoint.hpp"

#include <algorithm>
#include <bit>
#include <optional>

#include "circuit/adjoint.hpp"
#include "core/thread_pool.hpp"
#include "density/density_readout.hpp"
#include "density/doubled_program.hpp"
#include "statevector/complex_buffer.hpp"
#include "statevector/dense_block_kernel.hpp"
#include "statevector/statevector.hpp"

namespace telm {
namespace {

// Pieces of the 4**n entries that one task sums: fixed, so the sums do not depend on threads.
constexpr std::uint64_t kPiece = std::uint64_t{1} << 14;

// One step on the 2n-qubit state: a gate half or a channel's superoperator.
struct Op {
  DenseGate shape;                 // state bits, ascending; the matrix is bound per run
  std::vector<Complex> matrix;     // a fixed half or a superoperator, ascending-target order
  const ProgramStep* angle = nullptr;  // an angle half: the pure program's step
  bool conjugate = false;          // the column half of an angle gate
  bool channel = false;
};

struct Measurement {
  std::size_t before_op = 0;  // measured after ops [0, before_op)
  const PauliSum* sum = nullptr;
};

struct Recipe {
  std::vector<Op> ops;
  std::vector<Measurement> measurements;
  std::optional<TelmError> failure;  // reached after every op
};

DenseGate shape_of(std::span<const std::uint64_t> sorted_qubits, std::uint64_t bits) {
  DenseGate shape;
  shape.k = static_cast<unsigned>(sorted_qubits.size());
  for (std::size_t j = 0; j < sorted_qubits.size(); ++j) shape.bits[j] = bits - 1 - sorted_qubits[sorted_qubits.size() - 1 - j];
  return shape;
}

std::vector<Complex> conjugated(std::span<const Complex> m) {
  std::vector<Complex> out(m.begin(), m.end());
  for (Complex& z : out) z.im = -z.im;
  return out;
}

std::vector<Complex> dagger(std::span<const Complex> m, unsigned k) {
  const std::size_t d = std::size_t{1} << k;
  std::vector<Complex> out(d * d);
  for (std::size_t r = 0; r < d; ++r) {
    for (std::size_t c = 0; c < d; ++c) out[c * d + r] = Complex{m[r * d + c].re, -m[r * d + c].im};
  }
  return out;
}

// The gate halves and channels of the doubled program, read from the pure one (double_program's
// steps, unfused and without cache blocks: the backward sweep visits them one at a time).
Result<Recipe> read_recipe(const Program& program) {
  if (!program.system.all_qubits()) return fail(errors::NotImplemented{"density matrices run on qubits only"});
  const std::uint64_t n = program.system.n_subsystems();
  Recipe recipe;
  const auto halves = [&](std::span<const std::uint64_t> sorted, Op row) {
    std::vector<std::uint64_t> columns(sorted.begin(), sorted.end());
    for (std::uint64_t& q : columns) q += n;
    Op column = row;
    row.shape = shape_of(sorted, 2 * n);
    column.shape = shape_of(columns, 2 * n);
    column.conjugate = true;
    column.matrix = conjugated(row.matrix);
    recipe.ops.push_back(std::move(row));
    recipe.ops.push_back(std::move(column));
  };
  for (const ProgramStep& step : program.steps) {
    const std::span<const std::uint64_t> sorted(step.sorted_targets.data(), step.n_targets);
    switch (step.kind) {
      case ProgramStep::Kind::FixedGate: {
        Op op;
        const Complex* m = program.matrices.data() + step.matrix;
        op.matrix.assign(m, m + (std::size_t{1} << (2 * step.n_targets)));
        halves(sorted, std::move(op));
        break;
      }
      case ProgramStep::Kind::AngleGate: {
        Op op;
        op.angle = &step;
        halves(sorted, std::move(op));
        break;
      }
      case ProgramStep::Kind::Channel: {
        std::vector<std::uint64_t> qubits(sorted.begin(), sorted.end());
        for (std::uint64_t q : sorted) qubits.push_back(q + n);
        Op op;
        op.channel = true;
        op.shape = shape_of(qubits, 2 * n);
        op.matrix = superoperator(program.channels[step.channel].kraus, step.n_targets);
        recipe.ops.push_back(std::move(op));
        break;
      }
      case ProgramStep::Kind::Failure:
        recipe.failure = program.failures[step.failure];
        return recipe;
      case ProgramStep::Kind::Instruction: {
        const CircuitInstruction& instruction = *program.instructions[step.instruction];
        if (const ApplyOperator* apply = instruction.as_apply()) {
          if (apply->targets.empty() || apply->targets.size() > kMaxDenseTargets ||
              apply->op->param_spec().required_count() != 0) {
            return fail(errors::NotImplemented{"density matrices apply gates without parameters on 1 to 8 qubits only"});
          }
          std::vector<std::uint64_t> order(apply->targets.begin(), apply->targets.end());
          std::sort(order.begin(), order.end());
          TELM_ASSIGN_OR_RETURN(const ComplexMatrix matrix, apply->op->matrix(program.system, apply->targets, {}));
          TELM_ASSIGN_OR_RETURN(std::vector<Complex> reordered,
                                permute_gate_for_sorted_targets(matrix.data, apply->targets, order));
          Op op;
          op.matrix = std::move(reordered);
          halves(order, std::move(op));
          break;
        }
        const MeasureExpectation& measure = *instruction.as_measure();
        const PauliSum* sum = measure.observable->as_any().get<PauliSum>();
        bool in_order = measure.targets.size() == n;
        for (std::uint64_t q = 0; in_order && q < n; ++q) in_order = measure.targets[q] == q;
        if (sum == nullptr || !in_order) {
          return fail(errors::NotImplemented{"density matrices measure Pauli sums on every qubit only"});
        }
        recipe.measurements.push_back({recipe.ops.size(), sum});
        break;
      }
    }
  }
  return recipe;
}

// The op's matrix for this run's parameters.
std::vector<Complex> forward_matrix(const Program& program, const Op& op, std::span<const double> parameters) {
  if (op.angle == nullptr) return op.matrix;
  Complex m[kMaxProgramEntries];
  const std::span<const Complex> u = angle_gate_matrix(program, *op.angle, parameters, m);
  return op.conjugate ? conjugated(u) : std::vector<Complex>(u.begin(), u.end());
}

void apply(ComplexBuffer& state, const DenseGate& shape, const std::vector<Complex>& matrix, unsigned threads,
           Cancellation* cancel) {
  DenseGate gate = shape;
  gate.matrix = matrix.data();
  const std::uint64_t blocks = state.len() >> gate.k;
  const std::uint64_t per_task = std::max<std::uint64_t>(1, kPiece >> gate.k);
  parallel_for((blocks + per_task - 1) / per_task, threads, [&](std::uint64_t task) {
    apply_dense_blocks(state.re(), state.im(), gate, task * per_task, std::min(blocks, (task + 1) * per_task));
  }, cancel);
}

// Re <<lambda| M |rho>> for M on the shape's bits, block by block without a copy of rho.
double overlap(const ComplexBuffer& lambda, const ComplexBuffer& rho, const DenseGate& shape,
               const std::vector<Complex>& m, unsigned threads, Cancellation* cancel) {
  const unsigned k = shape.k;
  const std::uint64_t d = std::uint64_t{1} << k;
  std::uint64_t offsets[std::size_t{1} << kMaxDenseTargets];
  for (std::uint64_t r = 0; r < d; ++r) {
    offsets[r] = 0;
    for (unsigned j = 0; j < k; ++j) {
      if ((r >> j) & 1) offsets[r] |= std::uint64_t{1} << shape.bits[j];
    }
  }
  const std::uint64_t blocks = rho.len() >> k;
  const std::uint64_t per_task = std::max<std::uint64_t>(1, kPiece >> k);
  const std::uint64_t tasks = (blocks + per_task - 1) / per_task;
  std::vector<double> parts(tasks);
  parallel_for(tasks, threads, [&](std::uint64_t task) {
    double total = 0.0;
    for (std::uint64_t b = task * per_task; b < std::min(blocks, (task + 1) * per_task); ++b) {
      // The block's first index: b with a zero inserted at every target bit, lowest first.
      std::uint64_t base = b;
      for (unsigned j = 0; j < k; ++j) {
        const std::uint64_t low = base & ((std::uint64_t{1} << shape.bits[j]) - 1);
        base = ((base - low) << 1) | low;
      }
      for (std::uint64_t r = 0; r < d; ++r) {
        double re = 0.0, im = 0.0;
        for (std::uint64_t c = 0; c < d; ++c) {
          const Complex a = m[r * d + c];
          const std::uint64_t at = base | offsets[c];
          re = re + (a.re * rho.re()[at] - a.im * rho.im()[at]);
          im = im + (a.re * rho.im()[at] + a.im * rho.re()[at]);
        }
        const std::uint64_t at = base | offsets[r];
        total = total + (lambda.re()[at] * re + lambda.im()[at] * im);
      }
    }
    parts[task] = total;
  }, cancel);
  double value = 0.0;
  for (double part : parts) value = value + part;
  return value;
}

// The vectorised observable: entry r * 2**n + c holds O[r][c].
void write_observable(const PauliSum& sum, std::uint64_t n, ComplexBuffer& out) {
  out.fill_zero();
  const std::uint64_t dim = std::uint64_t{1} << n;
  for (const PauliTerm& term : sum.terms()) {
    // <j|P|j ^ flip> = (-i)**y (-1)**popcount(j & sign).
    static constexpr Complex kPhase[4] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}};
    const Complex phase = kPhase[std::popcount(term.flip & term.sign) & 3];
    for (std::uint64_t j = 0; j < dim; ++j) {
      const double sign = (std::popcount(j & term.sign) & 1) ? -term.coefficient : term.coefficient;
      const std::uint64_t at = (j << n) | (j ^ term.flip);
      out.re()[at] = out.re()[at] + sign * phase.re;
      out.im()[at] = out.im()[at] + sign * phase.im;
    }
  }
}

// The forward states kept: before the channels numbered 0, stride, 2 stride, ...
class Checkpoints {
 public:
  Checkpoints(const Recipe& recipe, std::uint64_t max_checkpoints) {
    for (std::size_t i = 0; i < recipe.ops.size(); ++i) {
      if (recipe.ops[i].channel) channels_.push_back(i);
    }
    const std::uint64_t room = std::max<std::uint64_t>(max_checkpoints, 1);
    stride_ = std::max<std::uint64_t>(1, (channels_.size() + room - 1) / room);
  }

  // Whether the state before op i is kept.
  [[nodiscard]] bool keeps(std::size_t i) const {
    const auto at = std::lower_bound(channels_.begin(), channels_.end(), i);
    return at != channels_.end() && *at == i && (at - channels_.begin()) % stride_ == 0;
  }
  void keep(std::size_t i, const ComplexBuffer& state) { kept_.emplace_back(i, state); }
  // The latest kept state before op `i` or earlier: its op index and state, or nullptr for none.
  [[nodiscard]] const std::pair<std::size_t, ComplexBuffer>* latest_until(std::size_t i) const {
    const std::pair<std::size_t, ComplexBuffer>* found = nullptr;
    for (const auto& entry : kept_) {
      if (entry.first <= i) found = &entry;
    }
    return found;
  }

 private:
  std::vector<std::size_t> channels_;
  std::uint64_t stride_ = 1;
  std::vector<std::pair<std::size_t, ComplexBuffer>> kept_;
};

}  // namespace

Result<DensityJacobian> density_jacobian(const Program& program, std::span<const double> parameters, unsigned threads,
                                         std::uint64_t max_checkpoints, std::uint64_t max_carried,
                                         Cancellation* cancel) {
  const std::uint64_t needed = program.needed_through.empty() ? 0 : program.needed_through.back();
  if (parameters.size() < needed) {
    return fail(errors::ParameterIndexOutOfRange{.index = needed - 1, .length = parameters.size()});
  }
  TELM_ASSIGN_OR_RETURN(const Recipe recipe, read_recipe(program));
  const std::uint64_t n = program.system.n_subsystems();
  const std::uint64_t entries = std::uint64_t{1} << (2 * n);
  std::vector<std::vector<Complex>> forward(recipe.ops.size()), backward(recipe.ops.size());
  for (std::size_t i = 0; i < recipe.ops.size(); ++i) {
    forward[i] = forward_matrix(program, recipe.ops[i], parameters);
    backward[i] = dagger(forward[i], recipe.ops[i].shape.k);
  }
  const auto cancelled = [&] { return cancel != nullptr && cancel->requested(); };

  // One forward run to the last measurement (or the failure), keeping the checkpoints.
  Checkpoints checkpoints(recipe, max_checkpoints);
  ComplexBuffer rho = ComplexBuffer::uninitialized(entries);
  set_ground_state(rho, threads, cancel);
  const std::size_t end = recipe.failure ? recipe.ops.size()
                          : recipe.measurements.empty() ? 0
                                                        : recipe.measurements.back().before_op;
  for (std::size_t i = 0; i < end && !cancelled(); ++i) {
    if (checkpoints.keeps(i)) checkpoints.keep(i, rho);
    apply(rho, recipe.ops[i].shape, forward[i], threads, cancel);
  }
  if (recipe.failure) return fail(*recipe.failure);
  // rho before op `i`, from the latest checkpoint (or |0><0|) run forward.
  const auto restore = [&](std::size_t i) {
    std::size_t from = 0;
    if (const auto* kept = checkpoints.latest_until(i)) {
      from = kept->first;
      rho = kept->second;
    } else {
      set_ground_state(rho, threads, cancel);
    }
    for (std::size_t j = from; j < i && !cancelled(); ++j) apply(rho, recipe.ops[j].shape, forward[j], threads, cancel);
  };

  // Each angle half's derivatives dU/dangle_a in ascending-target order, made once.
  std::vector<std::vector<std::vector<Complex>>> derivatives(recipe.ops.size());
  for (std::size_t i = 0; i < recipe.ops.size(); ++i) {
    const Op& op = recipe.ops[i];
    if (op.angle == nullptr) continue;
    const ProgramStep& step = *op.angle;
    double angles[gates::kMaxAngles];
    for (std::size_t a = 0; a < step.row->n_angles; ++a) {
      double theta = -0.0;
      for (std::uint32_t t = step.angle_starts[a]; t < step.angle_starts[a + 1]; ++t) {
        theta = theta + program.terms[t].coefficient * parameters[program.terms[t].param_index];
      }
      angles[a] = theta;
    }
    for (std::size_t a = 0; a < step.row->n_angles; ++a) {
      const std::vector<Complex> caller = row_derivative(*step.row, std::span<const double>(angles, step.row->n_angles), a);
      std::vector<Complex> derivative(caller.size());
      for (std::size_t e = 0; e < caller.size(); ++e) derivative[e] = caller[step.permuted ? step.from_caller[e] : e];
      derivatives[i].push_back(op.conjugate ? conjugated(derivative) : std::move(derivative));
    }
  }

  DensityJacobian out;
  const std::uint64_t p = parameters.size();
  const std::size_t k_total = recipe.measurements.size();
  out.values.assign(k_total, 0.0);
  out.jacobian.assign(k_total * p, 0.0);
  // The observables are carried back `carried` at a time, rho once per group: measurements are in
  // op order, so a group's sweep starts at its last one and takes up each earlier one on the way.
  const std::size_t group = static_cast<std::size_t>(std::max<std::uint64_t>(max_carried, 1));
  std::vector<ComplexBuffer> lambdas;
  for (std::size_t first = 0; first < k_total && !cancelled(); first += group) {
    const std::size_t last = std::min(k_total, first + group);
    lambdas.resize(last - first);
    std::size_t taken = last;  // measurements [taken, last) are being carried
    restore(recipe.measurements[last - 1].before_op);
    for (std::size_t i = recipe.measurements[last - 1].before_op;; --i) {
      // rho is the matrix before op i: measurements taken here start their observables.
      while (taken > first && recipe.measurements[taken - 1].before_op == i) {
        --taken;
        const PauliSum& sum = *recipe.measurements[taken].sum;
        out.values[taken] = pauli_trace(sum, rho, n, threads, cancel);
        if (lambdas[taken - first].len() != entries) lambdas[taken - first] = ComplexBuffer::uninitialized(entries);
        write_observable(sum, n, lambdas[taken - first]);
      }
      if (i == 0 || cancelled()) break;
      const std::size_t j = i - 1;
      const Op& op = recipe.ops[j];
      // rho before op j: a gate half undone by its inverse, a channel recomputed.
      if (op.channel) {
        restore(j);
      } else {
        apply(rho, op.shape, backward[j], threads, cancel);
      }
      for (std::size_t m = taken; m < last; ++m) {
        ComplexBuffer& lambda = lambdas[m - first];
        double* row = out.jacobian.data() + m * p;
        for (std::size_t a = 0; a < derivatives[j].size(); ++a) {
          const double d = overlap(lambda, rho, op.shape, derivatives[j][a], threads, cancel);
          const ProgramStep& step = *op.angle;
          for (std::uint32_t t = step.angle_starts[a]; t < step.angle_starts[a + 1]; ++t) {
            row[program.terms[t].param_index] = row[program.terms[t].param_index] + program.terms[t].coefficient * d;
          }
        }
        apply(lambda, op.shape, backward[j], threads, cancel);
      }
    }
  }
  if (cancelled()) return fail(errors::Interrupted{});
  return out;
}

}  // namespace telm
