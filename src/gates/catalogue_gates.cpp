#include "gates/catalogue_gates.hpp"

#include <bit>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// The parameter each term reads, in term order: the gate's binding.
std::vector<std::uint64_t> param_indices_of(std::span<const AngleTerm> terms) {
  std::vector<std::uint64_t> indices;
  indices.reserve(terms.size());
  for (const AngleTerm& term : terms) indices.push_back(term.param_index);
  return indices;
}

const gates::GateRow& rotation_about(std::uint8_t axis) {
  if (axis == 0) return gates::gate_named("rx");
  if (axis == 1) return gates::gate_named("ry");
  return gates::gate_named("rz");
}

}  // namespace

CatalogueGate::CatalogueGate(const gates::GateRow& row, std::vector<std::uint64_t> param_indices) : row_(&row) {
  terms_.reserve(param_indices.size());
  for (std::uint64_t index : param_indices) terms_.push_back(AngleTerm{index, 1.0});
  for (std::uint32_t k = 0; k <= terms_.size(); ++k) angle_starts_.push_back(k);
  // A fixed gate reads no parameters at all: its binding is absent, not empty.
  if (row.n_angles > 0) binding_ = ParamSpec(std::move(param_indices));
}

CatalogueGate::CatalogueGate(const gates::GateRow& row,
                             std::span<const std::vector<AngleTerm>> angles)
    : row_(&row) {
  angle_starts_.push_back(0);
  for (const std::vector<AngleTerm>& terms : angles) {
    terms_.insert(terms_.end(), terms.begin(), terms.end());
    angle_starts_.push_back(static_cast<std::uint32_t>(terms_.size()));
  }
  if (row.n_angles > 0) binding_ = ParamSpec(param_indices_of(terms_));
}

CatalogueGate::CatalogueGate(const gates::GateRow& row, std::span<const AngleTerm> terms)
    : row_(&row), terms_(terms.begin(), terms.end()) {
  angle_starts_ = {0, static_cast<std::uint32_t>(terms.size())};
  binding_ = ParamSpec(param_indices_of(terms_));
}

Result<ComplexMatrix> CatalogueGate::matrix(const SystemDescription& system, std::span<const std::uint64_t> targets,
                                            std::span<const double> params) const {
  TELM_TRY(check_qubit_gate_call(*this, system, targets, terms_.size(), params.size()));
  double angles[gates::kMaxAngles];
  for (std::size_t k = 0; k < row_->n_angles; ++k) {
    // -0.0 is the neutral start of a sum: no terms give the angle -0.0, whose matrix is the identity.
    double theta = -0.0;
    for (std::uint32_t i = angle_starts_[k]; i < angle_starts_[k + 1]; ++i) theta = theta + terms_[i].coefficient * params[i];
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
