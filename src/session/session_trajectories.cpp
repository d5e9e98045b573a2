/*
 * Runs circuits as sampled trajectories: one result row per trajectory, per-row means of
 * trajectories over a batch, and one sampled outcome per shot. Each run takes its compiled
 * program, checks the parameter count, and checks memory for one state per thread that has work.
 * It then allocates its result and rearranges the program with arrange_for_trajectories at the
 * session's fusion width. The arranged program, the internal parameter vector and the seed then go
 * to the trajectory runner, which writes straight into the result.
 */
#include <algorithm>
#include <string>

#include "session/session_checks.hpp"
#include "session/compiled_circuit.hpp"
#include "session/session.hpp"
#include "trajectories/channel_gathering.hpp"
#include "trajectories/trajectory_run.hpp"

// The session's runs of sampled trajectories: each checks its arguments and the memory of one
// state per thread before allocating, then runs the compiled program it took at its start.
namespace telm {
namespace {

SessionStatus check_count(const char* argument, std::uint64_t count) {
  // A zero count is refused as a value of the named argument.
  if (count == 0) return refuse(argument, "0 is not a positive count");
  return {};
}

// The states the runs hold at once: one per thread that has a trajectory to run.
SessionStatus check_states_fit(std::uint64_t n_qubits, unsigned threads, std::uint64_t trajectories) {
  // 16 threads and 4 trajectories hold 4 states, checked as 8 doubles per amplitude; 0 threads
  // still count one state.
  const std::uint64_t states = std::max<std::uint64_t>(std::min<std::uint64_t>(threads, trajectories), 1);
  return check_memory(state_memory_refusal(n_qubits, 2 * states));
}

// The compiled program arranged for trajectories (its damping-like channels gathered).
SessionResult<BlockedProgram> trajectory_program(const CompiledCircuit& compiled, unsigned fusion_width) {
  Result<BlockedProgram> arranged =
      arrange_for_trajectories(compiled.lowered().program, BlockingOptions{.fusion_width = fusion_width});
  if (!arranged) return std::unexpected(SessionError::library(arranged.error()));
  return std::move(*arranged);
}

}  // namespace

SessionResult<AlignedArray<double>> CircuitSession::run_trajectories(std::span<const double> parameters,
                                                                     std::uint64_t trajectories, std::uint64_t seed,
                                                                     unsigned threads, Cancellation* cancel) {
  // The count is checked before the program is taken, so a zero count is refused first.
  TELM_TRY(check_count("trajectories", trajectories));
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const CompiledCircuit> program, program_for(true));
  TELM_TRY(check_parameter_count(parameters.size(), program->n_params));
  TELM_TRY(check_states_fit(n_qubits_, threads, trajectories));
  const std::uint64_t n_labels = program->labels.size();
  // Row t holds trajectory t's value for each label.
  TELM_ASSIGN_OR_RETURN(AlignedArray<double> out,
                        allocate<double>("run_trajectories: a result", {trajectories, n_labels}));
  TELM_ASSIGN_OR_RETURN(const BlockedProgram arranged, trajectory_program(*program, fusion_width_));
  const Status ran = telm::run_trajectories(arranged, internal_parameters(parameters), trajectories, seed,
                                            threads, cancel, std::span(out.get(), trajectories * n_labels));
  if (!ran) return std::unexpected(SessionError::library(ran.error()));
  return out;
}

SessionResult<AlignedArray<double>> CircuitSession::run_batch_trajectories(ParameterRows parameters,
                                                                           std::uint64_t trajectories,
                                                                           std::uint64_t seed, unsigned threads,
                                                                           Cancellation* cancel) {
  TELM_TRY(check_count("trajectories", trajectories));
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const CompiledCircuit> program, program_for(true));
  TELM_TRY(check_parameter_count(parameters.width, program->n_params));
  TELM_TRY(check_states_fit(n_qubits_, threads, trajectories));
  const std::uint64_t n_labels = program->labels.size();
  TELM_ASSIGN_OR_RETURN(AlignedArray<double> out,
                        allocate<double>("run_batch_trajectories: a result", {parameters.rows, n_labels}));
  // One scratch buffer of trajectories x n_labels, reused for every row.
  TELM_ASSIGN_OR_RETURN(AlignedArray<double> rows,
                        allocate<double>("run_batch_trajectories: a row's trajectories", {trajectories, n_labels}));
  TELM_ASSIGN_OR_RETURN(const BlockedProgram arranged, trajectory_program(*program, fusion_width_));
  // Rows one after another, the threads over each row's trajectories; the mean sums in
  // trajectory order, so its bits do not depend on the threads either.
  for (std::uint64_t row = 0; row < parameters.rows; ++row) {
    const std::vector<double> values =
        internal_parameters(std::span(parameters.data + row * parameters.width, parameters.width));
    // Every row is run with the same seed.
    const Status ran = telm::run_trajectories(arranged, values, trajectories, seed, threads, cancel,
                                              std::span(rows.get(), trajectories * n_labels));
    if (!ran) return std::unexpected(SessionError::library(ran.error()));
    for (std::uint64_t k = 0; k < n_labels; ++k) {
      double sum = 0.0;
      for (std::uint64_t t = 0; t < trajectories; ++t) sum += rows.get()[t * n_labels + k];
      // The mean of label k over the row's trajectories: values 1, 0, 1 and 1 give 0.75.
      // check_count keeps the divisor at least 1.
      out.get()[row * n_labels + k] = sum / static_cast<double>(trajectories);
    }
  }
  return out;
}

SessionResult<AlignedArray<std::uint64_t>> CircuitSession::sample_trajectories(std::span<const double> parameters,
                                                                               std::uint64_t shots,
                                                                               std::uint64_t seed, unsigned threads,
                                                                               Cancellation* cancel) {
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const CompiledCircuit> program, program_for(false));
  TELM_TRY(check_parameter_count(parameters.size(), program->n_params));
  TELM_TRY(check_states_fit(n_qubits_, threads, shots));
  TELM_ASSIGN_OR_RETURN(AlignedArray<std::uint64_t> out,
                        allocate<std::uint64_t>("sample_trajectories: a result", {shots}));
  TELM_ASSIGN_OR_RETURN(const BlockedProgram arranged, trajectory_program(*program, fusion_width_));
  const Status ran = telm::sample_trajectories(arranged, internal_parameters(parameters), shots, seed,
                                               threads, cancel, std::span(out.get(), shots));
  if (!ran) return std::unexpected(SessionError::library(ran.error()));
  return out;
}

}  // namespace telm
