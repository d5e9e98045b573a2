/*
 * Runs a compiled circuit on a full state vector or on a chain, for values, batches of rows, the
 * state itself, probabilities and Jacobians. Each run first takes its compiled program and checks
 * the parameter count and that its buffers fit in memory. It then allocates its result and starts
 * from |0...0> through run_from_zero, which zeroes the state in parallel pieces and hands it to
 * run_blocked. Differentiating runs go through differentiable_program for their checks and through
 * jacobian_into for the adjoint call. Batched runs go through run_rows: small circuits run a row
 * per thread, each with its own state, while larger ones run rows one after another on one shared
 * state. Library failures come back as SessionError::library.
 */
#include <algorithm>
#include <cstdio>
#include <cmath>
#include <numeric>

#include "circuit/adjoint.hpp"
#include "session/session_checks.hpp"
#include "session/compiled_circuit.hpp"
#include "circuit/mps_run.hpp"
#include "session/session.hpp"
#include "core/memory_limit.hpp"
#include "core/thread_pool.hpp"
#include "statevector/complex_buffer.hpp"
#include "statevector/probabilities.hpp"

// The session's runs: each checks its arguments and sizes, allocates its result, then runs the
// compiled program it took at its start.
namespace telm {
namespace {

// doubles_per_amplitude counts every double held per amplitude across all of a run's buffers: run
// passes 2 (one state, re and im), probabilities 3 (the state plus at most one result double per
// amplitude) and statevector 4 (the state plus the interleaved complex result).
SessionStatus check_state_fits(std::uint64_t n_qubits, std::uint64_t doubles_per_amplitude) {
  return check_memory(state_memory_refusal(n_qubits, doubles_per_amplitude));
}

// Calls body(first, end) for consecutive pieces of [0, count) on `threads` threads; the pieces
// depend only on `count`.
template <class Body>
void for_each_piece(std::uint64_t count, unsigned threads, Cancellation* cancel, Body body) {
  // Pieces hold 2^15 = 32768 entries: count 40000 gives 2 pieces, [0, 32768) and [32768, 40000),
  // whatever the thread count.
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
  // Set after the parallel fill, since the fill would otherwise overwrite it.
  re[0] = 1.0;
  return run_blocked(program.lowered(), state, values, threads, cancel);
}

// Split real and imaginary parts into the interleaved complex layout, in one streaming pass.
void interleave(const double* __restrict re, const double* __restrict im, double* __restrict out, std::uint64_t n) {
  // out must hold 2n doubles, and __restrict requires that the three arrays do not overlap.
  for (std::uint64_t i = 0; i < n; ++i) {
    out[2 * i] = re[i];
    out[2 * i + 1] = im[i];
  }
}

// Writes the K values and the K x P Jacobian (without the internal constant entry) for the
// internal vector `values` of P + 1 entries on `threads` threads: the one call of the adjoint
// differentiation.
Status jacobian_into(const CompiledCircuit& program, std::span<const double> values, double* value_out,
                     double* jacobian_out, unsigned threads, Cancellation* cancel) {
  AdjointOptions options;
  options.threads = threads;
  TELM_ASSIGN_OR_RETURN(const ValuesAndJacobian result, adjoint_jacobian(program.lowered(), values, options, cancel));
  // values holds one more entry than the user's parameters, so each adjoint Jacobian row has p + 1
  // columns, and column 0 is skipped.
  const std::uint64_t p = values.size() - 1;
  for (std::size_t row = 0; row < program.labels.size(); ++row) {
    // The adjoint result may list labels in another order, so each program label is looked up by
    // value; with duplicate labels, find takes the first match.
    const auto found = std::find(result.labels.begin(), result.labels.end(), program.labels[row]);
    const std::size_t from = static_cast<std::size_t>(found - result.labels.begin());
    value_out[row] = result.values[from];
    // With p = 2 and from = 1, the source row starts at 1 * 3, and entries 4 and 5 go to
    // jacobian_out[2 * row] and jacobian_out[2 * row + 1].
    std::copy_n(result.jacobian.data() + from * (p + 1) + 1, p, jacobian_out + row * p);
  }
  return {};
}

}  // namespace

std::optional<std::string> state_memory_refusal(std::uint64_t n_qubits, std::uint64_t doubles_per_amplitude) {
  // Below 60 qubits, 1 << n_qubits is defined and small enough for fits_in_memory; from 60 qubits
  // up, the size is always refused.
  const bool addressable = n_qubits < 60;
  if (addressable && fits_in_memory(std::uint64_t{1} << n_qubits, doubles_per_amplitude * sizeof(double))) {
    return std::nullopt;
  }
  // Computed in double with ldexp, so it cannot overflow for any qubit count: 30 qubits at 2
  // doubles per amplitude give 16 * 2^30 / 2^30 = 16 GiB.
  const double gib = static_cast<double>(doubles_per_amplitude * sizeof(double)) *
                     std::ldexp(1.0, static_cast<int>(n_qubits)) / std::ldexp(1.0, 30);
  char message[160];
  // snprintf truncates a message longer than the 160-byte buffer rather than writing past it.
  std::snprintf(message, sizeof message,
                "%llu qubits need %.4g GiB for 2**%llu amplitudes, more than this machine's memory",
                static_cast<unsigned long long>(n_qubits), gib, static_cast<unsigned long long>(n_qubits));
  return std::string(message);
}

// The measuring program, refused before anything runs when a gate cannot be differentiated or
// when `concurrent` differentiations' state vectors, adjoint states and (for several labels)
// saved states cannot be held.
SessionResult<std::shared_ptr<const CompiledCircuit>> CircuitSession::differentiable_program(std::uint64_t concurrent) {
  SessionResult<std::shared_ptr<const CompiledCircuit>> program = pure_state_program(true, "statevector");
  if (!program) return program;
  if (Status differentiable = check_differentiable((*program)->lowered().program); !differentiable) {
    return std::unexpected(SessionError::library(differentiable.error()));
  }
  // Each concurrent differentiation holds 4 doubles per amplitude, or 6 with several labels: 3
  // concurrent rows and 2 labels check 18 doubles per amplitude.
  TELM_TRY(check_state_fits(n_qubits_, concurrent * ((*program)->labels.size() > 1 ? 6 : 4)));
  return program;
}

SessionResult<std::vector<std::pair<std::string, double>>> CircuitSession::run(std::span<const double> parameters,
                                                                                unsigned threads,
                                                                                Cancellation* cancel) {
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const CompiledCircuit> program, pure_state_program(true, "statevector"));
  TELM_TRY(check_parameter_count(parameters.size(), program->n_params));
  TELM_TRY(check_state_fits(n_qubits_, 2));
  // Left uninitialized because run_from_zero fills every amplitude before the run.
  ComplexBuffer state = ComplexBuffer::uninitialized(std::uint64_t{1} << n_qubits_);
  const Result<std::vector<double>> measured =
      run_from_zero(*program, state, internal_parameters(parameters), threads, cancel);
  if (!measured) return std::unexpected(SessionError::library(measured.error()));
  std::vector<std::pair<std::string, double>> out;
  // The i-th measured value is paired with the i-th label of the program.
  for (std::size_t i = 0; i < measured->size(); ++i) out.emplace_back(program->labels[i], (*measured)[i]);
  return out;
}

SessionResult<std::vector<std::pair<std::string, double>>> CircuitSession::run_on_chain(
    std::span<const double> parameters, Mps& chain, Cancellation* cancel) {
  // No memory check here, since the chain is the caller's and no state vector is allocated.
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const CompiledCircuit> program, pure_state_program(true, "mps"));
  TELM_TRY(check_parameter_count(parameters.size(), program->n_params));
  if (Status runs = check_runs_on_mps(program->lowered().program); !runs) {
    const auto* refused = runs.error().as<errors::NotImplemented>();
    // A NotImplemented refusal reports only its detail; any other error reports its full message.
    // Both become Unsupported, not Library.
    return std::unexpected(SessionError::unsupported(refused != nullptr ? refused->detail : runs.error().message()));
  }
  const Result<std::vector<double>> measured =
      run_on_mps(program->lowered().program, chain, internal_parameters(parameters), cancel);
  if (!measured) return std::unexpected(SessionError::library(measured.error()));
  std::vector<std::pair<std::string, double>> out;
  for (std::size_t i = 0; i < measured->size(); ++i) out.emplace_back(program->labels[i], (*measured)[i]);
  return out;
}

SessionResult<AlignedArray<double>> CircuitSession::run_batch(ParameterRows parameters, unsigned threads,
                                                              Cancellation* cancel) {
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const CompiledCircuit> program, pure_state_program(true, "statevector"));
  TELM_TRY(check_parameter_count(parameters.width, program->n_params));
  const std::uint64_t n_labels = program->labels.size();
  const bool row_parallel = n_qubits_ <= kRowParallelMaxQubits;
  // Row-parallel runs count 2 doubles for each state running at once, plus 1: 8 threads and 3 rows
  // give 2 * 3 + 1 = 7 doubles per amplitude; otherwise the count is 3.
  TELM_TRY(check_state_fits(n_qubits_, 2 * (row_parallel ? std::min<std::uint64_t>(threads, parameters.rows) : 1) + 1));
  TELM_ASSIGN_OR_RETURN(AlignedArray<double> out, allocate<double>("run_batch: a result", {parameters.rows, n_labels}));
  const std::uint64_t dim = std::uint64_t{1} << n_qubits_;
  // Allocated only when rows run one after another; row-parallel runs leave it empty and allocate
  // their states in run_row.
  ComplexBuffer shared_state = row_parallel ? ComplexBuffer{} : ComplexBuffer::uninitialized(dim);
  const auto run_row = [&](std::uint64_t row, unsigned row_threads) -> Status {
    // A row per thread needs a state per row; rows one after another share one.
    ComplexBuffer own_state = row_parallel ? ComplexBuffer::uninitialized(dim) : ComplexBuffer{};
    ComplexBuffer& state = row_parallel ? own_state : shared_state;
    const std::vector<double> values =
        internal_parameters(std::span(parameters.data + row * parameters.width, parameters.width));
    TELM_ASSIGN_OR_RETURN(const std::vector<double> measured,
                          run_from_zero(*program, state, values, row_threads, cancel));
    // Row r's values fill out[r * n_labels, (r + 1) * n_labels).
    std::copy(measured.begin(), measured.end(), out.get() + row * n_labels);
    return {};
  };
  const Status status = run_rows(parameters.rows, threads, row_parallel, cancel, run_row);
  if (!status) return std::unexpected(SessionError::library(status.error()));
  return out;
}

SessionResult<AlignedArray<std::complex<double>>> CircuitSession::statevector(std::span<const double> parameters,
                                                                             unsigned threads, Cancellation* cancel) {
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const CompiledCircuit> program, pure_state_program(false, "statevector"));
  TELM_TRY(check_parameter_count(parameters.size(), program->n_params));
  // The state and the complex result, 2 doubles each.
  TELM_TRY(check_state_fits(n_qubits_, 4));
  const std::uint64_t dim = std::uint64_t{1} << n_qubits_;
  ComplexBuffer state = ComplexBuffer::uninitialized(dim);
  TELM_ASSIGN_OR_RETURN(AlignedArray<std::complex<double>> out,
                        allocate<std::complex<double>>("statevector: a result", {dim}));
  const Result<std::vector<double>> ran =
      run_from_zero(*program, state, internal_parameters(parameters), threads, cancel);
  const double* re = state.re();
  const double* im = state.im();
  // std::complex<double> is laid out as double[2], real part first.
  double* interleaved = reinterpret_cast<double*>(out.get());
  for_each_piece(dim, threads, cancel, [&](std::uint64_t first, std::uint64_t end) {
    // Piece [first, end) writes the 2 * (end - first) doubles starting at interleaved + 2 * first,
    // so pieces never overlap.
    interleave(re + first, im + first, interleaved + 2 * first, end - first);
  });
  if (!ran) return std::unexpected(SessionError::library(ran.error()));
  return out;
}

SessionResult<AlignedArray<double>> CircuitSession::probabilities(std::span<const double> parameters,
                                                                  std::optional<std::vector<std::uint64_t>> targets,
                                                                  unsigned threads, Cancellation* cancel) {
  // Without targets, all qubits in ascending order.
  std::vector<std::uint64_t> qubits(n_qubits_);
  std::iota(qubits.begin(), qubits.end(), std::uint64_t{0});
  if (targets) {
    // Targets are refused before any compile or allocation.
    TELM_TRY(check_distinct_targets("targets", *targets, n_qubits_));
    qubits = std::move(*targets);
  }
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const CompiledCircuit> program, pure_state_program(false, "statevector"));
  TELM_TRY(check_parameter_count(parameters.size(), program->n_params));
  TELM_TRY(check_state_fits(n_qubits_, 3));
  ComplexBuffer state = ComplexBuffer::uninitialized(std::uint64_t{1} << n_qubits_);
  // One entry per outcome of the chosen qubits: targets {2, 0} on 3 qubits give 4 entries.
  const std::uint64_t size = std::uint64_t{1} << qubits.size();
  TELM_ASSIGN_OR_RETURN(AlignedArray<double> out, allocate<double>("probabilities: a result", {size}));
  const Result<std::vector<double>> ran =
      run_from_zero(*program, state, internal_parameters(parameters), threads, cancel);
  // Distinct targets with 2^|targets| equal to the state length name every qubit, and sorted means
  // the order is exactly 0..n-1. Targets {1, 0} on 2 qubits fail the sort test and take the
  // marginal path.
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
  if (!ran) return std::unexpected(SessionError::library(ran.error()));
  return out;
}

SessionResult<ValuesAndDerivatives> CircuitSession::value_and_jacobian(std::span<const double> parameters,
                                                                       unsigned threads, Cancellation* cancel) {
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const CompiledCircuit> program, differentiable_program(1));
  TELM_TRY(check_parameter_count(parameters.size(), program->n_params));
  // p counts the user's parameters, one fewer than the internal vector, so the Jacobian is k x p.
  const std::uint64_t k = program->labels.size(), p = parameters.size();
  ValuesAndDerivatives out;
  TELM_ASSIGN_OR_RETURN(out.values, allocate<double>("value_and_jacobian: values", {k}));
  TELM_ASSIGN_OR_RETURN(out.jacobian, allocate<double>("value_and_jacobian: a Jacobian", {k, p}));
  const Status status = jacobian_into(*program, internal_parameters(parameters), out.values.get(), out.jacobian.get(),
                                      threads, cancel);
  if (!status) return std::unexpected(SessionError::library(status.error()));
  return out;
}

SessionResult<AlignedArray<double>> CircuitSession::jacobian_batch(ParameterRows parameters, unsigned threads,
                                                                   Cancellation* cancel) {
  const bool row_parallel = n_qubits_ <= kRowParallelMaxQubits;
  const std::uint64_t concurrent =
      row_parallel ? std::max<std::uint64_t>(std::min<std::uint64_t>(threads, parameters.rows), 1) : 1;
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const CompiledCircuit> program, differentiable_program(concurrent));
  TELM_TRY(check_parameter_count(parameters.width, program->n_params));
  const std::uint64_t k = program->labels.size(), width = parameters.width;
  TELM_ASSIGN_OR_RETURN(AlignedArray<double> out,
                        allocate<double>("jacobian_batch: a result", {parameters.rows, k, width}));
  // Rows side by side differentiate on one thread each; rows one after another on every thread.
  const auto run_row = [&](std::uint64_t row, unsigned row_threads) -> Status {
    // jacobian_into also writes each row's values, which this scratch vector receives and drops.
    std::vector<double> measured(k);
    return jacobian_into(*program, internal_parameters(std::span(parameters.data + row * width, width)),
                         measured.data(), out.get() + row * k * width, row_threads, cancel);
  };
  const Status status = run_rows(parameters.rows, threads, row_parallel, cancel, run_row);
  if (!status) return std::unexpected(SessionError::library(status.error()));
  return out;
}

}  // namespace telm
