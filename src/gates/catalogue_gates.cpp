#include "gates/catalogue_gates.hpp"

#include <bit>
#include <memory>
#include <string>

namespace telm {
namespace {

static_assert(std::bit_cast<std::uint64_t>(HADAMARD_ENTRY) == 0x3FE6A09E667F3BCDull);

// The checks every gate makes before building its matrix, in their order.
Status check_qubit_gate_call(const Operator& gate, const SystemDescription& system,
                             std::span<const std::uint64_t> targets, std::uint64_t required_params,
                             std::uint64_t supplied_params) {
  if (targets.size() != gate.n_targets()) return fail(errors::TargetCountMismatch{gate.n_targets(), targets.size()});
  if (supplied_params != required_params) return fail(errors::ParameterCountMismatch{required_params, supplied_params});
  for (std::uint64_t target : targets) {
    const Result<std::uint64_t> dim = system.dim(target);
    if (!dim) return fail(dim.error());
    if (*dim != 2) {
      return fail(errors::NotImplemented{"qubit gate on non-qubit target " + std::to_string(target) +
                                         " (dim=" + std::to_string(*dim) + ")"});
    }
  }
  return {};
}

const gates::GateRow& rotation_about(std::uint8_t axis) {
  if (axis == 0) return gates::gate_named("rx");
  if (axis == 1) return gates::gate_named("ry");
  return gates::gate_named("rz");
}

}  // namespace

CatalogueGate::CatalogueGate(const gates::GateRow& row, std::vector<std::uint64_t> param_indices)
    : row_(&row), param_indices_(std::move(param_indices)), coefficients_(param_indices_.size(), 1.0) {
  for (std::uint32_t k = 0; k <= param_indices_.size(); ++k) angle_starts_.push_back(k);
  // A fixed gate reads no parameters at all: its binding is absent, not empty.
  if (row.n_angles > 0) binding_ = ParamSpec(param_indices_);
}

CatalogueGate::CatalogueGate(const gates::GateRow& row,
                             std::span<const std::vector<AngleTerm>> angles)
    : row_(&row) {
  angle_starts_.push_back(0);
  for (const std::vector<AngleTerm>& terms : angles) {
    for (const AngleTerm& term : terms) {
      param_indices_.push_back(term.param_index);
      coefficients_.push_back(term.coefficient);
    }
    angle_starts_.push_back(static_cast<std::uint32_t>(param_indices_.size()));
  }
  if (row.n_angles > 0) binding_ = ParamSpec(param_indices_);
}

CatalogueGate::CatalogueGate(const gates::GateRow& row, std::span<const AngleTerm> terms)
    : row_(&row) {
  param_indices_.reserve(terms.size());
  coefficients_.reserve(terms.size());
  for (const AngleTerm& term : terms) {
    param_indices_.push_back(term.param_index);
    coefficients_.push_back(term.coefficient);
  }
  angle_starts_ = {0, static_cast<std::uint32_t>(terms.size())};
  binding_ = ParamSpec(param_indices_);
}

Result<ComplexMatrix> CatalogueGate::matrix(const SystemDescription& system, std::span<const std::uint64_t> targets,
                                            std::span<const double> params) const {
  TELM_TRY(check_qubit_gate_call(*this, system, targets, param_indices_.size(), params.size()));
  double angles[gates::kMaxAngles];
  for (std::size_t k = 0; k < row_->n_angles; ++k) {
    // -0.0 is the neutral start of a sum: no terms give the angle -0.0, whose matrix is the identity.
    double theta = -0.0;
    for (std::uint32_t i = angle_starts_[k]; i < angle_starts_[k + 1]; ++i) theta = theta + coefficients_[i] * params[i];
    angles[k] = theta;
  }
  ComplexMatrix m = ComplexMatrix::zeros(row_->dim());
  row_->matrix(std::span<const double>(angles, row_->n_angles), m.data);
  return m;
}

AffineRotationGate::AffineRotationGate(std::uint8_t axis, std::span<const AngleTerm> terms)
    : CatalogueGate(rotation_about(axis), terms), axis_(axis) {}

std::unique_ptr<CatalogueGate> make_gate(const gates::GateRow& row, std::uint64_t param_index) {
  if (row.n_angles == 0) return std::make_unique<FixedGate>(row);
  std::vector<std::uint64_t> indices;
  for (std::uint64_t k = 0; k < row.n_angles; ++k) indices.push_back(param_index + k);
  return std::make_unique<CatalogueGate>(row, std::move(indices));
}

const gates::GateRow* plain_catalogue_row(const Operator& op) {
  if (op.is<AffineRotationGate>()) return nullptr;
  const auto* gate = dynamic_cast<const CatalogueGate*>(&op);
  return gate != nullptr ? &gate->row() : nullptr;
}

}  // namespace telm
