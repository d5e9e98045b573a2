/*
 * Implements CircuitSession, which collects gate, unitary and measurement records and runs them.
 * Changes are validated first, then recorded under a mutex. Each change drops two cached
 * CompiledCircuits, one with measurements and one gates only. program_for rebuilds a cache on
 * demand by replaying the records into a CircuitBuilder and arranging the lowered program for
 * blocks. Every run maps user parameters to an internal vector whose entry 0 is 1.0 and checks the
 * parameter count and memory before allocating. It then clears the state to |0...0> and calls
 * run_blocked, or adjoint_jacobian for derivatives. Batches go through run_rows, which keeps the
 * error of the lowest failing row. Failures come back as SessionError of kind Argument, Library,
 * Memory or Busy.
 */
#include "circuit/session.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <numeric>

#include "circuit/adjoint.hpp"
#include "circuit/blocked_program.hpp"
#include "circuit/builder.hpp"
#include "core/ascii_case.hpp"
#include "core/checked_size.hpp"
#include "core/memory_limit.hpp"
#include "core/target_check.hpp"
#include "core/thread_pool.hpp"
#include "gates/catalogue_gates.hpp"
#include "statevector/complex_buffer.hpp"
#include "statevector/pauli_string.hpp"
#include "statevector/probabilities.hpp"
#include "statevector/unitary_gate.hpp"

namespace telm {

// What a run reads, fixed at the moment it starts; immutable, so runs share it across threads.
// The lowered program points into the circuit's instructions: both live and die together here.
struct CompiledCircuit {
  // Members initialize in declaration order: `circuit` is declared before `arranged`, so
  // lower(circuit) reads the moved-in member rather than the moved-from `built`.
  CompiledCircuit(Circuit built, const BlockingOptions& options, std::vector<std::string> labels_,
                  std::uint64_t n_params_)
      : circuit(std::move(built)),
        arranged(arrange_for_blocks(lower(circuit), options)),
        labels(std::move(labels_)),
        n_params(n_params_) {}
  // Not copyable, since `arranged` points into this object's own `circuit`.
  CompiledCircuit(const CompiledCircuit&) = delete;
  CompiledCircuit& operator=(const CompiledCircuit&) = delete;

  // Valid only when `arranged` holds a value; compile returns an error instead of the object
  // whenever it does not.
  [[nodiscard]] const BlockedProgram& lowered() const { return *arranged; }

  const Circuit circuit;
  const Result<BlockedProgram> arranged;
  const std::vector<std::string> labels;
  const std::uint64_t n_params;
};

namespace {

// Internally the parameter vector starts with an entry that always holds 1.0, so a constant
// angle is one more linear term: user parameter i is internal entry i + 1.
constexpr std::uint64_t kOneEntry = 0;

// A constant term is kept when nonzero, or when the angle has no terms, so every angle has at
// least one term. Example: constant 0.5 and term (2, 3.0) give {(0, 0.5), (3, 3.0)}. Constant 0
// with no terms gives {(0, 0.0)}. Without that term, add_gate_to's per-term loop would add no gate
// at all.
std::vector<AngleTerm> internal_terms(const UserAngle& angle) {
  std::vector<AngleTerm> terms;
  if (angle.constant != 0.0 || angle.terms.empty()) terms.push_back(AngleTerm{kOneEntry, angle.constant});
  for (const AngleTerm& term : angle.terms) terms.push_back(AngleTerm{term.param_index + 1, term.coefficient});
  return terms;
}

// Argument errors name the argument that was refused.
SessionError refused(std::string argument, std::string message) {
  return SessionError{SessionError::Kind::Argument, std::move(argument), std::move(message)};
}
SessionError library_error(const TelmError& error) {
  return SessionError{SessionError::Kind::Library, {}, error.message()};
}
SessionError memory_error(std::string message) {
  return SessionError{SessionError::Kind::Memory, {}, std::move(message)};
}

// Wraps target_problem's text as an Argument error on `argument`.
SessionStatus check_targets(const char* argument, std::span<const std::uint64_t> targets, std::uint64_t n_qubits) {
  if (std::optional<std::string> problem = target_problem(targets, n_qubits)) {
    return std::unexpected(refused(argument, std::move(*problem)));
  }
  return {};
}

// Wraps state_memory_refusal's text as a Memory error.
SessionStatus check_state_fits(std::uint64_t n_qubits, std::uint64_t doubles_per_amplitude) {
  if (std::optional<std::string> refusal = state_memory_refusal(n_qubits, doubles_per_amplitude)) {
    return std::unexpected(memory_error(std::move(*refusal)));
  }
  return {};
}

// An uninitialized array of shape `shape` (at least one item, so that the pointer is never null),
// refused with a Memory error naming the shape when its size overflows or cannot be held.
template <class T>
SessionResult<AlignedArray<T>> allocate_array(const char* what, std::initializer_list<std::uint64_t> shape) {
  // An overflowing shape product gives no count. A zero count is raised to one item so the
  // allocation is never of size zero.
  const std::optional<std::uint64_t> count = checked_product(shape);
  const std::optional<std::uint64_t> bytes = count ? checked_product({std::max<std::uint64_t>(*count, 1), sizeof(T)})
                                                   : std::nullopt;
  void* memory = nullptr;
  // aligned_alloc needs a size that is a multiple of the alignment, so bytes round up to 64, e.g.
  // 3 doubles = 24 bytes become 64. The UINT64_MAX - 63 bound keeps that rounding from wrapping.
  if (bytes && fits_in_memory(*bytes, 1) && *bytes <= UINT64_MAX - 63) {
    memory = std::aligned_alloc(64, (*bytes + 63) / 64 * 64);
  }
  // The size in the message is computed in double from the extents, so it is meaningful even when
  // the byte count overflowed.
  if (memory == nullptr) {
    std::string dims;
    double gib = static_cast<double>(sizeof(T)) / std::ldexp(1.0, 30);
    for (std::uint64_t extent : shape) {
      dims += (dims.empty() ? "" : " x ") + std::to_string(extent);
      gib *= static_cast<double>(extent);
    }
    char size[64];
    std::snprintf(size, sizeof size, "%.4g", gib);
    return std::unexpected(memory_error(std::string(what) + " of " + dims + " values of " + std::to_string(sizeof(T)) +
                                        " bytes needs " + size + " GiB, more than this machine's memory"));
  }
  AlignedArray<T> array;
  // The array takes ownership of the aligned block; the items are left uninitialized.
  array.data.reset(static_cast<T*>(memory));
  array.shape.assign(shape.begin(), shape.end());
  return array;
}

// Calls body(first, end) for consecutive pieces of [0, count) on `threads` threads; the pieces
// depend only on `count`.
template <class Body>
void for_each_piece(std::uint64_t count, unsigned threads, Cancellation* cancel, Body body) {
  // Pieces of 2**15 items. Example: count 100000 gives 4 pieces, the last being [98304, 100000).
  // Count 0 gives no pieces.
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 15;
  parallel_for((count + kPiece - 1) / kPiece, threads, [&](std::uint64_t piece) {
    body(piece * kPiece, std::min(count, (piece + 1) * kPiece));
  }, cancel);
}

// Applies `program` to |0...0> in `state` for `values`: the measured values. The state is
// cleared piece by piece on the run's threads, so a huge state's first touch is parallel too.
Result<std::vector<double>> run_from_zero(const CompiledCircuit& program, ComplexBuffer& state,
                                          std::span<const double> values, unsigned threads, Cancellation* cancel) {
  double* re = state.re();
  double* im = state.im();
  for_each_piece(state.len(), threads, cancel, [&](std::uint64_t first, std::uint64_t end) {
    std::fill(re + first, re + end, 0.0);
    std::fill(im + first, im + end, 0.0);
  });
  // Set after the clearing pass, so the state is exactly |0...0>; state.len() must be at least 1.
  re[0] = 1.0;
  return run_blocked(program.lowered(), state, values, threads, cancel);
}

// The rotations the optimizer merges: it reads a rotation of one term only, so an affine angle
// enters as one rotation per term, which it merges again (with its neighbours).
bool merged_by_optimizer(const gates::GateRow& row) {
  // Compares catalogue row addresses, so only these exact rows count, whatever case the user typed
  // the name in.
  return &row == &gates::gate_named("rx") || &row == &gates::gate_named("ry") || &row == &gates::gate_named("rz");
}

// Angles are first made internal, so a constant becomes a term on entry 0.
Status add_gate_to(CircuitBuilder& builder, const GateRecord& record, bool optimize) {
  std::vector<std::vector<AngleTerm>> angles;
  for (const UserAngle& angle : record.angles) angles.push_back(internal_terms(angle));
  // Each term of the rotation's single angle, angles[0], becomes its own one-term rotation on the
  // same targets. Example: Rz(0.5 + 3 * Param(2)) enters as Rz(0.5 * v[0]) then Rz(3 * v[3]). The
  // optimizer can then merge each term with neighbouring rotations.
  if (optimize && merged_by_optimizer(*record.row)) {
    for (const auto& term : angles[0]) {
      const std::vector<AngleTerm> single{term};
      TELM_TRY(builder.apply_operator(std::make_unique<CatalogueGate>(*record.row, std::span(&single, 1)),
                                      record.targets));
    }
    return {};
  }
  return builder.apply_operator(std::make_unique<CatalogueGate>(*record.row, angles), record.targets);
}

// The internal vector [1.0, values...].
std::vector<double> internal_parameters(std::span<const double> values) {
  std::vector<double> internal(values.size() + 1);
  internal[kOneEntry] = 1.0;
  std::copy(values.begin(), values.end(), internal.begin() + 1);
  return internal;
}

// A vector shorter than the circuit reads is refused here, before any gate runs.
SessionStatus check_parameter_count(std::uint64_t given, std::uint64_t n_params) {
  // n_params is the largest parameter index read plus one, so it is never 0 here and the message's
  // n_params - 1 does not wrap. Example: n_params 3 with 2 values gives "2 value(s) given, the
  // circuit reads 3 (Param(0) to Param(2))".
  if (given < n_params) {
    return std::unexpected(refused("parameters", std::to_string(given) + " value(s) given, the circuit reads " +
                                                     std::to_string(n_params) + " (Param(0) to Param(" +
                                                     std::to_string(n_params - 1) + "))"));
  }
  return {};
}

// Split real and imaginary parts into the interleaved complex layout, in one streaming pass.
void interleave(const double* __restrict re, const double* __restrict im, double* __restrict out, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) {
    out[2 * i] = re[i];
    out[2 * i + 1] = im[i];
  }
}

// Writes the K values and the K x P Jacobian (without the internal constant entry) for the
// internal vector `values` of P + 1 entries: the one call of the adjoint differentiation.
Status jacobian_into(const CompiledCircuit& program, std::span<const double> values, double* value_out,
                     double* jacobian_out) {
  // The adjoint differentiation uses the built circuit together with its already-arranged program.
  TELM_ASSIGN_OR_RETURN(const ValuesAndJacobian result, adjoint_jacobian(program.circuit, values, &program.lowered()));
  const std::uint64_t p = values.size() - 1;
  for (std::size_t row = 0; row < program.labels.size(); ++row) {
    // Rows are matched by label, so the output follows the session's label order whatever order
    // the adjoint result uses.
    const auto found = std::find(result.labels.begin(), result.labels.end(), program.labels[row]);
    const std::size_t from = static_cast<std::size_t>(found - result.labels.begin());
    value_out[row] = result.values[from];
    // Each result row has p + 1 columns; the first, the constant entry 0, is skipped. Example: p =
    // 2 copies columns 1 and 2 of a stride-3 row.
    std::copy_n(result.jacobian.data() + from * (p + 1) + 1, p, jacobian_out + row * p);
  }
  return {};
}

}  // namespace

// Measured on HEA and random circuits (processor time, one thread): a state that fits one cache
// block runs every gate alone (10-qubit HEA batch: 205 ms unfused, 340 ms with pairs, whose
// matrices are multiplied per run); beyond it one- and two-qubit gates fuse into two-qubit blocks
// (20-qubit HEA 274 ms against 339 unfused; 24-qubit random circuit 2.34 s against 2.74).
// Three-qubit blocks leave the dedicated qubit loops for the dense block kernel and lose
// (20-qubit HEA 900 ms).
unsigned default_fusion_width(std::uint64_t n_qubits) { return n_qubits <= kCacheBlockBits ? 1 : 2; }

std::optional<std::string> state_memory_refusal(std::uint64_t n_qubits, std::uint64_t doubles_per_amplitude) {
  // Below 60 qubits the shift and the byte product cannot overflow; from 60 qubits on, the state
  // is always refused.
  const bool addressable = n_qubits < 60;
  if (addressable && fits_in_memory(std::uint64_t{1} << n_qubits, doubles_per_amplitude * sizeof(double))) {
    return std::nullopt;
  }
  // The message's size is computed in double. Example: 30 qubits with 2 doubles per amplitude give
  // 16 * 2**30 / 2**30 = 16 GiB.
  const double gib = static_cast<double>(doubles_per_amplitude * sizeof(double)) *
                     std::ldexp(1.0, static_cast<int>(n_qubits)) / std::ldexp(1.0, 30);
  char message[160];
  std::snprintf(message, sizeof message,
                "%llu qubits need %.4g GiB for 2**%llu amplitudes, more than this machine's memory",
                static_cast<unsigned long long>(n_qubits), gib, static_cast<unsigned long long>(n_qubits));
  return std::string(message);
}

Status run_rows(std::uint64_t rows, unsigned threads, bool row_parallel, Cancellation* cancel,
                const std::function<Status(std::uint64_t row, unsigned row_threads)>& run_row) {
  // Holds the lowest failing row so far; `rows` means none has failed.
  std::atomic<std::uint64_t> first_failed{rows};
  std::mutex failure_mutex;
  std::optional<TelmError> failure;
  const auto record = [&](std::uint64_t row, Status status) {
    if (status) return;
    std::lock_guard lock(failure_mutex);
    // Compared and updated under the mutex, so a later row that finishes first cannot keep its
    // error over an earlier row's.
    if (row < first_failed.load()) {
      first_failed.store(row);
      failure = std::move(status).error();
    }
  };
  if (row_parallel) {
    parallel_for(rows, threads, [&](std::uint64_t row) {
      // The relaxed load only lets rows above a known failure skip their work; record re-checks
      // under the lock. Each row then runs on one thread.
      if (row < first_failed.load(std::memory_order_relaxed)) record(row, run_row(row, 1u));
    }, cancel);
  } else {
    // Rows run in order on all threads, stopping at the first failure or when the cancellation
    // says stop.
    for (std::uint64_t row = 0; row < first_failed.load() && !(cancel != nullptr && cancel->check()); ++row) {
      record(row, run_row(row, threads));
    }
  }
  if (failure) return fail(std::move(*failure));
  return {};
}

// Marks the session as being changed for the guard's lifetime; a second change that starts
// meanwhile (from another thread) is refused rather than interleaved.
class CircuitSession::MutationGuard {
 public:
  // exchange returns the previous value, so only the guard that found the flag false owns it.
  explicit MutationGuard(std::atomic<bool>& flag) : flag_(flag), owns_(!flag_.exchange(true)) {}
  ~MutationGuard() {
    // A refused guard leaves the flag alone, so it cannot end another change early.
    if (owns_) flag_.store(false);
  }
  MutationGuard(const MutationGuard&) = delete;
  MutationGuard& operator=(const MutationGuard&) = delete;

  [[nodiscard]] SessionStatus status() const {
    if (owns_) return {};
    return std::unexpected(SessionError{SessionError::Kind::Busy, {},
                                        "Circuit: another thread is adding to this circuit; add gates and "
                                        "measurements from one thread at a time"});
  }

 private:
  std::atomic<bool>& flag_;
  const bool owns_;
};

// Fusion 0 selects default_fusion_width for the qubit count.
CircuitSession::CircuitSession(std::uint64_t n_qubits, bool optimize, std::int64_t fusion)
    : n_qubits_(n_qubits),
      optimize_(optimize),
      fusion_(fusion),
      fusion_width_(fusion == 0 ? default_fusion_width(n_qubits) : static_cast<unsigned>(fusion)) {}

CircuitSession::~CircuitSession() = default;

SessionResult<std::unique_ptr<CircuitSession>> CircuitSession::create(std::uint64_t n_qubits, bool optimize,
                                                                      std::int64_t fusion) {
  if (n_qubits > kMaxSessionQubits) {
    return std::unexpected(
        refused("n_qubits", std::to_string(n_qubits) + " is more than " + std::to_string(kMaxSessionQubits)));
  }
  // Fusion 0 passes this check and means the default width.
  if (fusion < 0 || fusion > kMaxFusionWidth) {
    return std::unexpected(refused("fuse", std::to_string(fusion) + " is not a block width between 1 and " +
                                               std::to_string(kMaxFusionWidth)));
  }
  return std::unique_ptr<CircuitSession>(new CircuitSession(n_qubits, optimize, fusion));
}

std::uint64_t CircuitSession::n_params() {
  // Each getter copies under the mutex, so readers get a consistent snapshot while another thread
  // adds.
  std::lock_guard lock(mutex_);
  return n_params_;
}

std::vector<std::string> CircuitSession::labels() {
  std::lock_guard lock(mutex_);
  return labels_;
}

std::vector<SessionRecord> CircuitSession::records() {
  std::lock_guard lock(mutex_);
  return records_;
}

SessionStatus CircuitSession::add_gate(std::string_view name, std::vector<std::uint64_t> targets,
                                       std::vector<UserAngle> angles) {
  const MutationGuard guard(mutating_);
  TELM_TRY(guard.status());
  // Names are looked up lower-cased in the package's catalogue.
  const gates::GateRow* row = gates::find_gate(ascii_lower(std::string(name)), gates::kPackage);
  if (row == nullptr) return std::unexpected(refused("name", "unknown gate '" + std::string(name) + "'"));
  if (targets.size() != row->n_targets) {
    return std::unexpected(refused("targets", "gate '" + std::string(row->name()) + "' acts on " +
                                                  std::to_string(row->n_targets) + " qubit(s), " +
                                                  std::to_string(targets.size()) + " given"));
  }
  TELM_TRY(check_targets("targets", targets, n_qubits_));
  if (angles.size() != row->n_angles) {
    return std::unexpected(refused("angles", "gate '" + std::string(row->name()) + "' takes " +
                                                 std::to_string(row->n_angles) + " angle(s), " +
                                                 std::to_string(angles.size()) + " given"));
  }
  // reads becomes the largest index plus one. Example: terms on Param(0) and Param(4) give 5.
  std::uint64_t reads = 0;
  for (const UserAngle& angle : angles) {
    for (const AngleTerm& term : angle.terms) {
      if (term.param_index > kMaxParamIndex) {
        return std::unexpected(
            refused("angles", "parameter index " + std::to_string(term.param_index) + " is too large"));
      }
      reads = std::max(reads, term.param_index + 1);
    }
  }
  // Validation ran without the mutex; only add takes it, to append the record.
  return add(GateRecord{row, std::move(targets), std::move(angles)}, reads);
}

SessionStatus CircuitSession::add_unitary(std::span<const Complex> entries, std::uint64_t rows, std::uint64_t cols,
                                          std::vector<std::uint64_t> targets) {
  const MutationGuard guard(mutating_);
  TELM_TRY(guard.status());
  if (targets.empty() || targets.size() > kMaxUnitaryQubits) {
    return std::unexpected(refused("targets", std::to_string(targets.size()) +
                                                  " qubit(s) given, a unitary acts on 1 to " +
                                                  std::to_string(kMaxUnitaryQubits)));
  }
  TELM_TRY(check_targets("targets", targets, n_qubits_));
  // Example: two targets need a 4 x 4 matrix of 16 entries.
  const std::uint64_t dim = std::uint64_t{1} << targets.size();
  if (rows != dim || cols != dim || entries.size() != dim * dim) {
    return std::unexpected(refused("matrix", "shape (" + std::to_string(rows) + ", " + std::to_string(cols) +
                                                 ") for " + std::to_string(targets.size()) + " target(s), expected (" +
                                                 std::to_string(dim) + ", " + std::to_string(dim) + ")"));
  }
  ComplexMatrix copy = ComplexMatrix::zeros(dim);
  std::copy(entries.begin(), entries.end(), copy.data.begin());
  // A fixed matrix reads no parameters, so n_params is unaffected.
  return add(UnitaryRecord{std::move(targets), std::move(copy)}, 0);
}

SessionStatus CircuitSession::add_measurement(std::string label, std::vector<HamiltonianTerm> terms) {
  const MutationGuard guard(mutating_);
  TELM_TRY(guard.status());
  std::vector<PauliTerm> masks;
  masks.reserve(terms.size());
  for (std::size_t i = 0; i < terms.size(); ++i) {
    auto parsed = parse_pauli_string(terms[i].coefficient, terms[i].letters, terms[i].targets, n_qubits_);
    if (!parsed) {
      // Target errors carry no term prefix; other parse errors are prefixed with the term's
      // position.
      const std::string where = parsed.error().about_targets ? "" : "term " + std::to_string(i) + ": ";
      return std::unexpected(refused("terms", where + parsed.error().detail));
    }
    masks.push_back(*parsed);
  }
  std::lock_guard lock(mutex_);
  // Labels must be unique; this check and the append share one lock, so two adds of a label cannot
  // both pass.
  if (std::find(labels_.begin(), labels_.end(), label) != labels_.end()) {
    return std::unexpected(refused("label", "'" + label + "' is already used"));
  }
  labels_.push_back(label);
  records_.emplace_back(MeasureRecord{std::move(label), std::move(terms), std::move(masks)});
  // Both cached programs are dropped, since either may now differ.
  with_measurements_.reset();
  gates_only_.reset();
  return {};
}

SessionStatus CircuitSession::add(SessionRecord record, std::uint64_t reads) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
  // n_params only grows, as the largest index any record reads plus one.
  n_params_ = std::max(n_params_, reads);
  with_measurements_.reset();
  gates_only_.reset();
  return {};
}

SessionResult<std::shared_ptr<const CompiledCircuit>> CircuitSession::program_for(bool with_measurements) {
  std::lock_guard lock(mutex_);
  // Compiling under the mutex means concurrent callers compile once. A failed compile leaves the
  // cache empty, so the next call tries again.
  std::shared_ptr<const CompiledCircuit>& cached = with_measurements ? with_measurements_ : gates_only_;
  if (!cached) {
    SessionResult<std::shared_ptr<const CompiledCircuit>> compiled = compile(with_measurements);
    if (!compiled) return compiled;
    cached = std::move(*compiled);
  }
  // Returned as a shared_ptr, so a run keeps its program alive after a later change resets the
  // cache.
  return cached;
}

SessionResult<std::shared_ptr<const CompiledCircuit>> CircuitSession::compile(bool with_measurements) const {
  Result<SystemDescription> system = SystemDescription::from_qubits(n_qubits_);
  if (!system) return std::unexpected(library_error(system.error()));
  std::vector<std::uint64_t> all_qubits(n_qubits_);
  std::iota(all_qubits.begin(), all_qubits.end(), std::uint64_t{0});
  CircuitBuilder builder(*system, optimize_);
  for (const SessionRecord& record : records_) {
    Status added;
    if (const auto* gate = std::get_if<GateRecord>(&record)) {
      added = add_gate_to(builder, *gate, optimize_);
    } else if (const auto* unitary = std::get_if<UnitaryRecord>(&record)) {
      added = builder.apply_operator(std::make_unique<UnitaryGate>(unitary->matrix), unitary->targets);
    } else if (with_measurements) {
      const auto& measure = std::get<MeasureRecord>(record);
      // Each measurement acts on every qubit through a PauliSum over its parsed masks.
      added = builder.measure_expectation(measure.label, std::make_unique<PauliSum>(n_qubits_, measure.masks),
                                          all_qubits);
    }
    if (!added) return std::unexpected(library_error(added.error()));
  }
  const BlockingOptions options{.fusion_width = fusion_width_};
  auto compiled = std::make_shared<const CompiledCircuit>(std::move(builder).build(), options, labels_, n_params_);
  // The blocking arrangement can fail after the circuit is built; that error is returned instead
  // of the object.
  if (!compiled->arranged) return std::unexpected(library_error(compiled->arranged.error()));
  return compiled;
}

// The measuring program, refused before anything runs when a gate cannot be differentiated or
// when `concurrent` differentiations' state vectors, adjoint states and (for several labels)
// saved states cannot be held.
SessionResult<std::shared_ptr<const CompiledCircuit>> CircuitSession::differentiable_program(std::uint64_t concurrent) {
  SessionResult<std::shared_ptr<const CompiledCircuit>> program = program_for(/*with_measurements=*/true);
  if (!program) return program;
  if (Status differentiable = check_differentiable((*program)->circuit); !differentiable) {
    return std::unexpected(library_error(differentiable.error()));
  }
  // Doubles per amplitude per concurrent differentiation: 4 for a state and an adjoint state of 2
  // each, or 6 with a saved state when there are several labels.
  TELM_TRY(check_state_fits(n_qubits_, concurrent * ((*program)->labels.size() > 1 ? 6 : 4)));
  return program;
}

SessionResult<std::vector<std::pair<std::string, double>>> CircuitSession::run(std::span<const double> parameters,
                                                                                unsigned threads,
                                                                                Cancellation* cancel) {
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const CompiledCircuit> program, program_for(true));
  TELM_TRY(check_parameter_count(parameters.size(), program->n_params));
  // One state of re and im parts: 2 doubles per amplitude.
  TELM_TRY(check_state_fits(n_qubits_, 2));
  ComplexBuffer state = ComplexBuffer::uninitialized(std::uint64_t{1} << n_qubits_);
  const Result<std::vector<double>> measured =
      run_from_zero(*program, state, internal_parameters(parameters), threads, cancel);
  if (!measured) return std::unexpected(library_error(measured.error()));
  std::vector<std::pair<std::string, double>> out;
  // Measured values come in label order and are paired by position.
  for (std::size_t i = 0; i < measured->size(); ++i) out.emplace_back(program->labels[i], (*measured)[i]);
  return out;
}

SessionResult<AlignedArray<double>> CircuitSession::run_batch(ParameterRows parameters, unsigned threads,
                                                              Cancellation* cancel) {
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const CompiledCircuit> program, program_for(true));
  TELM_TRY(check_parameter_count(parameters.width, program->n_params));
  const std::uint64_t n_labels = program->labels.size();
  // Small systems run whole rows in parallel, each with its own state. Larger ones run rows one
  // after another, sharing one state and all threads.
  const bool row_parallel = n_qubits_ <= kRowParallelMaxQubits;
  TELM_TRY(check_state_fits(n_qubits_, 2 * (row_parallel ? std::min<std::uint64_t>(threads, parameters.rows) : 1) + 1));
  TELM_ASSIGN_OR_RETURN(AlignedArray<double> out, allocate_array<double>("run_batch: a result", {parameters.rows, n_labels}));
  const std::uint64_t dim = std::uint64_t{1} << n_qubits_;
  // Allocated once only for the sequential path; the row-parallel path allocates own_state inside
  // each row.
  ComplexBuffer shared_state = row_parallel ? ComplexBuffer{} : ComplexBuffer::uninitialized(dim);
  const Status status = run_rows(parameters.rows, threads, row_parallel, cancel, [&](std::uint64_t row,
                                                                                          unsigned row_threads) -> Status {
    ComplexBuffer own_state = row_parallel ? ComplexBuffer::uninitialized(dim) : ComplexBuffer{};
    const std::vector<double> values = internal_parameters(
        std::span(parameters.data + row * parameters.width, parameters.width));
    TELM_ASSIGN_OR_RETURN(const std::vector<double> measured,
                          run_from_zero(*program, row_parallel ? own_state : shared_state, values, row_threads, cancel));
    // Row `row` of the result holds its n_labels values at offset row * n_labels.
    std::copy(measured.begin(), measured.end(), out.get() + row * n_labels);
    return {};
  });
  if (!status) return std::unexpected(library_error(status.error()));
  return out;
}

SessionResult<AlignedArray<std::complex<double>>> CircuitSession::statevector(std::span<const double> parameters,
                                                                             unsigned threads, Cancellation* cancel) {
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const CompiledCircuit> program, program_for(false));
  TELM_TRY(check_parameter_count(parameters.size(), program->n_params));
  // 4 doubles per amplitude: the split state plus the interleaved output.
  TELM_TRY(check_state_fits(n_qubits_, 4));
  const std::uint64_t dim = std::uint64_t{1} << n_qubits_;
  ComplexBuffer state = ComplexBuffer::uninitialized(dim);
  TELM_ASSIGN_OR_RETURN(AlignedArray<std::complex<double>> out,
                        allocate_array<std::complex<double>>("statevector: a result", {dim}));
  const Result<std::vector<double>> ran =
      run_from_zero(*program, state, internal_parameters(parameters), threads, cancel);
  const double* re = state.re();
  const double* im = state.im();
  // std::complex<double> is laid out as double[2], real part first.
  double* interleaved = reinterpret_cast<double*>(out.get());
  // The state is copied out before the run's result is checked; on failure the filled array is
  // discarded and the error returned.
  for_each_piece(dim, threads, cancel, [&](std::uint64_t first, std::uint64_t end) {
    interleave(re + first, im + first, interleaved + 2 * first, end - first);
  });
  if (!ran) return std::unexpected(library_error(ran.error()));
  return out;
}

SessionResult<AlignedArray<double>> CircuitSession::probabilities(std::span<const double> parameters,
                                                                  std::optional<std::vector<std::uint64_t>> targets,
                                                                  unsigned threads, Cancellation* cancel) {
  std::vector<std::uint64_t> qubits(n_qubits_);
  std::iota(qubits.begin(), qubits.end(), std::uint64_t{0});
  if (targets) {
    TELM_TRY(check_targets("targets", *targets, n_qubits_));
    qubits = std::move(*targets);
  }
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const CompiledCircuit> program, program_for(false));
  TELM_TRY(check_parameter_count(parameters.size(), program->n_params));
  // 3 doubles per amplitude: the state plus at most one probability per amplitude.
  TELM_TRY(check_state_fits(n_qubits_, 3));
  ComplexBuffer state = ComplexBuffer::uninitialized(std::uint64_t{1} << n_qubits_);
  const std::uint64_t size = std::uint64_t{1} << qubits.size();
  TELM_ASSIGN_OR_RETURN(AlignedArray<double> out, allocate_array<double>("probabilities: a result", {size}));
  const Result<std::vector<double>> ran =
      run_from_zero(*program, state, internal_parameters(parameters), threads, cancel);
  // All qubits in ascending order make the marginal the identity: probability j is |amplitude
  // j|**2. Any other selection or order goes through marginal_probabilities.
  if (size == state.len() && std::is_sorted(qubits.begin(), qubits.end())) {
    // Every qubit in order: one probability per amplitude, computed piece by piece.
    const double* re = state.re();
    const double* im = state.im();
    double* probabilities = out.get();
    for_each_piece(size, threads, cancel, [&](std::uint64_t first, std::uint64_t end) {
      for (std::uint64_t j = first; j < end; ++j) probabilities[j] = re[j] * re[j] + im[j] * im[j];
    });
  } else {
    marginal_probabilities(state.view(), n_qubits_, qubits, std::span(out.get(), size));
  }
  if (!ran) return std::unexpected(library_error(ran.error()));
  return out;
}

SessionResult<ValuesAndDerivatives> CircuitSession::value_and_jacobian(std::span<const double> parameters) {
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const CompiledCircuit> program, differentiable_program(1));
  TELM_TRY(check_parameter_count(parameters.size(), program->n_params));
  // k labels by p user parameters; the internal constant entry gets no Jacobian column.
  const std::uint64_t k = program->labels.size(), p = parameters.size();
  ValuesAndDerivatives out;
  TELM_ASSIGN_OR_RETURN(out.values, allocate_array<double>("value_and_jacobian: values", {k}));
  TELM_ASSIGN_OR_RETURN(out.jacobian, allocate_array<double>("value_and_jacobian: a Jacobian", {k, p}));
  const Status status = jacobian_into(*program, internal_parameters(parameters), out.values.get(), out.jacobian.get());
  if (!status) return std::unexpected(library_error(status.error()));
  return out;
}

SessionResult<AlignedArray<double>> CircuitSession::jacobian_batch(ParameterRows parameters, unsigned threads,
                                                                   Cancellation* cancel) {
  const bool row_parallel = n_qubits_ <= kRowParallelMaxQubits;
  // At least one concurrent differentiation is charged even for zero rows.
  const std::uint64_t concurrent =
      row_parallel ? std::max<std::uint64_t>(std::min<std::uint64_t>(threads, parameters.rows), 1) : 1;
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const CompiledCircuit> program, differentiable_program(concurrent));
  TELM_TRY(check_parameter_count(parameters.width, program->n_params));
  const std::uint64_t k = program->labels.size(), width = parameters.width;
  TELM_ASSIGN_OR_RETURN(AlignedArray<double> out,
                        allocate_array<double>("jacobian_batch: a result", {parameters.rows, k, width}));
  // The per-row thread count is unused: each row is one adjoint differentiation, writing its k x
  // width block at row * k * width.
  const Status status = run_rows(parameters.rows, threads, row_parallel, cancel, [&](std::uint64_t row,
                                                                                          unsigned) -> Status {
    // The row's values are computed alongside the Jacobian and discarded.
    std::vector<double> measured(k);
    return jacobian_into(*program, internal_parameters(std::span(parameters.data + row * width, width)),
                         measured.data(), out.get() + row * k * width);
  });
  if (!status) return std::unexpected(library_error(status.error()));
  return out;
}

}  // namespace telm
