#include "trajectories/channel_gathering.hpp"

#include <vector>

#include "trajectories/channel_choice.hpp"

namespace telm {
namespace {

// How many steps a channel looks through for others to gather.
constexpr std::size_t kLookahead = 512;

// The qubits a step acts on as a mask; a measurement, another instruction or a failure all of them.
std::uint64_t step_qubits(const ProgramStep& step) {
  if (step.kind != ProgramStep::Kind::FixedGate && step.kind != ProgramStep::Kind::AngleGate &&
      step.kind != ProgramStep::Kind::Channel) {
    return ~std::uint64_t{0};
  }
  std::uint64_t qubits = 0;
  for (std::uint8_t j = 0; j < step.n_targets; ++j) qubits |= std::uint64_t{1} << step.sorted_targets[j];
  return qubits;
}

}  // namespace

Program gather_channels(const Program& program) {
  const std::size_t n = program.steps.size();
  std::vector<bool> gathers(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    const ProgramStep& step = program.steps[i];
    gathers[i] = step.kind == ProgramStep::Kind::Channel &&
                 plan_channel(program.channels[step.channel], step).diagonal_povm;
  }
  std::vector<std::size_t> order;
  order.reserve(n);
  std::vector<bool> taken(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    if (taken[i]) continue;
    order.push_back(i);
    if (!gathers[i]) continue;
    std::uint64_t members = step_qubits(program.steps[i]);
    std::uint64_t passed = 0;  // the qubits of the steps the gathered channels move ahead of
    for (std::size_t j = i + 1; j < n && j <= i + kLookahead; ++j) {
      if (taken[j]) continue;
      const std::uint64_t qubits = step_qubits(program.steps[j]);
      if (gathers[j] && (qubits & (members | passed)) == 0) {
        taken[j] = true;
        order.push_back(j);
        members |= qubits;
        continue;
      }
      passed |= qubits;
      if (passed == ~std::uint64_t{0}) break;
    }
  }
  Program out = program;
  std::uint64_t needed = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t from = order[k];
    out.steps[k] = program.steps[from];
    // The steps other than channels keep their order, so the prefix a step can read is the one it
    // had; a channel reads nothing and keeps the need of the steps before it.
    if (program.steps[from].kind != ProgramStep::Kind::Channel) needed = program.needed_through[from];
    out.needed_through[k] = needed;
  }
  return out;
}

Result<BlockedProgram> arrange_for_trajectories(const Program& program, const BlockingOptions& options) {
  return arrange_for_blocks(gather_channels(program), options);
}

}  // namespace telm
