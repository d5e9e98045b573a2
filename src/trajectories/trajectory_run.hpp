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
#include "trajectories/channel_group.hpp"

// Quantum trajectories: each a state-vector run of the blocked program that applies one operator
// of every channel, drawn from its own counter stream, so trajectory i is the same for any count
// of trajectories and any thread count.
namespace telm {

// What every trajectory of one call shares, made once: the gates bound to the parameters, each
// channel's plan (indexed as program.channels) and the order the stages run in.
//
// The order is the program's, except that a channel whose K_i^dagger K_i are diagonal gathers the
// later channels of that kind on other qubits that commute with every stage it passes over (no
// shared qubit, no measurement between), so they are drawn together (channel_group.hpp): the
// optimizer may have moved the next layer's gates between channels that the circuit lists together.
struct TrajectoryProgram {
  TrajectoryProgram(const BlockedProgram& blocked, std::span<const double> parameters);

  // One stage, or (group) the channel stages group_stages[first .. first + count) drawn together.
  struct Item {
    bool group = false;
    std::uint32_t stage = 0;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
  };

  const BlockedProgram& blocked;
  BoundGates bound;
  std::vector<ChannelPlan> channels;
  std::vector<Item> schedule;
  std::vector<std::uint32_t> group_stages;
};

// Trajectory `index` of `seed` on `state` (any contents: it starts from |0...0>): the stages in
// order; channel k (its index in program.channels) reads draws 2k and 2k + 1 of the stream, so a
// channel's draws never depend on how the channels around it were passed. Appends the
// measurements' values to `values` and returns the final state's squared norm (the state is kept
// unnormalised between channels drawn in groups; the values are divided by it).
[[nodiscard]] Result<double> run_one_trajectory(const TrajectoryProgram& program, ComplexBuffer& state,
                                                const CounterStream& stream, Cancellation* cancel,
                                                std::vector<double>& values);

// The draw after every channel's: what a sampled shot's basis state is drawn with.
[[nodiscard]] std::uint64_t final_draw(const BlockedProgram& blocked);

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
