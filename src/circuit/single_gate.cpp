#include "circuit/single_gate.hpp"

#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include "gates/catalogue_gates.hpp"

namespace telm {
namespace {

// A Rotation record for an Rx/Ry/Rz gate. A rotation gate always reads exactly one parameter;
// should one not, it is kept unchanged (Opaque) so that it still reports its own error at run
// time instead of turning into a rotation that runs.
std::optional<SingleGate> rotation_record(const CatalogueGate& gate, std::uint8_t axis) {
  const std::span<const std::uint64_t> indices = gate.param_spec().indices();
  if (indices.size() != 1) return std::nullopt;
  return SingleGate(SingleGate::Rotation{LinearAngle::from_term(indices[0], gate.terms()[0].coefficient), axis});
}

// Gates are known by their catalogue row, whether made as their own class or from the row.
std::optional<SingleGate> known_record(const Operator& op) {
  const gates::GateRow* row = plain_catalogue_row(op);
  if (row == nullptr) return std::nullopt;
  const auto& gate = static_cast<const CatalogueGate&>(op);
  if (row == &gates::gate_named("x")) return SingleGate(SingleGate::X{});
  if (row == &gates::gate_named("y")) return SingleGate(SingleGate::Y{});
  if (row == &gates::gate_named("z")) return SingleGate(SingleGate::Z{});
  if (row == &gates::gate_named("h")) return SingleGate(SingleGate::H{});
  if (row == &gates::gate_named("rx")) return rotation_record(gate, kAxisX);
  if (row == &gates::gate_named("ry")) return rotation_record(gate, kAxisY);
  if (row == &gates::gate_named("rz")) return rotation_record(gate, kAxisZ);
  return std::nullopt;
}

template <class Kind>
bool same_fixed_kind(const SingleGate& earlier, const SingleGate& later) {
  return earlier.is<Kind>() && later.is<Kind>();
}

bool is_fixed(const SingleGate& g) {
  return g.is<SingleGate::X>() || g.is<SingleGate::Y>() || g.is<SingleGate::Z>() || g.is<SingleGate::H>();
}

// Whether a summed coefficient stays in the merged angle.
bool kept(double sum, AngleMerge policy) {
  if (policy == AngleMerge::kExact) return sum != 0.0;
  return std::abs(sum) > kMergeTolerance;
}

// The sum of two angles: coefficients added per parameter index (in the order the terms come),
// indices ascending, and the coefficients `policy` drops left out.
LinearAngle add_angles(const LinearAngle& earlier, const LinearAngle& later, AngleMerge policy) {
  std::map<std::uint64_t, double> sums;
  const auto accumulate = [&](const LinearAngle& angle) {
    for (const AngleTerm& term : angle.terms) {
      double& sum = sums.try_emplace(term.param_index, 0.0).first->second;
      sum = term.coefficient + sum;
    }
  };
  accumulate(earlier);
  accumulate(later);
  LinearAngle merged;
  for (const auto& [index, sum] : sums) {
    if (kept(sum, policy)) merged.terms.push_back({index, sum});
  }
  return merged;
}

}  // namespace

SingleGate SingleGate::classify(CircuitInstruction instruction) {
  if (const ApplyOperator* apply = instruction.as_apply(); apply != nullptr && apply->op != nullptr) {
    if (std::optional<SingleGate> record = known_record(*apply->op)) return std::move(*record);
  }
  return SingleGate(Opaque{std::move(instruction)});
}

MergeOutcome SingleGate::merge(SingleGate earlier, SingleGate later, AngleMerge policy) {
  if (is_fixed(earlier)) {
    // Each of X, Y, Z and H is its own inverse.
    if (same_fixed_kind<X>(earlier, later) || same_fixed_kind<Y>(earlier, later) ||
        same_fixed_kind<Z>(earlier, later) || same_fixed_kind<H>(earlier, later)) {
      return MergeOutcome{MergeOutcome::Cancelled{}};
    }
    return MergeOutcome{MergeOutcome::Unmerged{std::move(earlier), std::move(later)}};
  }
  const Rotation* first = earlier.rotation();
  const Rotation* second = later.rotation();
  if (first != nullptr && second != nullptr && first->axis == second->axis) {
    LinearAngle sum = add_angles(first->angle, second->angle, policy);
    if (sum.terms.empty()) return MergeOutcome{MergeOutcome::Cancelled{}};
    return MergeOutcome{MergeOutcome::Merged{SingleGate(Rotation{std::move(sum), first->axis})}};
  }
  return MergeOutcome{MergeOutcome::Unmerged{std::move(earlier), std::move(later)}};
}

std::optional<CircuitInstruction> SingleGate::into_instruction(SingleGate gate, std::uint64_t qubit) {
  const auto on_qubit = [qubit](std::unique_ptr<Operator> op) -> std::optional<CircuitInstruction> {
    return CircuitInstruction::apply(std::move(op), {qubit});
  };
  return std::visit(
      [&](auto&& record) -> std::optional<CircuitInstruction> {
        using Kind = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<Kind, X>) {
          return on_qubit(std::make_unique<XGate>());
        } else if constexpr (std::is_same_v<Kind, Y>) {
          return on_qubit(std::make_unique<YGate>());
        } else if constexpr (std::is_same_v<Kind, Z>) {
          return on_qubit(std::make_unique<ZGate>());
        } else if constexpr (std::is_same_v<Kind, H>) {
          return on_qubit(std::make_unique<Hadamard>());
        } else if constexpr (std::is_same_v<Kind, Rotation>) {
          if (record.angle.terms.empty()) return std::nullopt;
          std::vector<AngleTerm> terms;
          terms.reserve(record.angle.terms.size());
          for (const AngleTerm& term : record.angle.terms) terms.push_back(term);
          return on_qubit(std::make_unique<AffineRotationGate>(record.axis, terms));
        } else {
          return std::move(record.instruction);
        }
      },
      std::move(gate.value()));
}

}  // namespace telm
