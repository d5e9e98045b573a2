#include <algorithm>
#include <string>

#include "session/compiled_circuit.hpp"
#include "session/session.hpp"
#include "trajectories/channel_gathering.hpp"
#include "trajectories/trajectory_run.hpp"

// The session's runs of sampled trajectories: each checks its arguments and the memory of one
// state per thread before allocating, then runs the compiled program it took at its start.
namespace telm {
namespace {

std::unexpected<SessionError> refuse(std::string argument, std::string message) {
  return std::unexpected(SessionError::refused(std::move(argument), std::move(message)));
}

template <class T>
SessionResult<AlignedArray<T>> allocate(const char* what, std::initializer_list<std::uint64_t> shape) {
  std::expected<AlignedArray<T>, std::string> array = allocate_aligned<T>(what, shape);
  if (!array) return std::unexpected(SessionError::memory(std::move(array).error()));
  return std::move(*array);
}

SessionStatus check_parameters(std::uint64_t given, std::uint64_t n_params) {
  if (given < n_params) {
    return refuse("parameters", std::to_string(given) + " value(s) given, the circuit reads " +
                                    std::to_string(n_params) + " (Param(0) to Param(" + std::to_string(n_params - 1) +
                                    "))");
  }
  return {};
}

SessionStatus check_count(const char* argument, std::uint64_t count) {
  if (count == 0) return refuse(argument, "0 is not a positive count");
  return {};
}

// The states the runs hold at once: one per thread that has a trajectory to run.
SessionStatus check_states_fit(std::uint64_t n_qubits, unsigned threads, std::uint64_t trajectories) {
  const std::uint64_t states = std::max<std::uint64_t>(std::min<std::uint64_t>(threads, trajectories), 1);
  if (std::optional<std::string> refusal = state_memory_refusal(n_qubits, 2 * states)) {
    return std::unexpected(SessionError::memory(std::move(*refusal)));
  }
  return {};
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
  TELM_TRY(check_count("trajectories", trajectories));
  TELM_ASSIGN_OR_RETURN(const std::shared_ptr<const CompiledCircuit> program, program_for(true));
  TELM_TRY(check_parameters(parameters.size(), program->n_params));
  TELM_TRY(check_states_fit(n_qubits_, threads, trajectories));
  const std::uint64_t n_labels = program->labels.size();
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
  TELM_TRY(check_parameters(parameters.width, program->n_params));
  TELM_TRY(check_states_fit(n_qubits_, threads, trajectories));
  const std::uint64_t n_labels = program->labels.size();
  TELM_ASSIGN_OR_RETURN(AlignedArray<double> out,
                        allocate<double>("run_batch_trajectories: a result", {parameters.rows, n_labels}));
  TELM_ASSIGN_OR_RETURN(AlignedArray<double> rows,
                        allocate<double>("run_batch_trajectories: a row's trajectories", {trajectories, n_labels}));
  TELM_ASSIGN_OR_RETURN(const BlockedProgram arranged, trajectory_program(*program, fusion_width_));
  // Rows one after another, the threads over each row's trajectories; the mean sums in
  // trajectory order, so its bits do not depend on the threads either.
  for (std::uint64_t row = 0; row < parameters.rows; ++row) {
    const std::vector<double> values =
        internal_parameters(std::span(parameters.data + row * parameters.width, parameters.width));
    const Status ran = telm::run_trajectories(arranged, values, trajectories, seed, threads, cancel,
                                              std::span(rows.get(), trajectories * n_labels));
    if (!ran) return std::unexpected(SessionError::library(ran.error()));
    for (std::uint64_t k = 0; k < n_labels; ++k) {
      double sum = 0.0;
      for (std::uint64_t t = 0; t < trajectories; ++t) sum += rows.get()[t * n_labels + k];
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
  TELM_TRY(check_parameters(parameters.size(), program->n_params));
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
