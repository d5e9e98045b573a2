/*
 * Checks the single-qubit gate records used when merging. classify turns an instruction into a
 * record: a fixed X, Y, Z or H, a rotation with a linear angle, or an opaque wrapper around the
 * instruction. merge combines an earlier and a later record into a cancellation, one merged
 * record, or the pair left unchanged. into_instruction turns a record back into an instruction on
 * a chosen qubit. Every expectation compares a short text form built by show, so a failure prints
 * the record that was actually produced.
 */
#include "circuit/single_gate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "describe.hpp"
#include "gates/catalogue_gates.hpp"
#include "statevector/observables.hpp"

namespace telm {
namespace {

using testing::describe;

// Builds a rotation record directly from an axis and its angle terms, without going through
// classify.
SingleGate rotation(std::uint8_t axis, std::vector<AngleTerm> terms) {
  return SingleGate(SingleGate::Rotation{LinearAngle{std::move(terms)}, axis});
}

// An affine rotation wrapped as opaque, on qubit 0 with one term of parameter 0 and coefficient 1,
// so that merges can be tried against a record that classify never takes apart.
SingleGate opaque_affine() {
  const AngleTerm term{0, 1.0};
  return SingleGate(SingleGate::Opaque{CircuitInstruction::apply(
      std::make_unique<AffineRotationGate>(kAxisX, std::span(&term, 1)), {0})});
}

// A record as text: "X", "Rot(Y; 0:1)", "Opaque(Aff(X; 0:1) [0])".
std::string show(const SingleGate& g) {
  // The fixed kinds are tried first; anything that is neither fixed nor a rotation is assumed to
  // be opaque, and std::get throws if it is not.
  if (g.is<SingleGate::X>()) return "X";
  if (g.is<SingleGate::Y>()) return "Y";
  if (g.is<SingleGate::Z>()) return "Z";
  if (g.is<SingleGate::H>()) return "H";
  // Terms print as index:coefficient in stored order, so the text also shows the order that merge
  // leaves them in.
  if (const SingleGate::Rotation* r = g.rotation()) {
    std::string text = "Rot(" + testing::axis_name(r->axis) + ";";
    for (std::size_t i = 0; i < r->angle.terms.size(); ++i) {
      text += (i == 0 ? " " : ", ") + std::to_string(r->angle.terms[i].param_index) + ":" +
              testing::number(r->angle.terms[i].coefficient);
    }
    return text + ")";
  }
  return "Opaque(" + describe(std::get<SingleGate::Opaque>(g.value()).instruction) + ")";
}

// One word per outcome; an unmerged pair prints earlier first, which shows that merge kept the
// order.
std::string show(const MergeOutcome& outcome) {
  if (std::holds_alternative<MergeOutcome::Cancelled>(outcome.value)) return "Cancelled";
  if (const auto* m = std::get_if<MergeOutcome::Merged>(&outcome.value)) return "Merged " + show(m->gate);
  const auto& u = std::get<MergeOutcome::Unmerged>(outcome.value);
  return "Unmerged " + show(u.earlier) + ", " + show(u.later);
}

// The records are kept as factories rather than as values, so each case builds fresh records at
// the moment it calls merge.
TEST(SingleGateMerge, Outcomes) {
  struct Case {
    const char* what;
    std::function<SingleGate()> earlier, later;
    std::string outcome;
  };
  // Turns a kind tag into a factory for a fixed record of that kind.
  const auto fixed = [](auto kind) { return [kind] { return SingleGate(kind); }; };
  // The axis and terms are captured by copy, so the factory still holds them after the table is
  // built.
  const auto rot = [](std::uint8_t axis, std::vector<AngleTerm> terms) {
    return [=] { return rotation(axis, terms); };
  };
  // The NaN case shows that a term whose sum is not a number is dropped, while the other terms are
  // kept.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Worked sums: 3 and 1 come back sorted as 1:1, 3:1; index 2 gives 1 + 1 = 2; 1 -
  // 0.9999999999995 = 5e-13 is under 1e-12 and cancels. A fixed record and a rotation on the same
  // axis are never merged.
  const std::vector<Case> cases = {
      {"X X", fixed(SingleGate::X{}), fixed(SingleGate::X{}), "Cancelled"},
      {"Y Y", fixed(SingleGate::Y{}), fixed(SingleGate::Y{}), "Cancelled"},
      {"Z Z", fixed(SingleGate::Z{}), fixed(SingleGate::Z{}), "Cancelled"},
      {"H H", fixed(SingleGate::H{}), fixed(SingleGate::H{}), "Cancelled"},
      {"X Y keeps order", fixed(SingleGate::X{}), fixed(SingleGate::Y{}), "Unmerged X, Y"},
      {"H Z", fixed(SingleGate::H{}), fixed(SingleGate::Z{}), "Unmerged H, Z"},
      {"Z then Z rotation", fixed(SingleGate::Z{}), rot(kAxisZ, {{0, 1.0}}), "Unmerged Z, Rot(Z; 0:1)"},
      {"X rotation then X", rot(kAxisX, {{0, 1.0}}), fixed(SingleGate::X{}), "Unmerged Rot(X; 0:1), X"},
      {"terms sorted by index", rot(kAxisX, {{3, 1.0}}), rot(kAxisX, {{1, 1.0}}), "Merged Rot(X; 1:1, 3:1)"},
      {"same index adds", rot(kAxisZ, {{2, 1.0}, {0, 0.5}}), rot(kAxisZ, {{2, 1.0}}), "Merged Rot(Z; 0:0.5, 2:2)"},
      {"exact cancellation", rot(kAxisY, {{0, 1.0}}), rot(kAxisY, {{0, -1.0}}), "Cancelled"},
      {"sum within 1e-12 cancels", rot(kAxisY, {{0, 1.0}}), rot(kAxisY, {{0, -0.9999999999995}}), "Cancelled"},
      {"a small term dropped, others kept", rot(kAxisY, {{0, 1.0}, {4, 3.0}}), rot(kAxisY, {{0, -1.0}}),
       "Merged Rot(Y; 4:3)"},
      {"NaN sum dropped", rot(kAxisX, {{0, nan}}), rot(kAxisX, {{1, 1.0}}), "Merged Rot(X; 1:1)"},
      {"different axes", rot(kAxisX, {{0, 1.0}}), rot(kAxisZ, {{0, 1.0}}), "Unmerged Rot(X; 0:1), Rot(Z; 0:1)"},
      {"opaque first", opaque_affine, rot(kAxisX, {{0, 1.0}}), "Unmerged Opaque(Aff(X; 0:1) [0]), Rot(X; 0:1)"},
      {"opaque second", rot(kAxisX, {{0, 1.0}}), opaque_affine, "Unmerged Rot(X; 0:1), Opaque(Aff(X; 0:1) [0])"},
      {"opaque after X", fixed(SingleGate::X{}), opaque_affine, "Unmerged X, Opaque(Aff(X; 0:1) [0])"},
  };
  // The case name is printed on failure, because several cases give similar outcome strings.
  for (const Case& c : cases) {
    EXPECT_EQ(show(SingleGate::merge(c.earlier(), c.later())), c.outcome) << c.what;
  }
}

// 1 - 0.999999 = 1e-6 is far above the 1e-12 cut, so the residue must survive as a term.
TEST(SingleGateMerge, NearCancellationKeepsTheResidue) {
  const MergeOutcome outcome = SingleGate::merge(rotation(kAxisY, {{0, 1.0}}), rotation(kAxisY, {{0, -0.999999}}));
  const auto* merged = std::get_if<MergeOutcome::Merged>(&outcome.value);
  ASSERT_NE(merged, nullptr);
  const SingleGate::Rotation* r = merged->gate.rotation();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->angle.terms.size(), 1u);
  EXPECT_EQ(r->angle.terms[0].param_index, 0u);
  // The tolerance allows for the rounding error of the subtraction in double, which does not give
  // exactly 1e-6.
  EXPECT_NEAR(r->angle.terms[0].coefficient, 1e-6, 1e-15);
  EXPECT_EQ(r->axis, kAxisY);
}

// Each instruction is placed on qubit 3, so an opaque record shows that it kept its own targets.
TEST(SingleGateClassify, RecognisesExactlyTheSevenGateClasses) {
  const auto classify = [](std::unique_ptr<Operator> op) {
    return show(SingleGate::classify(CircuitInstruction::apply(std::move(op), {3})));
  };
  EXPECT_EQ(classify(std::make_unique<XGate>()), "X");
  EXPECT_EQ(classify(std::make_unique<YGate>()), "Y");
  EXPECT_EQ(classify(std::make_unique<ZGate>()), "Z");
  EXPECT_EQ(classify(std::make_unique<Hadamard>()), "H");
  // Each of the three named rotations becomes a single term with coefficient 1 on its own
  // parameter index.
  EXPECT_EQ(classify(std::make_unique<RxGate>(4)), "Rot(X; 4:1)");
  EXPECT_EQ(classify(std::make_unique<RyGate>(0)), "Rot(Y; 0:1)");
  EXPECT_EQ(classify(std::make_unique<RzGate>(9)), "Rot(Z; 9:1)");
  // An affine rotation is never taken apart again; other classes are carried unchanged.
  const AngleTerm term{2, 0.5};
  EXPECT_EQ(classify(std::make_unique<AffineRotationGate>(kAxisZ, std::span(&term, 1))), "Opaque(Aff(Z; 2:0.5) [3])");
  // A two-qubit gate given only one target is still wrapped as is; classify does not check the
  // count of targets.
  EXPECT_EQ(classify(std::make_unique<RzzGate>(1)), "Opaque(RZZ(p1) [3])");
  EXPECT_EQ(show(SingleGate::classify(CircuitInstruction::measure("m", std::make_unique<PauliZ>(), {1}))),
            "Opaque(M(m) [1])");
}

// Fixed records come back as their gates, and rotations come back as affine rotations on the given
// qubit.
TEST(SingleGateIntoInstruction, RebuildsTheGateOnTheGivenQubit) {
  const auto rebuilt = [](SingleGate g, std::uint64_t q) {
    std::optional<CircuitInstruction> instruction = SingleGate::into_instruction(std::move(g), q);
    return instruction ? describe(*instruction) : std::string("nothing");
  };
  EXPECT_EQ(rebuilt(SingleGate(SingleGate::X{}), 1), "X [1]");
  EXPECT_EQ(rebuilt(SingleGate(SingleGate::Y{}), 0), "Y [0]");
  EXPECT_EQ(rebuilt(SingleGate(SingleGate::Z{}), 2), "Z [2]");
  EXPECT_EQ(rebuilt(SingleGate(SingleGate::H{}), 5), "H [5]");
  EXPECT_EQ(rebuilt(rotation(kAxisX, {{2, 1.0}}), 4), "Aff(X; 2:1) [4]");
  EXPECT_EQ(rebuilt(rotation(kAxisZ, {{0, 2.0}, {1, -1.5}}), 0), "Aff(Z; 0:2, 1:-1.5) [0]");
  // An empty rotation has no terms and gives no instruction at all.
  EXPECT_EQ(rebuilt(rotation(kAxisY, {}), 0), "nothing");

  // A rebuilt fixed gate takes no parameters, while the affine gate reports exactly the indices
  // from its terms.
  std::optional<CircuitInstruction> fixed = SingleGate::into_instruction(SingleGate(SingleGate::H{}), 0);
  EXPECT_FALSE(fixed->as_apply()->op->param_spec().has_value());
  std::optional<CircuitInstruction> affine = SingleGate::into_instruction(rotation(kAxisY, {{7, 1.0}}), 0);
  EXPECT_EQ(affine->as_apply()->op->param_spec(), ParamSpec(std::vector<std::uint64_t>{7}));

  // An opaque record hands back the very instruction it holds, targets included.
  CircuitInstruction held = CircuitInstruction::apply(std::make_unique<RzzGate>(1), {3, 2});
  const Operator* held_op = held.as_apply()->op.get();
  // The qubit given here is 0, but the held instruction keeps its own targets, 3 and 2.
  std::optional<CircuitInstruction> back =
      SingleGate::into_instruction(SingleGate(SingleGate::Opaque{std::move(held)}), 0);
  // The operator pointer is the same one, so the instruction is moved back out rather than
  // rebuilt.
  EXPECT_EQ(back->as_apply()->op.get(), held_op);
  EXPECT_EQ(describe(*back), "RZZ(p1) [3, 2]");
}

}  // namespace
}  // namespace telm
