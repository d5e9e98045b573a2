#include <algorithm>
#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <nanobind/ndarray.h>
#include <nanobind/stl/complex.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include "bindings.hpp"
#include "circuit/adjoint.hpp"
#include "circuit/builder.hpp"
#include "circuit/blocked_program.hpp"
#include "circuit/mps_run.hpp"
#include "gates/gate_table.hpp"
#include "gates/catalogue_gates.hpp"
#include "statevector/pauli_sum.hpp"
#include "statevector/probabilities.hpp"
#include "statevector/statevector.hpp"
#include "statevector/unitary_gate.hpp"
#include "errors.hpp"
#include "mps_chain.hpp"
#include "run_control.hpp"
#include "numpy_buffer.hpp"
#include "core/ascii_case.hpp"

namespace nb = nanobind;

namespace telm::engine {
namespace {

// 2**n amplitudes need an index of 64 bits.
constexpr std::uint64_t kMaxQubits = 63;
// The kernel's largest block, 2**8 amplitudes.
constexpr std::uint64_t kMaxUnitaryQubits = 8;
// Parameter indices stay far from overflowing any count or shift.
constexpr std::uint64_t kMaxParamIndex = std::uint64_t{1} << 48;

// An angle as Python hands it over: a constant and (parameter index, coefficient) terms.
using Angle = std::pair<double, std::vector<std::pair<std::uint64_t, double>>>;
// A Hamiltonian term: coefficient, Pauli letters, the qubits they act on.
using Term = std::tuple<double, std::string, std::vector<std::uint64_t>>;
using ParamArray = nb::ndarray<const double, nb::ndim<1>, nb::c_contig, nb::device::cpu>;
using ParamRows = nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;

// States of at most this many qubits are run a whole parameter vector per thread in a batch;
// larger ones one vector at a time, every thread inside each gate.
constexpr std::uint64_t kRowParallelMaxQubits = 14;
// The fusion width for a state of n qubits when the user leaves it to the library. Measured on
// HEA and random circuits (processor time, one thread): a state that fits one cache block runs
// every gate alone (10-qubit HEA batch: 205 ms unfused, 340 ms with pairs, whose matrices are
// multiplied per run); beyond it one- and two-qubit gates fuse into two-qubit blocks (20-qubit HEA
// 274 ms against 339 unfused; 24-qubit random circuit 2.34 s against 2.74). Three-qubit blocks
// leave the dedicated qubit loops for the dense block kernel and lose (20-qubit HEA 900 ms).
unsigned default_fusion_width(std::uint64_t n_qubits) { return n_qubits <= kCacheBlockBits ? 1 : 2; }
// The widest fused block a user may ask for.
constexpr std::int64_t kMaxFusionWidth = 6;


struct GateRecord {
  const gates::GateRow* row;
  std::vector<std::uint64_t> targets;
  std::vector<Angle> angles;
};
struct UnitaryRecord {
  std::vector<std::uint64_t> targets;
  ComplexMatrix matrix;
};
struct MeasureRecord {
  std::string label;
  std::vector<Term> terms;
  std::vector<PauliTerm> masks;
};
using Record = std::variant<GateRecord, UnitaryRecord, MeasureRecord>;

// What a run reads, fixed at the moment it starts; immutable, so runs share it across threads.
// The lowered program points into the circuit's instructions: both live and die together here.
struct CompiledCircuit {
  CompiledCircuit(Circuit built, const BlockingOptions& options, std::vector<std::string> labels_,
                  std::uint64_t n_params_)
      : circuit(std::move(built)),
        lowered(unwrap(arrange_for_blocks(lower(circuit), options))),
        labels(std::move(labels_)),
        n_params(n_params_) {}
  CompiledCircuit(const CompiledCircuit&) = delete;
  CompiledCircuit& operator=(const CompiledCircuit&) = delete;

  const Circuit circuit;
  const BlockedProgram lowered;
  const std::vector<std::string> labels;
  const std::uint64_t n_params;
};

// Calls body(first, end) for consecutive pieces of [0, count) on `threads` threads; the pieces
// depend only on `count`.
template <class Body>
void for_each_piece(std::uint64_t count, unsigned threads, Cancellation* cancel, Body body) {
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 15;
  parallel_for((count + kPiece - 1) / kPiece, threads, [&](std::uint64_t piece) {
    body(piece * kPiece, std::min(count, (piece + 1) * kPiece));
  }, cancel);
}


// Applies `program` to |0...0> in `state` for `values`: the measured values. The state is
// cleared piece by piece on the run's threads, so a huge state's first touch is parallel too.
Result<std::vector<double>> run_from_zero(const CompiledCircuit& program, ComplexBuffer& state, std::span<const double> values,
                                          unsigned threads, Cancellation* cancel) {
  double* re = state.re();
  double* im = state.im();
  for_each_piece(state.len(), threads, cancel, [&](std::uint64_t first, std::uint64_t end) {
    std::fill(re + first, re + end, 0.0);
    std::fill(im + first, im + end, 0.0);
  });
  re[0] = 1.0;
  return run_blocked(program.lowered, state, values, threads, cancel);
}
// Internally the parameter vector starts with an entry that always holds 1.0, so a constant
// angle is one more linear term: user parameter i is internal entry i + 1.
constexpr std::uint64_t kOneEntry = 0;

using Terms = std::vector<std::pair<std::uint64_t, double>>;

Terms internal_terms(const Angle& angle) {
  Terms terms;
  if (angle.first != 0.0 || angle.second.empty()) terms.emplace_back(kOneEntry, angle.first);
  for (const auto& [index, coefficient] : angle.second) terms.emplace_back(index + 1, coefficient);
  return terms;
}

// The rotations the optimizer merges: it reads a rotation of one term only, so an affine angle
// enters as one rotation per term, which it merges again (with its neighbours).
bool merged_by_optimizer(const gates::GateRow& row) {
  return &row == &gates::gate_named("rx") || &row == &gates::gate_named("ry") || &row == &gates::gate_named("rz");
}

Status add_gate(CircuitBuilder& builder, const GateRecord& record, bool optimize) {
  std::vector<Terms> angles;
  for (const Angle& angle : record.angles) angles.push_back(internal_terms(angle));
  if (optimize && merged_by_optimizer(*record.row)) {
    for (const auto& term : angles[0]) {
      const Terms single{term};
      TELM_TRY(builder.apply_operator(std::make_unique<CatalogueGate>(*record.row, std::span(&single, 1)),
                                      record.targets));
    }
    return {};
  }
  return builder.apply_operator(std::make_unique<CatalogueGate>(*record.row, angles), record.targets);
}

PauliTerm pauli_masks(const Term& term, std::uint64_t n_qubits, std::size_t position) {
  const auto& [coefficient, letters, targets] = term;
  const std::string where = "term " + std::to_string(position) + ": ";
  if (letters.size() != targets.size()) {
    refuse("terms", where + "Pauli string '" + letters + "' has " + std::to_string(letters.size()) +
                        " letter(s) for " + std::to_string(targets.size()) + " target(s)");
  }
  check_targets("terms", targets, n_qubits);
  PauliTerm masks{0, 0, coefficient};
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const std::uint64_t bit = std::uint64_t{1} << (n_qubits - 1 - targets[i]);
    switch (letters[i]) {
      case 'I': case 'i': break;
      case 'X': case 'x': masks.flip |= bit; break;
      case 'Y': case 'y': masks.flip |= bit; masks.sign |= bit; break;
      case 'Z': case 'z': masks.sign |= bit; break;
      default: refuse("terms", where + "Pauli string '" + letters + "' has a letter other than I, X, Y, Z");
    }
  }
  return masks;
}

// Split real and imaginary parts into numpy's complex layout, in one streaming pass.
void interleave(const double* __restrict re, const double* __restrict im, double* __restrict out, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) {
    out[2 * i] = re[i];
    out[2 * i + 1] = im[i];
  }
}

// Marks a circuit as being changed for the guard's lifetime; a second change that starts
// meanwhile (from another thread) is refused rather than interleaved.
class MutationGuard {
 public:
  explicit MutationGuard(std::atomic<bool>& flag) : flag_(flag) {
    if (flag_.exchange(true)) {
      throw nb::builtin_exception(nb::exception_type::runtime_error,
                                  "Circuit: another thread is adding to this circuit; add gates and measurements "
                                  "from one thread at a time");
    }
  }
  ~MutationGuard() { flag_.store(false); }
  MutationGuard(const MutationGuard&) = delete;
  MutationGuard& operator=(const MutationGuard&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// A circuit on qubits: the requests as the user made them, compiled (built, then lowered) when first
// run and again after every change. The mutex guards the records and the cached programs; a
// run holds only its CompiledCircuit, so runs on several threads proceed without the interpreter lock.
class EngineCircuit {
 public:
  // `fusion` is the widest fused block: 1 applies every gate alone, 0 lets the library pick.
  EngineCircuit(std::uint64_t n_qubits, bool optimize, std::int64_t fusion)
      : n_qubits_(n_qubits), optimize_(optimize), fusion_(fusion) {
    if (n_qubits > kMaxQubits) {
      refuse("n_qubits", std::to_string(n_qubits) + " is more than " + std::to_string(kMaxQubits));
    }
    if (fusion < 0 || fusion > kMaxFusionWidth) {
      refuse("fuse", std::to_string(fusion) + " is not a block width between 1 and " + std::to_string(kMaxFusionWidth));
    }
    fusion_width_ = fusion == 0 ? default_fusion_width(n_qubits) : static_cast<unsigned>(fusion);
  }

  std::uint64_t n_qubits() const { return n_qubits_; }
  bool optimize() const { return optimize_; }
  std::int64_t fusion() const { return fusion_; }

  std::uint64_t n_params() {
    std::lock_guard lock(mutex_);
    return n_params_;
  }

  std::vector<std::string> labels() {
    std::lock_guard lock(mutex_);
    return labels_;
  }

  void gate(const std::string& name, std::vector<std::uint64_t> targets, std::vector<Angle> angles) {
    const MutationGuard guard(mutating_);
    const gates::GateRow* row = gates::find_gate(ascii_lower(name), gates::kPackage);
    if (row == nullptr) refuse("name", "unknown gate '" + name + "'");
    if (targets.size() != row->n_targets) {
      refuse("targets", "gate '" + std::string(row->name()) + "' acts on " + std::to_string(row->n_targets) +
                            " qubit(s), " + std::to_string(targets.size()) + " given");
    }
    check_targets("targets", targets, n_qubits_);
    if (angles.size() != row->n_angles) {
      refuse("angles", "gate '" + std::string(row->name()) + "' takes " + std::to_string(row->n_angles) +
                           " angle(s), " + std::to_string(angles.size()) + " given");
    }
    std::uint64_t reads = 0;
    for (const Angle& angle : angles) {
      for (const auto& [index, coefficient] : angle.second) {
        if (index > kMaxParamIndex) refuse("angles", "parameter index " + std::to_string(index) + " is too large");
        reads = std::max(reads, index + 1);
      }
    }
    add(GateRecord{row, std::move(targets), std::move(angles)}, reads);
  }

  void unitary(nb::ndarray<const std::complex<double>, nb::ndim<2>, nb::c_contig, nb::device::cpu> matrix,
               std::vector<std::uint64_t> targets) {
    const MutationGuard guard(mutating_);
    if (targets.empty() || targets.size() > kMaxUnitaryQubits) {
      refuse("targets", std::to_string(targets.size()) + " qubit(s) given, a unitary acts on 1 to " +
                            std::to_string(kMaxUnitaryQubits));
    }
    check_targets("targets", targets, n_qubits_);
    const std::uint64_t dim = std::uint64_t{1} << targets.size();
    if (matrix.shape(0) != dim || matrix.shape(1) != dim) {
      refuse("matrix", "shape (" + std::to_string(matrix.shape(0)) + ", " + std::to_string(matrix.shape(1)) +
                           ") for " + std::to_string(targets.size()) + " target(s), expected (" +
                           std::to_string(dim) + ", " + std::to_string(dim) + ")");
    }
    ComplexMatrix copy = ComplexMatrix::zeros(dim);
    for (std::uint64_t i = 0; i < dim * dim; ++i) copy.data[i] = Complex{matrix.data()[i].real(), matrix.data()[i].imag()};
    add(UnitaryRecord{std::move(targets), std::move(copy)}, 0);
  }

  void measure(const std::string& label, std::vector<Term> terms) {
    const MutationGuard guard(mutating_);
    std::vector<PauliTerm> masks;
    masks.reserve(terms.size());
    for (std::size_t i = 0; i < terms.size(); ++i) masks.push_back(pauli_masks(terms[i], n_qubits_, i));
    std::lock_guard lock(mutex_);
    if (std::find(labels_.begin(), labels_.end(), label) != labels_.end()) {
      refuse("label", "'" + label + "' is already used");
    }
    labels_.push_back(label);
    records_.emplace_back(MeasureRecord{label, std::move(terms), std::move(masks)});
    invalidate();
  }

  // The requests in order, as (kind, ...) tuples that replay them: pickling's state.
  nb::list records() {
    std::lock_guard lock(mutex_);
    nb::list out;
    for (const Record& record : records_) {
      if (const auto* gate = std::get_if<GateRecord>(&record)) {
        out.append(nb::make_tuple("gate", std::string(gate->row->name()), gate->targets, gate->angles));
      } else if (const auto* unitary = std::get_if<UnitaryRecord>(&record)) {
        std::vector<std::complex<double>> entries;
        for (const Complex& z : unitary->matrix.data) entries.emplace_back(z.re, z.im);
        out.append(nb::make_tuple("unitary", unitary->targets, entries));
      } else {
        const auto& measure = std::get<MeasureRecord>(record);
        out.append(nb::make_tuple("measure", measure.label, measure.terms));
      }
    }
    return out;
  }

  nb::dict run(ParamArray parameters, std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    std::shared_ptr<const CompiledCircuit> program = program_for(/*with_measurements=*/true);
    const std::vector<double> values = internal_parameters(parameters, program->n_params);
    ComplexBuffer state = fresh_state(2);
    SignalCancellation cancel;
    Result<std::vector<double>> results;
    {
      nb::gil_scoped_release released;
      results = run_from_zero(*program, state, values, n_threads, cancel.get());
    }
    cancel.raise_if_stopped();
    const std::vector<double> measured = unwrap(std::move(results));
    nb::dict out;
    for (std::size_t i = 0; i < measured.size(); ++i) out[program->labels[i].c_str()] = measured[i];
    return out;
  }

  // The measurements on a chain of qubits instead of a state vector (chi_max, cutoff and svd as
  // telm.MPS takes them): the library's runner applies the compiled program's steps to it. A
  // program the chain cannot run is a ValueError with the runner's reason.
  nb::dict run_mps(ParamArray parameters, std::uint64_t chi_max, double cutoff, const std::string& svd) {
    std::shared_ptr<const CompiledCircuit> program = program_for(/*with_measurements=*/true);
    const std::vector<double> values = internal_parameters(parameters, program->n_params);
    Mps chain = zero_chain(n_qubits_, chi_max, cutoff, svd);
    if (Status runs = check_runs_on_mps(program->lowered.program); !runs) {
      const auto* refused = runs.error().as<errors::NotImplemented>();
      throw nb::value_error(refused != nullptr ? refused->detail.c_str() : runs.error().message().c_str());
    }
    SignalCancellation cancel;
    const InterruptCheck interrupt{[](void* c) { return static_cast<Cancellation*>(c)->check(); }, cancel.get()};
    Result<std::vector<double>> results;
    {
      nb::gil_scoped_release released;
      results = run_on_mps(program->lowered.program, chain, values, interrupt);
    }
    cancel.raise_if_stopped();
    const std::vector<double> measured = unwrap(std::move(results));
    nb::dict out;
    for (std::size_t i = 0; i < measured.size(); ++i) out[program->labels[i].c_str()] = measured[i];
    return out;
  }

  // One row of measured values, in label order, per row of `parameters`.
  nb::ndarray<nb::numpy, double, nb::ndim<2>> run_batch(ParamRows parameters, std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    std::shared_ptr<const CompiledCircuit> program = program_for(/*with_measurements=*/true);
    const std::uint64_t rows = parameters.shape(0);
    const std::uint64_t width = parameters.shape(1);
    check_parameter_count(width, program->n_params);
    const std::uint64_t n_labels = program->labels.size();
    const bool row_parallel = n_qubits_ <= kRowParallelMaxQubits;
    check_state_fits(n_qubits_, 2 * (row_parallel ? std::min<std::uint64_t>(n_threads, rows) : 1) + 1);
    NumpyBuffer<double> out({rows, n_labels});
    SignalCancellation cancel;
    std::vector<Result<std::vector<double>>> failures;
    {
      nb::gil_scoped_release released;
      const auto run_row = [&](std::uint64_t row, ComplexBuffer& state, unsigned row_threads) -> Status {
        std::vector<double> values(width + 1);
        values[kOneEntry] = 1.0;
        std::copy(parameters.data() + row * width, parameters.data() + (row + 1) * width, values.begin() + 1);
        TELM_ASSIGN_OR_RETURN(const std::vector<double> measured,
                              run_from_zero(*program, state, values, row_threads, cancel.get()));
        std::copy(measured.begin(), measured.end(), out.data + row * n_labels);
        return {};
      };
      std::mutex failure_mutex;
      const auto record = [&](Status status) {
        if (status) return;
        std::lock_guard lock(failure_mutex);
        failures.emplace_back(std::unexpected(std::move(status).error()));
      };
      if (row_parallel) {
        parallel_for(rows, n_threads, [&](std::uint64_t row) {
          ComplexBuffer state = ComplexBuffer::uninitialized(std::uint64_t{1} << n_qubits_);
          record(run_row(row, state, 1));
        }, cancel.get());
      } else {
        ComplexBuffer state = ComplexBuffer::uninitialized(std::uint64_t{1} << n_qubits_);
        for (std::uint64_t row = 0; row < rows && !cancel.get()->check(); ++row) record(run_row(row, state, n_threads));
      }
    }
    cancel.raise_if_stopped();
    if (!failures.empty()) unwrap(std::move(failures.front()));
    return {out.data, {rows, n_labels}, out.owner};
  }

  nb::ndarray<nb::numpy, std::complex<double>, nb::ndim<1>> statevector(ParamArray parameters,
                                                                        std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    std::shared_ptr<const CompiledCircuit> program = program_for(/*with_measurements=*/false);
    const std::vector<double> values = internal_parameters(parameters, program->n_params);
    ComplexBuffer state = fresh_state(4);
    const std::uint64_t dim = state.len();
    NumpyBuffer<std::complex<double>> out(dim);
    SignalCancellation cancel;
    Result<std::vector<double>> results;
    {
      nb::gil_scoped_release released;
      results = run_from_zero(*program, state, values, n_threads, cancel.get());
      const double* re = state.re();
      const double* im = state.im();
      for_each_piece(dim, n_threads, cancel.get(), [&](std::uint64_t first, std::uint64_t end) {
        interleave(re + first, im + first, reinterpret_cast<double*>(out.data + first), end - first);
      });
    }
    cancel.raise_if_stopped();
    unwrap(std::move(results));
    return {out.data, {dim}, out.owner};
  }

  nb::ndarray<nb::numpy, double, nb::ndim<1>> probabilities(ParamArray parameters,
                                                             std::optional<std::vector<std::uint64_t>> targets,
                                                             std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    std::vector<std::uint64_t> qubits(n_qubits_);
    std::iota(qubits.begin(), qubits.end(), std::uint64_t{0});
    if (targets) {
      check_targets("targets", *targets, n_qubits_);
      qubits = std::move(*targets);
    }
    std::shared_ptr<const CompiledCircuit> program = program_for(/*with_measurements=*/false);
    const std::vector<double> values = internal_parameters(parameters, program->n_params);
    ComplexBuffer state = fresh_state(3);
    const std::uint64_t size = std::uint64_t{1} << qubits.size();
    NumpyBuffer<double> out(size);
    SignalCancellation cancel;
    Result<std::vector<double>> results;
    {
      nb::gil_scoped_release released;
      results = run_from_zero(*program, state, values, n_threads, cancel.get());
      if (size == state.len() && std::is_sorted(qubits.begin(), qubits.end())) {
        // Every qubit in order: one probability per amplitude, computed piece by piece.
        const double* re = state.re();
        const double* im = state.im();
        for_each_piece(size, n_threads, cancel.get(), [&](std::uint64_t first, std::uint64_t end) {
          for (std::uint64_t j = first; j < end; ++j) out.data[j] = re[j] * re[j] + im[j] * im[j];
        });
      } else {
        marginal_probabilities(state.view(), n_qubits_, qubits, std::span(out.data, size));
      }
    }
    cancel.raise_if_stopped();
    unwrap(std::move(results));
    return {out.data, {size}, out.owner};
  }

  // The values (K,) and their derivatives (K, P) by the P = len(parameters) entries.
  nb::tuple value_and_jacobian(ParamArray parameters, std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    std::shared_ptr<const CompiledCircuit> program = differentiable_program(1);
    const std::vector<double> values = internal_parameters(parameters, program->n_params);
    const std::uint64_t k = program->labels.size(), p = parameters.shape(0);
    NumpyBuffer<double> value_out(std::max<std::uint64_t>(k, 1)), jacobian_out(std::max<std::uint64_t>(k * p, 1));
    SignalCancellation cancel;
    Status status;
    {
      nb::gil_scoped_release released;
      status = jacobian_into(*program, values, value_out.data, jacobian_out.data, n_threads, cancel.get());
    }
    cancel.raise_if_stopped();
    unwrap(std::move(status));
    return nb::make_tuple(nb::ndarray<nb::numpy, double, nb::ndim<1>>(value_out.data, {k}, value_out.owner),
                          nb::ndarray<nb::numpy, double, nb::ndim<2>>(jacobian_out.data, {k, p}, jacobian_out.owner));
  }

  // The Jacobians (B, K, P) for the B rows of `parameters`: rows on separate threads for states
  // small enough to run a row per thread (as run_batch), otherwise one row after another.
  nb::ndarray<nb::numpy, double, nb::ndim<3>> jacobian_batch(ParamRows parameters, std::optional<std::int64_t> threads) {
    const unsigned n_threads = resolve_threads(threads);
    const std::uint64_t rows = parameters.shape(0), width = parameters.shape(1);
    const bool row_parallel = n_qubits_ <= kRowParallelMaxQubits;
    std::shared_ptr<const CompiledCircuit> program =
        differentiable_program(row_parallel ? std::max<std::uint64_t>(std::min<std::uint64_t>(n_threads, rows), 1) : 1);
    check_parameter_count(width, program->n_params);
    const std::uint64_t k = program->labels.size();
    NumpyBuffer<double> out({rows, k, width});
    SignalCancellation cancel;
    std::vector<Status> failures;
    {
      nb::gil_scoped_release released;
      std::mutex failure_mutex;
      const auto run_row = [&](std::uint64_t row) {
        std::vector<double> values(width + 1), measured(k);
        values[kOneEntry] = 1.0;
        std::copy(parameters.data() + row * width, parameters.data() + (row + 1) * width, values.begin() + 1);
        Status status = jacobian_into(*program, values, measured.data(), out.data + row * k * width,
                                      row_parallel ? 1 : n_threads, cancel.get());
        if (status) return;
        std::lock_guard lock(failure_mutex);
        failures.push_back(std::move(status));
      };
      if (row_parallel) {
        parallel_for(rows, n_threads, run_row, cancel.get());
      } else {
        for (std::uint64_t row = 0; row < rows && !cancel.get()->check(); ++row) run_row(row);
      }
    }
    cancel.raise_if_stopped();
    if (!failures.empty()) unwrap(std::move(failures.front()));
    return {out.data, {rows, k, width}, out.owner};
  }

 private:
  // The measuring program, refused before anything runs when a gate cannot be differentiated or
  // when `concurrent` differentiations' state vectors, adjoint states and (for several labels)
  // saved states cannot be held.
  std::shared_ptr<const CompiledCircuit> differentiable_program(std::uint64_t concurrent) {
    std::shared_ptr<const CompiledCircuit> program = program_for(/*with_measurements=*/true);
    unwrap(check_differentiable(program->lowered.program));
    check_state_fits(n_qubits_, concurrent * (program->labels.size() > 1 ? 6 : 4));
    return program;
  }

  // Writes the K values and the K x P Jacobian (without the internal constant entry) for the
  // internal vector `values` of P + 1 entries on `threads` threads. Runs without the interpreter lock.
  static Status jacobian_into(const CompiledCircuit& program, const std::vector<double>& values, double* value_out,
                              double* jacobian_out, unsigned threads, Cancellation* cancel) {
    AdjointOptions options;
    options.threads = threads;
    TELM_ASSIGN_OR_RETURN(const ValuesAndJacobian result, adjoint_jacobian(program.lowered, values, options, cancel));
    const std::uint64_t p = values.size() - 1;
    for (std::size_t row = 0; row < program.labels.size(); ++row) {
      const auto found = std::find(result.labels.begin(), result.labels.end(), program.labels[row]);
      const std::size_t from = static_cast<std::size_t>(found - result.labels.begin());
      value_out[row] = result.values[from];
      std::copy_n(result.jacobian.data() + from * (p + 1) + 1, p, jacobian_out + row * p);
    }
    return {};
  }

  void add(Record record, std::uint64_t reads) {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
    n_params_ = std::max(n_params_, reads);
    invalidate();
  }

  void invalidate() {
    with_measurements_.reset();
    gates_only_.reset();
  }

  std::shared_ptr<const CompiledCircuit> program_for(bool with_measurements) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<const CompiledCircuit>& cached = with_measurements ? with_measurements_ : gates_only_;
    if (!cached) cached = compile(with_measurements);
    return cached;
  }

  std::shared_ptr<const CompiledCircuit> compile(bool with_measurements) const {
    const SystemDescription system = unwrap(SystemDescription::from_qubits(n_qubits_));
    std::vector<std::uint64_t> all_qubits(n_qubits_);
    std::iota(all_qubits.begin(), all_qubits.end(), std::uint64_t{0});
    CircuitBuilder builder(system, optimize_, AngleMerge::kExact);
    for (const Record& record : records_) {
      if (const auto* gate = std::get_if<GateRecord>(&record)) {
        unwrap(add_gate(builder, *gate, optimize_));
      } else if (const auto* unitary = std::get_if<UnitaryRecord>(&record)) {
        unwrap(builder.apply_operator(std::make_unique<UnitaryGate>(unitary->matrix), unitary->targets));
      } else if (with_measurements) {
        const auto& measure = std::get<MeasureRecord>(record);
        unwrap(builder.measure_expectation(measure.label, std::make_unique<PauliSum>(n_qubits_, measure.masks),
                                           all_qubits));
      }
    }
    const BlockingOptions options{.fusion_width = fusion_width_};
    return std::make_shared<const CompiledCircuit>(std::move(builder).build(), options, labels_, n_params_);
  }

  // The internal vector [1.0, parameters...]; a vector shorter than the circuit reads is
  // refused here, before any gate runs.
  static void check_parameter_count(std::uint64_t given, std::uint64_t n_params) {
    if (given < n_params) {
      refuse("parameters", std::to_string(given) + " value(s) given, the circuit reads " + std::to_string(n_params) +
                               " (Param(0) to Param(" + std::to_string(n_params - 1) + "))");
    }
  }

  static std::vector<double> internal_parameters(const ParamArray& parameters, std::uint64_t n_params) {
    check_parameter_count(parameters.shape(0), n_params);
    std::vector<double> values(parameters.shape(0) + 1);
    values[kOneEntry] = 1.0;
    std::copy(parameters.data(), parameters.data() + parameters.shape(0), values.begin() + 1);
    return values;
  }

  // A fresh |0...0>, refused with MemoryError before allocating when it and `doubles_per_amplitude`
  // doubles per amplitude in all (state and results) cannot be held.
  ComplexBuffer fresh_state(std::uint64_t doubles_per_amplitude) const {
    check_state_fits(n_qubits_, doubles_per_amplitude);
    return ComplexBuffer::uninitialized(std::uint64_t{1} << n_qubits_);
  }

  const std::uint64_t n_qubits_;
  const bool optimize_;
  const std::int64_t fusion_;
  unsigned fusion_width_ = 1;
  std::atomic<bool> mutating_{false};
  std::mutex mutex_;
  std::vector<Record> records_;
  std::vector<std::string> labels_;
  std::uint64_t n_params_ = 0;
  std::shared_ptr<const CompiledCircuit> with_measurements_;
  std::shared_ptr<const CompiledCircuit> gates_only_;
};

}  // namespace

void bind_circuit(nb::module_& m) {
  nb::class_<EngineCircuit>(m, "Circuit")
      .def(nb::init<std::uint64_t, bool, std::int64_t>(), nb::arg("n_qubits"), nb::arg("optimize") = true,
           nb::arg("fusion") = 0)
      .def_prop_ro("n_qubits", &EngineCircuit::n_qubits)
      .def_prop_ro("optimize", &EngineCircuit::optimize)
      .def_prop_ro("fusion", &EngineCircuit::fusion)
      .def_prop_ro("n_params", &EngineCircuit::n_params)
      .def_prop_ro("labels", &EngineCircuit::labels)
      .def("gate", &EngineCircuit::gate, nb::arg("name"), nb::arg("targets"), nb::arg("angles"))
      .def("unitary", &EngineCircuit::unitary, nb::arg("matrix"), nb::arg("targets"))
      .def("measure", &EngineCircuit::measure, nb::arg("label"), nb::arg("terms"))
      .def("records", &EngineCircuit::records)
      .def("run", &EngineCircuit::run, nb::arg("parameters"), nb::arg("threads").none())
      .def("run_mps", &EngineCircuit::run_mps, nb::arg("parameters"), nb::arg("chi_max"), nb::arg("cutoff"),
           nb::arg("svd"))
      .def("run_batch", &EngineCircuit::run_batch, nb::arg("parameters"), nb::arg("threads").none())
      .def("statevector", &EngineCircuit::statevector, nb::arg("parameters"), nb::arg("threads").none())
      .def("probabilities", &EngineCircuit::probabilities, nb::arg("parameters"), nb::arg("targets").none(),
           nb::arg("threads").none())
      .def("value_and_jacobian", &EngineCircuit::value_and_jacobian, nb::arg("parameters"), nb::arg("threads").none())
      .def("jacobian_batch", &EngineCircuit::jacobian_batch, nb::arg("parameters"), nb::arg("threads").none());

  // The package's gates: (names, canonical first; number of targets; number of angles).
  m.def("gates", [] {
    std::vector<std::tuple<std::vector<std::string>, int, int>> rows;
    for (const gates::GateRow& row : gates::kGateTable) {
      if (!row.in(gates::kPackage)) continue;
      std::vector<std::string> names;
      for (std::string_view name : row.names) {
        if (!name.empty()) names.emplace_back(name);
      }
      rows.emplace_back(std::move(names), row.n_targets, row.n_angles);
    }
    return rows;
  });
}

}  // namespace telm::engine
