#include "session/session.hpp"

#include <algorithm>
#include <numeric>

#include "circuit/builder.hpp"
#include "session/compiled_circuit.hpp"
#include "session/session_checks.hpp"
#include "core/ascii_case.hpp"
#include "core/number_text.hpp"
#include "gates/catalogue_gates.hpp"
#include "statevector/pauli_string.hpp"
#include "statevector/unitary_gate.hpp"

// The session's requests: their checks, their records and the program compiled from them.
namespace telm {
namespace {

std::vector<AngleTerm> internal_terms(const UserAngle& angle) {
  std::vector<AngleTerm> terms;
  if (angle.constant != 0.0 || angle.terms.empty()) terms.push_back(AngleTerm{kOneEntry, angle.constant});
  for (const AngleTerm& term : angle.terms) terms.push_back(AngleTerm{term.param_index + 1, term.coefficient});
  return terms;
}

// The rotations the optimizer merges: it reads a rotation of one term only, so an affine angle
// enters as one rotation per term, which it merges again (with its neighbours).
bool merged_by_optimizer(const gates::GateRow& row) {
  return &row == &gates::gate_named("rx") || &row == &gates::gate_named("ry") || &row == &gates::gate_named("rz");
}

Status add_gate_to(CircuitBuilder& builder, const GateRecord& record, bool optimize) {
  std::vector<std::vector<AngleTerm>> angles;
  for (const UserAngle& angle : record.angles) angles.push_back(internal_terms(angle));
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

}  // namespace

// Measured on HEA and random circuits (processor time, one thread): a state that fits one cache
// block runs every gate alone (10-qubit HEA batch: 205 ms unfused, 340 ms with pairs, whose
// matrices are multiplied per run); beyond it one- and two-qubit gates fuse into two-qubit blocks
// (20-qubit HEA 274 ms against 339 unfused; 24-qubit random circuit 2.34 s against 2.74).
// Three-qubit blocks leave the dedicated qubit loops for the dense block kernel and lose
// (20-qubit HEA 900 ms).
unsigned default_fusion_width(std::uint64_t n_qubits) { return n_qubits <= kCacheBlockBits ? 1 : 2; }

// Marks the session as being changed for the guard's lifetime; a second change that starts
// meanwhile (from another thread) is refused rather than interleaved.
class CircuitSession::MutationGuard {
 public:
  explicit MutationGuard(std::atomic<bool>& flag) : flag_(flag), owns_(!flag_.exchange(true)) {}
  ~MutationGuard() {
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

CircuitSession::CircuitSession(std::uint64_t n_qubits, bool optimize, std::int64_t fusion)
    : n_qubits_(n_qubits),
      optimize_(optimize),
      fusion_(fusion),
      fusion_width_(fusion == 0 ? default_fusion_width(n_qubits) : static_cast<unsigned>(fusion)) {}

CircuitSession::~CircuitSession() = default;

SessionResult<std::unique_ptr<CircuitSession>> CircuitSession::create(std::uint64_t n_qubits, bool optimize,
                                                                      std::int64_t fusion) {
  if (n_qubits > kMaxSessionQubits) {
    return refuse("n_qubits", std::to_string(n_qubits) + " is more than " + std::to_string(kMaxSessionQubits));
  }
  if (fusion < 0 || fusion > kMaxFusionWidth) {
    return refuse("fuse",
                  std::to_string(fusion) + " is not a block width between 1 and " + std::to_string(kMaxFusionWidth));
  }
  return std::unique_ptr<CircuitSession>(new CircuitSession(n_qubits, optimize, fusion));
}

std::uint64_t CircuitSession::n_params() {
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
  const gates::GateRow* row = gates::find_gate(ascii_lower(std::string(name)), gates::kPackage);
  if (row == nullptr) return refuse("name", "unknown gate '" + std::string(name) + "'");
  if (targets.size() != row->n_targets) {
    return refuse("targets", "gate '" + std::string(row->name()) + "' acts on " + std::to_string(row->n_targets) +
                                 " qubit(s), " + std::to_string(targets.size()) + " given");
  }
  TELM_TRY(check_distinct_targets("targets", targets, n_qubits_));
  if (angles.size() != row->n_angles) {
    return refuse("angles", "gate '" + std::string(row->name()) + "' takes " + std::to_string(row->n_angles) +
                                " angle(s), " + std::to_string(angles.size()) + " given");
  }
  std::uint64_t reads = 0;
  for (const UserAngle& angle : angles) {
    for (const AngleTerm& term : angle.terms) {
      if (term.param_index > kMaxParamIndex) {
        return refuse("angles", "parameter index " + std::to_string(term.param_index) + " is too large");
      }
      reads = std::max(reads, term.param_index + 1);
    }
  }
  return add(GateRecord{row, std::move(targets), std::move(angles)}, reads);
}

SessionStatus CircuitSession::add_unitary(std::span<const Complex> entries, std::uint64_t rows, std::uint64_t cols,
                                          std::vector<std::uint64_t> targets) {
  const MutationGuard guard(mutating_);
  TELM_TRY(guard.status());
  if (targets.empty() || targets.size() > kMaxUnitaryQubits) {
    return refuse("targets", std::to_string(targets.size()) + " qubit(s) given, a unitary acts on 1 to " +
                                 std::to_string(kMaxUnitaryQubits));
  }
  TELM_TRY(check_distinct_targets("targets", targets, n_qubits_));
  const std::uint64_t dim = std::uint64_t{1} << targets.size();
  if (rows != dim || cols != dim || entries.size() != dim * dim) {
    return refuse("matrix", "shape (" + std::to_string(rows) + ", " + std::to_string(cols) + ") for " +
                                std::to_string(targets.size()) + " target(s), expected (" + std::to_string(dim) + ", " +
                                std::to_string(dim) + ")");
  }
  ComplexMatrix copy = ComplexMatrix::zeros(dim);
  std::copy(entries.begin(), entries.end(), copy.data.begin());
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
      const std::string where = parsed.error().about_targets ? "" : "term " + std::to_string(i) + ": ";
      return refuse("terms", where + parsed.error().detail);
    }
    masks.push_back(*parsed);
  }
  std::lock_guard lock(mutex_);
  if (std::find(labels_.begin(), labels_.end(), label) != labels_.end()) {
    return refuse("label", "'" + label + "' is already used");
  }
  labels_.push_back(label);
  records_.emplace_back(MeasureRecord{std::move(label), std::move(terms), std::move(masks)});
  with_measurements_.reset();
  gates_only_.reset();
  return {};
}

SessionStatus CircuitSession::add_channel(ChannelResult made, std::vector<std::uint64_t> targets) {
  const MutationGuard guard(mutating_);
  TELM_TRY(guard.status());
  if (!made) return refuse(made.error().argument, made.error().detail);
  if (targets.size() != made->n_targets) {
    return refuse("targets", "channel '" + made->name + "' acts on " + std::to_string(made->n_targets) +
                                 " qubit(s), " + std::to_string(targets.size()) + " given");
  }
  TELM_TRY(check_distinct_targets("targets", targets, n_qubits_));
  auto channel = std::make_shared<const QuantumChannel>(std::move(*made));
  std::lock_guard lock(mutex_);
  noisy_ = true;
  records_.emplace_back(ChannelRecord{std::move(channel), std::move(targets)});
  with_measurements_.reset();
  gates_only_.reset();
  return {};
}

SessionStatus CircuitSession::add_readout_error(std::uint64_t qubit, double p01, double p10) {
  const MutationGuard guard(mutating_);
  TELM_TRY(guard.status());
  const std::uint64_t targets[] = {qubit};
  TELM_TRY(check_distinct_targets("qubit", targets, n_qubits_));
  for (const auto& [argument, p] : {std::pair{"p01", p01}, std::pair{"p10", p10}}) {
    if (!(p >= 0.0 && p <= 1.0)) {
      return refuse(argument, number_text(p) + " is not a probability between 0 and 1");
    }
  }
  std::lock_guard lock(mutex_);
  noisy_ = true;
  records_.emplace_back(ReadoutRecord{qubit, p01, p10});
  return {};
}

bool CircuitSession::noisy() {
  std::lock_guard lock(mutex_);
  return noisy_;
}

SessionStatus CircuitSession::add(SessionRecord record, std::uint64_t reads) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
  n_params_ = std::max(n_params_, reads);
  with_measurements_.reset();
  gates_only_.reset();
  return {};
}

SessionResult<std::shared_ptr<const CompiledCircuit>> CircuitSession::program_for(bool with_measurements) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<const CompiledCircuit>& cached = with_measurements ? with_measurements_ : gates_only_;
  if (!cached) {
    SessionResult<std::shared_ptr<const CompiledCircuit>> compiled = compile(with_measurements);
    if (!compiled) return compiled;
    cached = std::move(*compiled);
  }
  return cached;
}

SessionResult<std::shared_ptr<const CompiledCircuit>> CircuitSession::pure_state_program(bool with_measurements,
                                                                                         const char* method) {
  SessionResult<std::shared_ptr<const CompiledCircuit>> compiled = program_for(with_measurements);
  if (!compiled) return compiled;
  {
    // Noise is only ever added, so a circuit not noisy now had no channel when it was compiled:
    // every run of a noiseless circuit skips the scans below.
    std::lock_guard lock(mutex_);
    if (!noisy_) return compiled;
  }
  const Program& program = (*compiled)->lowered().program;
  for (const ProgramStep& step : program.steps) {
    if (step.kind != ProgramStep::Kind::Channel) continue;
    return std::unexpected(SessionError::unsupported(
        "the circuit has " + channel_text(program, step) + ": run it with method='density_matrix' or " +
        "method='trajectories' (method='" + method + "' simulates a pure state)"));
  }
  std::lock_guard lock(mutex_);
  for (const SessionRecord& record : records_) {
    const auto* readout = std::get_if<ReadoutRecord>(&record);
    if (readout == nullptr) continue;
    return std::unexpected(SessionError::unsupported(
        "the circuit has a read-out error on qubit " + std::to_string(readout->qubit) +
        ": run it with method='density_matrix' or method='trajectories' (method='" + method +
        "' simulates a pure state)"));
  }
  return compiled;
}

SessionResult<std::shared_ptr<const CompiledCircuit>> CircuitSession::compile(bool with_measurements) const {
  Result<SystemDescription> system = SystemDescription::from_qubits(n_qubits_);
  if (!system) return std::unexpected(SessionError::library(system.error()));
  std::vector<std::uint64_t> all_qubits(n_qubits_);
  std::iota(all_qubits.begin(), all_qubits.end(), std::uint64_t{0});
  CircuitBuilder builder(*system, optimize_, AngleMerge::kExact);
  for (const SessionRecord& record : records_) {
    Status added;
    if (const auto* gate = std::get_if<GateRecord>(&record)) {
      added = add_gate_to(builder, *gate, optimize_);
    } else if (const auto* unitary = std::get_if<UnitaryRecord>(&record)) {
      added = builder.apply_operator(std::make_unique<UnitaryGate>(unitary->matrix), unitary->targets);
    } else if (const auto* channel = std::get_if<ChannelRecord>(&record)) {
      added = builder.apply_operator(std::make_unique<ChannelOperator>(channel->channel), channel->targets);
    } else if (std::holds_alternative<ReadoutRecord>(record)) {
      continue;  // read at sampling, not a step of the program
    } else if (with_measurements) {
      const auto& measure = std::get<MeasureRecord>(record);
      added = builder.measure_expectation(measure.label, std::make_unique<PauliSum>(n_qubits_, measure.masks),
                                          all_qubits);
    }
    if (!added) return std::unexpected(SessionError::library(added.error()));
  }
  const BlockingOptions options{.fusion_width = fusion_width_};
  auto compiled = std::make_shared<const CompiledCircuit>(std::move(builder).build(), options, labels_, n_params_);
  if (!compiled->arranged) return std::unexpected(SessionError::library(compiled->arranged.error()));
  return compiled;
}

}  // namespace telm
