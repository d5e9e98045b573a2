/*
 * Runs the session's circuit on a density matrix of 4**n entries by turning the measuring program
 * into a doubled program on 2n qubits. density_program caches that doubled program under the
 * session mutex and rebuilds it only when program_for hands back a different measuring program.
 * Each run takes the shared pointer once, so a later change to the session leaves a run in
 * progress untouched. Batch runs hand rows to run_rows: each row gets its own matrix when 2n is
 * small enough, otherwise the rows take turns with one shared matrix. Differentiation works on the
 * undoubled lowered program, with memory budgeted by differentiation_room.
 */
#include <algorithm>
#include <numeric>

#include "core/thread_pool.hpp"
#include "core/memory_limit.hpp"
#include "density/density_adjoint.hpp"
#include "density/density_readout.hpp"
#include "density/density_run.hpp"
#include "session/session_checks.hpp"
#include "session/compiled_circuit.hpp"
#include "session/session.hpp"
#include "statevector/complex_buffer.hpp"

// The session's runs on the density matrix: each checks its arguments and sizes, allocates its
// result, then runs the doubled program it took at its start.
namespace telm {

// The measuring program and its doubled form, which points into it: both live and die together.
struct DensityCompiled {
  // source is declared before doubled, so it is initialised first, and `source->` here reads the
  // member. source_ has already been moved from by this point.
  DensityCompiled(std::shared_ptr<const CompiledCircuit> source_, const BlockingOptions& options)
      : source(std::move(source_)), doubled(double_program(source->lowered().program, options)) {}

  // density_program compares this pointer with the current measuring program to tell whether the
  // session was recompiled.
  const std::shared_ptr<const CompiledCircuit> source;
  // Holds either the doubled program or the error from doubling; density_program returns that
  // error instead of caching it.
  const Result<DensityProgram> doubled;
};

namespace {

// `matrices` density matrices of the session's qubits, or the refusal naming their size.
SessionStatus check_density_fits(std::uint64_t n_qubits, std::uint64_t matrices) {
  // The count multiplies the size of one matrix: density_matrix asks for 2 (rho plus a result of
  // the same size) and the differentiations ask for 4.
  return check_memory(density_memory_refusal(n_qubits, matrices));
}

// The density matrix after the program for the user's `values`, and the measured values.
Result<std::vector<double>> run_from_ground(const DensityCompiled& program, ComplexBuffer& rho,
                                            std::span<const double> values, unsigned threads, Cancellation* cancel,
                                            bool measure) {
  // The ground state is written on every call, so an uninitialised buffer, or one shared by rows
  // run in turn, may be passed in.
  set_ground_state(rho, threads, cancel);
  return run_density(*program.doubled, rho, internal_parameters(values), threads, cancel, measure);
}

// The matrices a differentiation may hold beside rho when `concurrent` run at once: half of the
// machine's memory, shared between the observables carried back together (up to all `labels`)
// and the checkpoints (1 to 64: past that a checkpoint saves less than its copy costs).
struct DifferentiationRoom {
  // How many copies of the state the differentiation may keep; the default of 1 is the least it
  // can have.
  std::uint64_t checkpoints = 1;
  // How many observables are carried back together, at most the number of labels.
  std::uint64_t carried = 1;
};

// Worked example: with n=10, bytes = 16 << 20 = 16 MiB. With 16 GiB of memory and concurrent=1,
// fit = 8 GiB / 16 MiB = 512. With 3 labels, carried = clamp(256, 1, 3) = 3 and checkpoints =
// clamp(508, 1, 64) = 64.
DifferentiationRoom differentiation_room(std::uint64_t n_qubits, std::uint64_t labels, std::uint64_t concurrent) {
  const std::uint64_t bytes = std::uint64_t{16} << (2 * n_qubits);
  const std::uint64_t physical = physical_memory_bytes();
  // When the memory size is unknown (0), a fixed 16 checkpoints and 1 carried observable are used.
  if (physical == 0) return {16, 1};
  // The max guards against a concurrent of 0 causing a division by zero.
  const std::uint64_t fit = physical / 2 / bytes / std::max<std::uint64_t>(concurrent, 1);
  DifferentiationRoom room;
  room.carried = std::clamp<std::uint64_t>(fit / 2, 1, std::max<std::uint64_t>(labels, 1));
  // One matrix of fit is held back in addition to the carried ones. When fit is at most carried+1,
  // checkpoints falls to 1.
  room.checkpoints = std::clamp<std::uint64_t>(fit > room.carried + 1 ? fit - room.carried - 1 : 1, 1, 64);
  return room;
}

// The K values and the K x P Jacobian (without the internal constant entry) for the user's P values.
Status density_jacobian_into(const DensityCompiled& program, std::span<const double> values, double* value_out,
                             double* jacobian_out, unsigned threads, DifferentiationRoom room, Cancellation* cancel) {
  const std::vector<double> internal = internal_parameters(values);
  TELM_ASSIGN_OR_RETURN(const DensityJacobian result,
                        density_jacobian(program.source->lowered().program, internal, threads, room.checkpoints,
                                         room.carried, cancel));
  // p is the user's count, which may exceed the circuit's n_params; the extra columns are still
  // filled.
  const std::uint64_t p = values.size();
  for (std::size_t row = 0; row < result.values.size(); ++row) {
    value_out[row] = result.values[row];
    // Each internal row has p+1 columns. Column 0 (the internal constant entry) is skipped, so
    // user row `row` gets columns 1..p.
    std::copy_n(result.jacobian.data() + row * (p + 1) + 1, p, jacobian_out + row * p);
  }
  return {};
}

}  // namespace

// The measuring program is fetched and the memory check made before the lock is taken and before
// any doubling is done.
SessionResult<std::shared_ptr<const DensityCompiled>> CircuitSession::density_program() {
  TELM_ASSIGN_OR_RETURN(std::shared_ptr<const CompiledCircuit> source, program_for(true));
  // One matrix that cannot be held is refused before its program of 2n qubits is made: past 31
  // qubits that program could not even number its amplitudes.
  TELM_TRY(check_density_fits(n_qubits_, 1));
  std::lock_guard lock(mutex_);
  // Rebuilds when nothing is cached yet or when program_for returned a newer program after a
  // change to the session.
  if (!density_ || density_->source != source) {
    // The doubled state has 2n qubits: the default fusion is the one of that many qubits.
    const BlockingOptions options{.fusion_width = fusion_ == 0 ? default_fusion_width(2 * n_qubits_) : fusion_width_};
    auto compiled = std::make_shared<const DensityCompiled>(std::move(source), options);
    // A failed doubling is not cached, so the next call tries again.
    if (!compiled->doubled) return std::unexpected(SessionError::library(compiled->doubled.error()));
    density_ = std::move(compiled);
  }
  // Returns a copy of the shared pointer, so the caller keeps the program alive even if density_
  // is later replaced.
  return density_;
}

SessionResult<std::vector<std::pair<std::string, double>>> CircuitSession::run_density(
    std::span<const double> parameters, unsigned threads, Cancellation* cancel) {
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const DensityCompiled> program, density_program());
  // The count is checked against the snapshot's n_params, not the session's current count.
  TELM_TRY(check_parameter_count(parameters.size(), program->source->n_params));
  TELM_TRY(check_density_fits(n_qubits_, 1));
  // Left uninitialised because run_from_ground writes the ground state first.
  ComplexBuffer rho = ComplexBuffer::uninitialized(std::uint64_t{1} << (2 * n_qubits_));
  const Result<std::vector<double>> measured = run_from_ground(*program, rho, parameters, threads, cancel, true);
  if (!measured) return std::unexpected(SessionError::library(measured.error()));
  std::vector<std::pair<std::string, double>> out;
  // Values are paired with the snapshot's labels in the same order.
  for (std::size_t i = 0; i < measured->size(); ++i) out.emplace_back(program->source->labels[i], (*measured)[i]);
  return out;
}

SessionResult<AlignedArray<double>> CircuitSession::run_batch_density(ParameterRows parameters, unsigned threads,
                                                                      Cancellation* cancel) {
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const DensityCompiled> program, density_program());
  TELM_TRY(check_parameter_count(parameters.width, program->source->n_params));
  const std::uint64_t n_labels = program->source->labels.size();
  // A density matrix of n qubits is a state of 2n: rows side by side while that state is small.
  const bool row_parallel = 2 * n_qubits_ <= kRowParallelMaxQubits;
  // When row-parallel, up to min(threads, rows) matrices are live at once; otherwise only the
  // shared one.
  TELM_TRY(check_density_fits(n_qubits_, row_parallel ? std::min<std::uint64_t>(threads, parameters.rows) : 1));
  TELM_ASSIGN_OR_RETURN(AlignedArray<double> out,
                        allocate<double>("run_batch_density: a result", {parameters.rows, n_labels}));
  const std::uint64_t entries = std::uint64_t{1} << (2 * n_qubits_);
  // Empty when rows run in parallel; otherwise one buffer is reused by every row in turn.
  ComplexBuffer shared_rho = row_parallel ? ComplexBuffer{} : ComplexBuffer::uninitialized(entries);
  const auto run_row = [&](std::uint64_t row, unsigned row_threads) -> Status {
    // In the parallel case each row call allocates its own matrix and frees it when it returns.
    ComplexBuffer own_rho = row_parallel ? ComplexBuffer::uninitialized(entries) : ComplexBuffer{};
    ComplexBuffer& rho = row_parallel ? own_rho : shared_rho;
    TELM_ASSIGN_OR_RETURN(const std::vector<double> measured,
                          run_from_ground(*program, rho, std::span(parameters.data + row * parameters.width,
                                                                   parameters.width),
                                          row_threads, cancel, true));
    // Row `row` writes only its own n_labels-wide slice, so parallel rows never overlap.
    std::copy(measured.begin(), measured.end(), out.get() + row * n_labels);
    return {};
  };
  const Status status = run_rows(parameters.rows, threads, row_parallel, cancel, run_row);
  if (!status) return std::unexpected(SessionError::library(status.error()));
  return out;
}

SessionResult<AlignedArray<std::complex<double>>> CircuitSession::density_matrix(std::span<const double> parameters,
                                                                                unsigned threads,
                                                                                Cancellation* cancel) {
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const DensityCompiled> program, density_program());
  TELM_TRY(check_parameter_count(parameters.size(), program->source->n_params));
  // Two matrices are live here: rho and the interleaved result, both of 4**n entries.
  TELM_TRY(check_density_fits(n_qubits_, 2));
  const std::uint64_t dim = std::uint64_t{1} << n_qubits_;
  ComplexBuffer rho = ComplexBuffer::uninitialized(dim * dim);
  TELM_ASSIGN_OR_RETURN(AlignedArray<std::complex<double>> out,
                        allocate<std::complex<double>>("density_matrix: a result", {dim, dim}));
  // measure=false: only the final matrix is wanted, not the measured values.
  const Result<std::vector<double>> ran = run_from_ground(*program, rho, parameters, threads, cancel, false);
  if (!ran) return std::unexpected(SessionError::library(ran.error()));
  // Entry (r, c) is amplitude r * 2**n + c: the split halves interleaved row by row.
  const double* re = rho.re();
  const double* im = rho.im();
  // std::complex<double> is laid out as two doubles (real, imaginary), so the result can be filled
  // as pairs.
  double* interleaved = reinterpret_cast<double*>(out.get());
  // Each index r fills one disjoint row of dim entries, so the calls need no locking.
  parallel_for(dim, threads, [&](std::uint64_t r) {
    for (std::uint64_t j = r * dim; j < (r + 1) * dim; ++j) {
      interleaved[2 * j] = re[j];
      interleaved[2 * j + 1] = im[j];
    }
  }, cancel);
  return out;
}

SessionResult<AlignedArray<double>> CircuitSession::probabilities_density(
    std::span<const double> parameters, std::optional<std::vector<std::uint64_t>> targets, unsigned threads,
    Cancellation* cancel) {
  // Without targets this defaults to every qubit 0..n-1 in order; given targets are checked as
  // distinct and in range before anything compiles.
  std::vector<std::uint64_t> qubits(n_qubits_);
  std::iota(qubits.begin(), qubits.end(), std::uint64_t{0});
  if (targets) {
    TELM_TRY(check_distinct_targets("targets", *targets, n_qubits_));
    qubits = std::move(*targets);
  }
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const DensityCompiled> program, density_program());
  TELM_TRY(check_parameter_count(parameters.size(), program->source->n_params));
  TELM_TRY(check_density_fits(n_qubits_, 1));
  ComplexBuffer rho = ComplexBuffer::uninitialized(std::uint64_t{1} << (2 * n_qubits_));
  // For example, targets {2, 0} give 2**2 = 4 probabilities.
  const std::uint64_t size = std::uint64_t{1} << qubits.size();
  TELM_ASSIGN_OR_RETURN(AlignedArray<double> out, allocate<double>("probabilities_density: a result", {size}));
  const Result<std::vector<double>> ran = run_from_ground(*program, rho, parameters, threads, cancel, false);
  if (!ran) return std::unexpected(SessionError::library(ran.error()));
  diagonal_probabilities(rho, n_qubits_, qubits, std::span(out.get(), size));
  return out;
}

SessionResult<ValuesAndDerivatives> CircuitSession::value_and_jacobian_density(std::span<const double> parameters,
                                                                               unsigned threads,
                                                                               Cancellation* cancel) {
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const DensityCompiled> program, density_program());
  TELM_TRY(check_parameter_count(parameters.size(), program->source->n_params));
  // Four matrices of 4**n entries are checked for this single differentiation.
  TELM_TRY(check_density_fits(n_qubits_, 4));
  // p is the number of values given, so the Jacobian has a column for each of them.
  const std::uint64_t k = program->source->labels.size(), p = parameters.size();
  ValuesAndDerivatives out;
  TELM_ASSIGN_OR_RETURN(out.values, allocate<double>("value_and_jacobian_density: values", {k}));
  TELM_ASSIGN_OR_RETURN(out.jacobian, allocate<double>("value_and_jacobian_density: a Jacobian", {k, p}));
  const Status status = density_jacobian_into(*program, parameters, out.values.get(), out.jacobian.get(), threads,
                                              differentiation_room(n_qubits_, k, 1), cancel);
  if (!status) return std::unexpected(SessionError::library(status.error()));
  return out;
}

SessionResult<AlignedArray<double>> CircuitSession::jacobian_batch_density(ParameterRows parameters, unsigned threads,
                                                                           Cancellation* cancel) {
  // The same threshold as run_batch_density, applied to the doubled state of 2n qubits.
  const bool row_parallel = 2 * n_qubits_ <= kRowParallelMaxQubits;
  // For example, threads=8 and rows=3 give 3; a thread count of 0 still counts as 1.
  const std::uint64_t concurrent =
      row_parallel ? std::max<std::uint64_t>(std::min<std::uint64_t>(threads, parameters.rows), 1) : 1;
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const DensityCompiled> program, density_program());
  TELM_TRY(check_parameter_count(parameters.width, program->source->n_params));
  // Four matrices are counted for each differentiation that may run at once.
  TELM_TRY(check_density_fits(n_qubits_, 4 * concurrent));
  const std::uint64_t k = program->source->labels.size(), width = parameters.width;
  TELM_ASSIGN_OR_RETURN(AlignedArray<double> out,
                        allocate<double>("jacobian_batch_density: a result", {parameters.rows, k, width}));
  // The room is computed once and divided by concurrent, so parallel rows share the memory budget.
  const DifferentiationRoom room = differentiation_room(n_qubits_, k, concurrent);
  const auto run_row = [&](std::uint64_t row, unsigned row_threads) -> Status {
    // The row's values are computed but discarded; only the derivatives are returned.
    std::vector<double> measured(k);
    // Row `row` owns a k x width block starting at row*k*width.
    return density_jacobian_into(*program, std::span(parameters.data + row * width, width), measured.data(),
                                 out.get() + row * k * width, row_threads, room, cancel);
  };
  const Status status = run_rows(parameters.rows, threads, row_parallel, cancel, run_row);
  if (!status) return std::unexpected(SessionError::library(status.error()));
  return out;
}

}  // namespace telm
