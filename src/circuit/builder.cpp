/*
 * Builds a Circuit from gate and measurement requests and checks each request against the system
 * before storing anything. On a qubit system gates go through the optimizer, which is drained
 * before each measurement and at build, so every gate it holds lands ahead of what follows it.
 */
#include "circuit/builder.hpp"

#include "core/invariant.hpp"

namespace telm {

CircuitBuilder::CircuitBuilder(const SystemDescription& system) : CircuitBuilder(system, true) {}

CircuitBuilder::CircuitBuilder(const SystemDescription& system, bool optimize, AngleMerge merge) : system_(system) {
  // The optimizer exists only when optimizing is asked for and every subsystem is a qubit;
  // otherwise gates go straight into instructions_.
  if (optimize && system_.all_qubits()) optimizer_.emplace(system_.n_subsystems(), merge);
}

Status CircuitBuilder::check_targets(const Operator& op, std::span<const std::uint64_t> targets) const {
  const std::uint64_t expected = op.n_targets();
  if (targets.size() != expected) {
    return fail(errors::TargetCountMismatch{.expected = expected, .given = targets.size()});
  }
  const std::uint64_t count = system_.n_subsystems();
  for (std::uint64_t target : targets) {
    if (target >= count) return fail(errors::InstructionSubsystemOutOfRange{.subsystem = target, .count = count});
  }
  return {};
}

Status CircuitBuilder::apply_operator(std::unique_ptr<Operator> gate, std::span<const std::uint64_t> targets) {
  // A null gate is refused before any check or change.
  TELM_EXPECT(gate != nullptr, fail(errors::NotImplemented{"circuit gate without an operator"}));
  TELM_TRY(check_targets(*gate, targets));
  CircuitInstruction instruction =
      CircuitInstruction::apply(std::move(gate), std::vector<std::uint64_t>(targets.begin(), targets.end()));
  if (optimizer_) {
    optimizer_->add_gate(std::move(instruction));
  } else {
    instructions_.push_back(std::move(instruction));
  }
  return {};
}

Status CircuitBuilder::measure_expectation(std::string label, std::unique_ptr<Observable> observable,
                                           std::span<const std::uint64_t> targets) {
  TELM_EXPECT(observable != nullptr, fail(errors::NotImplemented{"circuit measurement without an observable"}));
  TELM_TRY(check_targets(*observable, targets));
  if (labels_.contains(label)) return fail(errors::OutputSlotOccupied{.label = std::move(label)});
  // The label is recorded only after both target checks and the duplicate check pass, so a failed
  // request leaves labels_ as it was.
  labels_.insert(label);
  // Draining here places every gate the optimizer still holds before the measurement.
  drain_optimizer();
  instructions_.push_back(CircuitInstruction::measure(std::move(label), std::move(observable),
                                                      std::vector<std::uint64_t>(targets.begin(), targets.end())));
  return {};
}

Circuit CircuitBuilder::build() && {
  drain_optimizer();
  return Circuit(std::move(system_), std::move(instructions_));
}

void CircuitBuilder::drain_optimizer() {
  if (!optimizer_) return;
  optimizer_->flush_all();
  // The optimizer's output is appended in the order it is emitted, after the instructions already
  // placed.
  for (CircuitInstruction& instruction : optimizer_->take_output()) instructions_.push_back(std::move(instruction));
}

}  // namespace telm
