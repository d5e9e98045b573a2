#include <cmath>

#include "mps/readout.hpp"

namespace telm {

Eigen::VectorXd schmidt_values(Mps& mps, std::uint64_t bond) {
  mps.move_center_to(bond);
  return thin_svd(mps.tensor(bond).to_left_matrix()).s;
}

double entanglement_entropy(const Eigen::VectorXd& schmidt) {
  const double total = schmidt.squaredNorm();
  double entropy = 0.0;
  for (const double s : schmidt) {
    const double p = s * s / total;
    if (p > 0.0) entropy -= p * std::log(p);
  }
  return entropy;
}

}  // namespace telm
