// A channel in a circuit: one step of the lowered program with its operators in the order of the
// sorted targets, a barrier for the optimizer, a stage of its own when arranged for cache blocks,
// and refused by a pure-state run.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "circuit/blocked_program.hpp"
#include "circuit/builder.hpp"
#include "gates/catalogue_gates.hpp"
#include "noise/channel.hpp"

namespace telm {
namespace {

TEST(ChannelLowering, AChannelIsAStepWithItsOperatorsInSortedTargetOrder) {
  // One Kraus operator (a unitary) given on targets [1, 0]: caller basis state 1 (target 0 set)
  // goes to 2 with phase i, 2 goes to 1; sorted for targets [0, 1], the two are swapped.
  std::vector<ComplexMatrix> kraus(1, ComplexMatrix::zeros(4));
  kraus[0].data = {{1, 0}, {0, 0}, {0, 0}, {0, 0},  //
                   {0, 0}, {0, 0}, {1, 0}, {0, 0},  //
                   {0, 0}, {0, 1}, {0, 0}, {0, 0},  //
                   {0, 0}, {0, 0}, {0, 0}, {1, 0}};
  const ChannelResult made = kraus_channel(2, kraus);
  ASSERT_TRUE(made.has_value()) << made.error().detail;
  auto channel = std::make_shared<const QuantumChannel>(*made);

  CircuitBuilder builder(*SystemDescription::from_qubits(2), true, AngleMerge::kExact);
  const std::vector<std::uint64_t> q0 = {0}, swapped = {1, 0};
  ASSERT_TRUE(builder.apply_operator(std::make_unique<XGate>(), q0));
  ASSERT_TRUE(builder.apply_operator(std::make_unique<ChannelOperator>(channel), swapped));
  ASSERT_TRUE(builder.apply_operator(std::make_unique<XGate>(), q0));  // not cancelled through the channel
  const Circuit circuit = std::move(builder).build();
  const Program program = lower(circuit);

  ASSERT_EQ(program.steps.size(), 3u);
  const ProgramStep& step = program.steps[1];
  ASSERT_EQ(step.kind, ProgramStep::Kind::Channel);
  ASSERT_EQ(step.n_targets, 2);
  EXPECT_EQ(step.sorted_targets[0], 0u);
  EXPECT_EQ(step.sorted_targets[1], 1u);
  ASSERT_EQ(first_channel(program), &program.channels[step.channel]);
  const ProgramChannel& lowered = program.channels[step.channel];
  ASSERT_EQ(lowered.kraus.size(), 1u);
  EXPECT_EQ(lowered.kraus[0][1 * 4 + 2], (Complex{0, 1}));
  EXPECT_EQ(lowered.kraus[0][2 * 4 + 1], (Complex{1, 0}));
  ASSERT_EQ(lowered.unitaries.size(), 1u);  // a unitary Kraus operator makes a mixture of one
  EXPECT_EQ(lowered.unitaries[0], lowered.kraus[0]);
  EXPECT_EQ(channel_text(program, step), "channel 'kraus' on qubits [0, 1]");

  const Result<BlockedProgram> blocked = arrange_for_blocks(lower(circuit), BlockingOptions{.fusion_width = 2});
  ASSERT_TRUE(blocked.has_value());
  ASSERT_EQ(blocked->stages.size(), 3u);
  EXPECT_EQ(blocked->stages[1].kind, BlockedProgram::Stage::Kind::Channel);
  EXPECT_EQ(blocked->stages[1].index, 1u);

  StateVector state(circuit.system());
  const Result<CircuitResults> pure = run_program(program, state, {});
  ASSERT_FALSE(pure.has_value());
  EXPECT_NE(pure.error().message().find("channel 'kraus' on qubits [0, 1] cannot run on a pure state"),
            std::string::npos);
}

}  // namespace
}  // namespace telm
