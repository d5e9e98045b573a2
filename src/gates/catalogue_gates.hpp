#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/angle_term.hpp"
#include "core/operator.hpp"
#include "gates/gate_table.hpp"

namespace telm {

// The operators of the gate catalogue (gates/gate_table.hpp). Every gate acts on qubits only; its
// matrix() checks, in order, the target count (TargetCountMismatch), the parameter count
// (ParameterCountMismatch) and then each target in list order: in range (SubsystemOutOfRange),
// then of dimension 2 (NotImplemented).

inline constexpr double HADAMARD_ENTRY = gates::matrices::kHadamardEntry;

// A gate of the catalogue with its parameter binding. Angle k of the row's matrix is the linear
// combination -0.0 + sum of coefficient * parameter over the angle's terms, in order.
class CatalogueGate : public Operator {
 public:
  // A fixed gate (no angles) or a gate whose angle k is the one parameter param_indices[k].
  CatalogueGate(const gates::GateRow& row, std::vector<std::uint64_t> param_indices);
  // Angle k is the linear combination of angles[k]'s terms;
  // `angles` holds row.n_angles combinations.
  CatalogueGate(const gates::GateRow& row, std::span<const std::vector<AngleTerm>> angles);

  [[nodiscard]] const gates::GateRow& row() const { return *row_; }
  [[nodiscard]] std::uint64_t n_targets() const final { return row_->n_targets; }
  [[nodiscard]] const ParamSpec& param_spec() const final { return binding_; }
  [[nodiscard]] Result<ComplexMatrix> matrix(const SystemDescription& system, std::span<const std::uint64_t> targets,
                                             std::span<const double> params) const final;

  // Every angle's terms, angle after angle, in the order the binding lists their parameters.
  [[nodiscard]] std::span<const AngleTerm> terms() const { return terms_; }
  // Terms [angle_starts()[k], angle_starts()[k + 1]) make angle k.
  [[nodiscard]] std::span<const std::uint32_t> angle_starts() const { return angle_starts_; }

 protected:
  // One angle of a single-angle gate made of every term.
  CatalogueGate(const gates::GateRow& row, std::span<const AngleTerm> terms);

 private:
  const gates::GateRow* row_;
  std::vector<AngleTerm> terms_;
  std::vector<std::uint32_t> angle_starts_;
  ParamSpec binding_;
};

// A gate without parameters and with a fixed matrix.
class FixedGate : public CatalogueGate {
 public:
  explicit FixedGate(const gates::GateRow& row) : CatalogueGate(row, std::vector<std::uint64_t>{}) {}
};

// A rotation by theta = coefficient * the one parameter at param_index of the run's vector.
class RotationGate : public CatalogueGate {
 public:
  RotationGate(const gates::GateRow& row, std::uint64_t param_index)
      : CatalogueGate(row, std::vector<std::uint64_t>{param_index}) {}

  [[nodiscard]] double coefficient() const { return terms()[0].coefficient; }
  [[nodiscard]] std::uint64_t param_index() const { return terms()[0].param_index; }
};

// The classes the optimizer and the tests name; each is its catalogue row.
class XGate final : public FixedGate {
 public:
  XGate() : FixedGate(gates::gate_named("x")) {}
};
class YGate final : public FixedGate {
 public:
  YGate() : FixedGate(gates::gate_named("y")) {}
};
class ZGate final : public FixedGate {
 public:
  ZGate() : FixedGate(gates::gate_named("z")) {}
};
class Hadamard final : public FixedGate {
 public:
  Hadamard() : FixedGate(gates::gate_named("h")) {}
};
// First target is the control, the second is flipped.
class Cnot final : public FixedGate {
 public:
  Cnot() : FixedGate(gates::gate_named("cnot")) {}
};
class CzGate final : public FixedGate {
 public:
  CzGate() : FixedGate(gates::gate_named("cz")) {}
};
class SwapGate final : public FixedGate {
 public:
  SwapGate() : FixedGate(gates::gate_named("swap")) {}
};
class RxGate final : public RotationGate {
 public:
  explicit RxGate(std::uint64_t param_index) : RotationGate(gates::gate_named("rx"), param_index) {}
};
class RyGate final : public RotationGate {
 public:
  explicit RyGate(std::uint64_t param_index) : RotationGate(gates::gate_named("ry"), param_index) {}
};
class RzGate final : public RotationGate {
 public:
  explicit RzGate(std::uint64_t param_index) : RotationGate(gates::gate_named("rz"), param_index) {}
};
class RzzGate final : public RotationGate {
 public:
  explicit RzzGate(std::uint64_t param_index) : RotationGate(gates::gate_named("rzz"), param_index) {}
};

// A single-qubit rotation about X (axis 0), Y (axis 1) or Z (any other axis) by
// theta = sum of coefficients[i] * params[i], a linear combination of several parameters.
class AffineRotationGate final : public CatalogueGate {
 public:
  // Terms are (parameter index, coefficient) pairs, stored as given: no term, repeated indices
  // and zero coefficients are all allowed.
  AffineRotationGate(std::uint8_t axis, std::span<const AngleTerm> terms);

  [[nodiscard]] std::uint8_t axis() const { return axis_; }

 private:
  std::uint8_t axis_;
};

// The catalogue gate of `row` reading its angles from parameter indices param_index,
// param_index + 1, ...; a fixed gate ignores the index.
[[nodiscard]] std::unique_ptr<CatalogueGate> make_gate(const gates::GateRow& row, std::uint64_t param_index);

// The catalogue row of a gate made from one row as it stands (not of an AffineRotationGate,
// which the optimizer writes), or nullptr.
[[nodiscard]] const gates::GateRow* plain_catalogue_row(const Operator& op);

}  // namespace telm
