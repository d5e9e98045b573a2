/*
 * Tests the optimizer that CircuitBuilder runs when optimizing, by the exact instruction lists it
 * emits. Step values describe builder requests, and built() feeds them to an optimizing builder
 * and compares the describe_all strings with listed expectations. The direct LALROptimizer tests
 * check slot reuse after flushes, pass-through of targetless gates and measurements, and
 * take_output's emptying. The merge-policy test builds each case under both policies and checks
 * which near-zero, cancelled or NaN sums survive.
 */
#include "circuit/optimizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "circuit/builder.hpp"
#include "describe.hpp"
#include "gates/catalogue_gates.hpp"
#include "statevector/observables.hpp"

namespace telm {
namespace {

using testing::describe_all;

// One request to the builder: a gate on targets, or (with a label) a Z or ZZ measurement.
struct Step {
  // Makes a fresh operator on each call, so one Step can be added to several builders. It is null
  // for measurement steps.
  std::function<std::unique_ptr<Operator>()> gate;
  std::vector<std::uint64_t> targets;
  // A non-empty label marks the step as a Z measurement instead of a gate.
  std::string label;
};

template <class Gate>
Step gate(std::vector<std::uint64_t> targets) {
  return Step{[] { return std::make_unique<Gate>(); }, std::move(targets), ""};
}
template <class Rotation>
Step rot(std::uint64_t param, std::vector<std::uint64_t> targets) {
  return Step{[param] { return std::make_unique<Rotation>(param); }, std::move(targets), ""};
}
Step H(std::uint64_t q) { return gate<Hadamard>({q}); }
Step X(std::uint64_t q) { return gate<XGate>({q}); }
Step Y(std::uint64_t q) { return gate<YGate>({q}); }
Step Z(std::uint64_t q) { return gate<ZGate>({q}); }
Step Rx(std::uint64_t p, std::uint64_t q) { return rot<RxGate>(p, {q}); }
Step Ry(std::uint64_t p, std::uint64_t q) { return rot<RyGate>(p, {q}); }
Step Rz(std::uint64_t p, std::uint64_t q) { return rot<RzGate>(p, {q}); }
Step CNOT(std::uint64_t c, std::uint64_t t) { return gate<Cnot>({c, t}); }
Step CZ(std::uint64_t a, std::uint64_t b) { return gate<CzGate>({a, b}); }
Step SWAP(std::uint64_t a, std::uint64_t b) { return gate<SwapGate>({a, b}); }
Step RZZ(std::uint64_t p, std::uint64_t a, std::uint64_t b) { return rot<RzzGate>(p, {a, b}); }
// A null gate with a label sends add() down the measurement path.
Step measure(std::string label, std::uint64_t q) { return Step{nullptr, {q}, std::move(label)}; }

Status add(CircuitBuilder& builder, const Step& step) {
  if (step.label.empty()) return builder.apply_operator(step.gate(), step.targets);
  // Every labelled step measures PauliZ on its targets.
  return builder.measure_expectation(step.label, std::make_unique<PauliZ>(), step.targets);
}

// A rotation about `row`'s axis by coefficient * p[param], as the package builds its rotations.
Step weighted(const gates::GateRow& row, std::uint64_t param, double coefficient, std::uint64_t q) {
  // Captures `row` by reference, so the row must outlive every call of the factory.
  return Step{[&row, param, coefficient]() -> std::unique_ptr<Operator> {
                const std::vector<AngleTerm> angle{{param, coefficient}};
                // The rotation's single angle is coefficient · p[param], given as a one-term span.
                return std::make_unique<CatalogueGate>(row, std::span(&angle, 1));
              },
              {q},
              ""};
}

std::vector<std::string> built(std::uint64_t n_qubits, const std::vector<Step>& steps,
                               AngleMerge merge = AngleMerge::kDropNegligible) {
  // Optimization is on. The merge policy defaults to dropping negligible sums, as in the builder's
  // default.
  CircuitBuilder builder(SystemDescription::from_qubits(n_qubits).value(), true, merge);
  for (const Step& step : steps) EXPECT_TRUE(add(builder, step));
  const Circuit circuit = std::move(builder).build();
  return describe_all(circuit.instructions());
}

struct OptimizerCase {
  const char* what;
  std::uint64_t n_qubits;
  std::vector<Step> steps;
  std::vector<std::string> expected;
};

TEST(LALROptimizer, EmitsExactlyTheListedInstructions) {
  using V = std::vector<std::string>;
  // Expected strings list an affine rotation's terms as param:coefficient; for example, Rx(0),
  // Rx(1), Rx(0) sum to 2·p0 + 1·p1, shown as "Aff(X; 0:2, 1:1)".
  const std::vector<OptimizerCase> cases = {
      {"equal Hadamards cancel", 4, {H(0), H(0)}, V{}},
      {"different fixed gates stay", 4, {X(0), Y(0)}, V{"X [0]", "Y [0]"}},
      {"a cancelled pair leaves the wire empty", 4, {H(0), H(0), X(0)}, V{"X [0]"}},
      {"rotations about one axis add", 4, {Rx(0, 0), Rx(1, 0), Rx(0, 0)}, V{"Aff(X; 0:2, 1:1) [0]"}},
      {"a lone rotation still leaves as an affine rotation", 4, {Rx(0, 0)}, V{"Aff(X; 0:1) [0]"}},
      {"rotations about different axes stay apart", 4, {Rx(0, 0), Rz(0, 0), Rx(1, 0)},
       V{"Aff(X; 0:1) [0]", "Aff(Z; 0:1) [0]", "Aff(X; 1:1) [0]"}},
      {"CNOT pair cancels around transparent rotations", 4, {CNOT(0, 1), Rz(0, 0), Rx(1, 1), CNOT(0, 1)},
       V{"Aff(Z; 0:1) [0]", "Aff(X; 1:1) [1]"}},
      {"transparent rotations merge inside the pair and after it", 4,
       {CNOT(0, 1), Rz(0, 0), Rz(1, 0), Rx(2, 1), Rx(2, 1), CNOT(0, 1), Rz(0, 0)},
       V{"Aff(Z; 0:2, 1:1) [0]", "Aff(X; 2:2) [1]"}},
      {"equal CNOTs cancel", 4, {CNOT(0, 1), CNOT(0, 1)}, V{}},
      {"three equal CNOTs leave one", 4, {CNOT(0, 1), CNOT(0, 1), CNOT(0, 1)}, V{"CNOT [0, 1]"}},
      {"swapped CNOTs stay", 4, {CNOT(0, 1), CNOT(1, 0)}, V{"CNOT [0, 1]", "CNOT [1, 0]"}},
      {"swapped CNOT flushes the pair with its rotation first", 4, {CNOT(0, 1), Rz(0, 0), CNOT(1, 0)},
       V{"CNOT [0, 1]", "Aff(Z; 0:1) [0]", "CNOT [1, 0]"}},
      {"a measurement flushes the pair", 4, {CNOT(0, 1), Rz(0, 0), measure("m", 0)},
       V{"CNOT [0, 1]", "Aff(Z; 0:1) [0]", "M(m) [0]"}},
      {"a re-entered rotation no longer merges", 4, {CNOT(0, 1), Ry(0, 0), Ry(1, 0)},
       V{"CNOT [0, 1]", "Aff(Y; 0:1) [0]", "Aff(Y; 1:1) [0]"}},
      {"Z on the target is not transparent", 4, {CNOT(0, 1), Rz(0, 1), Rz(1, 1)},
       V{"CNOT [0, 1]", "Aff(Z; 0:1) [1]", "Aff(Z; 1:1) [1]"}},
      {"a fixed Z is not transparent", 4, {CNOT(0, 1), Z(0), CNOT(0, 1)}, V{"CNOT [0, 1]", "Z [0]", "CNOT [0, 1]"}},
      {"a flushed pair emits control then target rotations", 4, {CNOT(0, 1), Rx(1, 1), Rz(0, 0), X(1)},
       V{"CNOT [0, 1]", "Aff(Z; 0:1) [0]", "Aff(X; 1:1) [1]", "X [1]"}},
      {"pending gates go out when a CNOT arrives", 4, {Rz(0, 0), CNOT(0, 1), CNOT(0, 1)}, V{"Aff(Z; 0:1) [0]"}},
      {"control wire is emptied before the target wire", 4, {H(1), X(0), CNOT(0, 1)},
       V{"X [0]", "H [1]", "CNOT [0, 1]"}},
      {"pairs are flushed control wire first", 4, {CNOT(0, 1), CNOT(2, 3), CNOT(1, 2)},
       V{"CNOT [0, 1]", "CNOT [2, 3]", "CNOT [1, 2]"}},
      {"other two-qubit gates flush their targets in target order", 4, {X(0), H(1), CZ(1, 0)},
       V{"H [1]", "X [0]", "CZ [1, 0]"}},
      {"SWAP flushes a pending gate and a pair", 4, {CNOT(0, 1), Rz(0, 0), H(2), SWAP(2, 0)},
       V{"H [2]", "CNOT [0, 1]", "Aff(Z; 0:1) [0]", "SWAP [2, 0]"}},
      {"RZZ passes unchanged", 4, {Rx(0, 0), RZZ(1, 0, 1), Rx(2, 1)},
       V{"Aff(X; 0:1) [0]", "RZZ(p1) [0, 1]", "Aff(X; 2:1) [1]"}},
      {"a measurement flushes every wire in ascending order", 4, {Rz(0, 1), H(0), measure("m", 2)},
       V{"H [0]", "Aff(Z; 0:1) [1]", "M(m) [2]"}},
      {"no merging across a measurement", 4, {Rz(0, 0), measure("m", 0), Rz(1, 0)},
       V{"Aff(Z; 0:1) [0]", "M(m) [0]", "Aff(Z; 1:1) [0]"}},
      {"build flushes wire 0 with its pair first", 3, {CNOT(0, 1), X(2)}, V{"CNOT [0, 1]", "X [2]"}},
      {"build flushes in wire order, not arrival order", 3, {X(2), CNOT(0, 1)}, V{"CNOT [0, 1]", "X [2]"}},
      {"a CNOT on one wire never cancels", 4, {CNOT(0, 0), CNOT(0, 0)}, V{"CNOT [0, 0]", "CNOT [0, 0]"}},
      {"a CNOT on one wire takes X rotations as its target", 4, {CNOT(0, 0), Rx(0, 0), Rz(1, 0)},
       V{"CNOT [0, 0]", "Aff(X; 0:1) [0]", "Aff(Z; 1:1) [0]"}},
  };
  for (const OptimizerCase& c : cases) {
    EXPECT_EQ(built(c.n_qubits, c.steps), c.expected) << c.what;
  }
}

TEST(LALROptimizer, ReusesFreedPairSlots) {
  // The optimizer is used directly on four wires, with no builder around it.
  LALROptimizer optimizer(4);
  const auto cnot = [&](std::uint64_t c, std::uint64_t t) {
    optimizer.add_gate(CircuitInstruction::apply(std::make_unique<Cnot>(), {c, t}));
  };
  cnot(0, 1);
  cnot(2, 3);
  // Each of the two held CNOT pairs occupies its own slot.
  EXPECT_EQ(optimizer.pair_slot_count(), 2u);
  for (int round = 0; round < 10; ++round) {
    cnot(1, 2);  // flushes both held pairs
    cnot(0, 1);
    cnot(2, 3);
  }
  // Ten rounds of flushing and re-holding pairs leave the slot count at two, so freed slots are
  // reused rather than new ones added.
  EXPECT_EQ(optimizer.pair_slot_count(), 2u);
  EXPECT_FALSE(optimizer.holds_nothing());
  optimizer.flush_all();
  EXPECT_TRUE(optimizer.holds_nothing());
  // 32 = 2 initial CNOTs + 10 rounds × 3; no two equal CNOTs meet, so none cancel.
  EXPECT_EQ(optimizer.take_output().size(), 32u);
  // take_output hands over everything emitted so far, leaving nothing for a second call.
  EXPECT_TRUE(optimizer.take_output().empty());
}

TEST(LALROptimizer, MeasurementsAndTargetlessGatesPassedDirectly) {
  LALROptimizer optimizer(2);
  optimizer.add_gate(CircuitInstruction::apply(std::make_unique<RzGate>(0), {1}));
  // A gate with no targets is emitted at once, ahead of the Rz still held on wire 1.
  optimizer.add_gate(CircuitInstruction::apply(std::make_unique<AffineRotationGate>(kAxisX, std::span<const AngleTerm>{}), {}));
  EXPECT_EQ(describe_all(optimizer.take_output()), std::vector<std::string>{"Aff(X;) []"});
  optimizer.add_gate(CircuitInstruction::apply(std::make_unique<Hadamard>(), {0}));
  optimizer.add_gate(CircuitInstruction::measure("z", std::make_unique<PauliZ>(), {0}));
  // The measurement flushes held wires in ascending order (H on 0, then the held Rz as an affine
  // rotation) before the measurement itself.
  EXPECT_EQ(describe_all(optimizer.take_output()), (std::vector<std::string>{"H [0]", "Aff(Z; 0:1) [1]", "M(z) [0]"}));
  EXPECT_TRUE(optimizer.holds_nothing());
}

// What each merge policy keeps of rotations whose coefficients sum to nearly or exactly zero, or
// to NaN: the default drops sums up to 1e-12 and NaN, the exact policy only an exact zero.
TEST(LALROptimizer, MergePolicyDecidesWhichSummedCoefficientsAreDropped) {
  using V = std::vector<std::string>;
  using testing::number;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double near_one = -(1.0 - 1e-13);
  // `tiny` is the printed form of 1 + near_one, about 1e-13 and under the 1e-12 drop threshold.
  const std::string tiny = number(1.0 + near_one);
  // `volatile` forces the sum to happen at run time, so the printed NaN, including its sign, is
  // the one the optimizer's own addition produces.
  volatile double minus_inf = -inf;  // summed at run time, as the optimizer sums (the NaN's sign)
  const std::string inf_sum = number(minus_inf + inf);
  struct Case {
    const char* what;
    std::vector<Step> steps;
    V negligible_dropped;
    V exact;
  };
  const std::vector<Case> cases = {
      {"an exact zero sum goes under both", {weighted(gates::gate_named("rx"), 0, 1.0, 0), weighted(gates::gate_named("rx"), 0, -1.0, 0)}, V{}, V{}},
      {"a sum of 1e-13", {weighted(gates::gate_named("rx"), 0, 1.0, 0), weighted(gates::gate_named("rx"), 0, near_one, 0)}, V{}, V{"Aff(X; 0:" + tiny + ") [0]"}},
      {"a NaN coefficient", {weighted(gates::gate_named("rx"), 0, nan, 0), weighted(gates::gate_named("rx"), 0, 0.3, 0)}, V{}, V{"Aff(X; 0:nan) [0]"}},
      {"infinities of opposite sign", {weighted(gates::gate_named("ry"), 1, inf, 0), weighted(gates::gate_named("ry"), 1, -inf, 0)}, V{}, V{"Aff(Y; 1:" + inf_sum + ") [0]"}},
      {"a tiny term beside a cancelled one",
       {weighted(gates::gate_named("rz"), 0, 1.0, 0), weighted(gates::gate_named("rz"), 1, 5e-13, 0), weighted(gates::gate_named("rz"), 0, -1.0, 0)},
       V{},
       V{"Aff(Z; 1:" + number(5e-13) + ") [0]"}},
      {"a tiny term beside a kept one",
       {weighted(gates::gate_named("rz"), 0, 2.0, 1), weighted(gates::gate_named("rz"), 1, 5e-13, 1)},
       V{"Aff(Z; 0:2) [1]"},
       V{"Aff(Z; 0:2, 1:" + number(5e-13) + ") [1]"}},
      {"transparent rotations inside a cancelled CNOT pair",
       {CNOT(0, 1), weighted(gates::gate_named("rz"), 0, 1.0, 0), weighted(gates::gate_named("rz"), 0, near_one, 0), CNOT(0, 1)},
       V{},
       V{"Aff(Z; 0:" + tiny + ") [0]"}},
  };
  // Each case's steps build three times, which is safe because each Step makes a fresh gate per
  // call.
  for (const Case& c : cases) {
    EXPECT_EQ(built(2, c.steps, AngleMerge::kDropNegligible), c.negligible_dropped) << c.what;
    // The default policy must give exactly the kDropNegligible result.
    EXPECT_EQ(built(2, c.steps), c.negligible_dropped) << c.what << " (default policy)";
    // The exact policy keeps every sum except an exact zero, including NaN and 1e-13 results.
    EXPECT_EQ(built(2, c.steps, AngleMerge::kExact), c.exact) << c.what;
  }
}

}  // namespace
}  // namespace telm
