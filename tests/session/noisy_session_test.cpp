// A noisy circuit's requests: channels and read-out errors are checked and recorded, and every
// pure-state run refuses the circuit naming its first channel or read-out error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/session.hpp"

namespace telm {
namespace {

std::unique_ptr<CircuitSession> make_session(std::uint64_t n_qubits) {
  auto session = CircuitSession::create(n_qubits, true, 0);
  EXPECT_TRUE(session) << session.error().message;
  return std::move(*session);
}

TEST(NoisySession, ChannelsAreRecordedAndRefusedByPureStateRuns) {
  auto session = make_session(3);
  ASSERT_TRUE(session->add_gate("h", {0}, {}));
  EXPECT_FALSE(session->noisy());
  ASSERT_TRUE(session->add_channel(depolarizing(2, 0.1), {2, 0}));
  ASSERT_TRUE(session->add_measurement("z", {{1.0, "Z", {0}}}));
  EXPECT_TRUE(session->noisy());
  const auto records = session->records();
  ASSERT_EQ(records.size(), 3u);
  const auto* channel = std::get_if<ChannelRecord>(&records[1]);
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->targets, (std::vector<std::uint64_t>{2, 0}));

  const double none[] = {0.0};
  const auto run = session->run(std::span<const double>(none, 0), 1, nullptr);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().kind, SessionError::Kind::Unsupported);
  EXPECT_EQ(run.error().message,
            "the circuit has channel 'depolarizing' on qubits [0, 2]: run it with method='density_matrix' or "
            "method='trajectories' (method='statevector' simulates a pure state)");
  EXPECT_FALSE(session->statevector({}, 1, nullptr).has_value());
  EXPECT_FALSE(session->probabilities({}, std::nullopt, 1, nullptr).has_value());
  EXPECT_FALSE(session->value_and_jacobian({}, 1, nullptr).has_value());
}

TEST(NoisySession, ReadoutErrorsAreCheckedAndRefusedByPureStateRuns) {
  auto session = make_session(2);
  const auto refused = session->add_readout_error(0, 1.5, 0.0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().argument, "p01");
  EXPECT_FALSE(session->add_readout_error(2, 0.0, 0.0).has_value());
  ASSERT_TRUE(session->add_readout_error(1, 0.02, 0.05));
  const auto run = session->statevector({}, 1, nullptr);
  ASSERT_FALSE(run.has_value());
  EXPECT_NE(run.error().message.find("read-out error on qubit 1"), std::string::npos);
}

TEST(NoisySession, RefusedChannelsNameTheirArgumentAndLeaveTheCircuitAsItWas) {
  auto session = make_session(2);
  const struct {
    ChannelResult made;
    std::vector<std::uint64_t> targets;
    std::string argument;
  } cases[] = {
      {bit_flip(2.0), {0}, "p"},
      {bit_flip(0.1), {0, 1}, "targets"},
      {depolarizing(2, 0.1), {1, 1}, "targets"},
      {amplitude_damping(0.1), {5}, "targets"},
  };
  for (const auto& c : cases) {
    const auto added = session->add_channel(c.made, c.targets);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().argument, c.argument);
  }
  EXPECT_TRUE(session->records().empty());
  EXPECT_FALSE(session->noisy());
}

}  // namespace
}  // namespace telm
