#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "circuit/blocked_program.hpp"
#include "core/counter_random.hpp"
#include "core/interrupt.hpp"
#include "core/result.hpp"
#include "statevector/complex_buffer.hpp"
#include "trajectories/channel_choice.hpp"

// Quantum trajectories: each a state-vector run of the blocked program that applies one operator
// of every channel, drawn from its own counter stream, so trajectory i is the same for any count
// of trajectories and any thread count.
namespace telm {

// What every trajectory of one call shares, made once: the gates bound to the parameters and
// each channel's plan (indexed as program.channels).
struct TrajectoryProgram {
  TrajectoryProgram(const BlockedProgram& blocked, std::span<const double> parameters);

  const BlockedProgram& blocked;
  BoundGates bound;
  std::vector<ChannelPlan> channels;
};

// Trajectory `index` of `seed` on `state` (any contents: it starts from |0...0>): the stages in
// order, one draw of the stream per channel; appends the measurements' values to `values`. The
// stream is left after its last channel's draw.
[[nodiscard]] Status run_one_trajectory(const TrajectoryProgram& program, ComplexBuffer& state, CounterStream& stream,
                                        Cancellation* cancel, std::vector<double>& values);

// The basis state (qubit 0 most significant) drawn from the state's probabilities by u in [0, 1).
[[nodiscard]] std::uint64_t draw_basis_state(const ComplexBuffer& state, double u);

// Trajectories 0 .. count - 1 of `seed`, one per thread on up to `threads` threads (each with a
// state of its own), their values written to out (count x measurements, row after row). The
// parameters hold at least n_params values. A requested `cancel` ends the call with Interrupted;
// a failure of the program is reported as the run of the first failing trajectory reports it.
[[nodiscard]] Status run_trajectories(const BlockedProgram& blocked, std::span<const double> parameters,
                                      std::uint64_t count, std::uint64_t seed, unsigned threads, Cancellation* cancel,
                                      std::span<double> out);

// One trajectory per shot, each ending with a basis state drawn from its final state by the next
// draw of its own stream: out[s] for shot s.
[[nodiscard]] Status sample_trajectories(const BlockedProgram& blocked, std::span<const double> parameters,
                                         std::uint64_t shots, std::uint64_t seed, unsigned threads,
                                         Cancellation* cancel, std::span<std::uint64_t> out);

}  // namespace telm
