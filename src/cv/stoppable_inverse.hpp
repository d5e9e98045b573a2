#pragma once

#include <complex>
#include <functional>
#include <optional>

#include <Eigen/Core>

namespace telm {

// The inverse of a square complex matrix and the logarithm of its determinant, from an LU
// factorisation with partial pivoting, computed in tiles of a few million multiply-adds (a few ms)
// with a call of `stop` between two tiles: a large matrix (thousands of rows, minutes of work)
// can be abandoned within milliseconds. Nothing when `stop` answered true. A singular matrix
// gives infinite or NaN entries, as an unpivoted division by zero would.
struct InverseWithLogDet {
  Eigen::MatrixXcd inverse;
  std::complex<double> log_det;
};

[[nodiscard]] std::optional<InverseWithLogDet> stoppable_inverse(Eigen::MatrixXcd matrix, const std::function<bool()>& stop);

}  // namespace telm
