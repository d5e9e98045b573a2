#include <algorithm>
#include <vector>

#include "mps/readout.hpp"

namespace telm {
namespace {

using Element = std::complex<double>;
constexpr Element kI(0.0, 1.0);

}  // namespace

std::complex<double> pauli_expectation(Mps& mps, std::span<const PauliFactor> factors) {
  std::vector<PauliFactor> sorted(factors.begin(), factors.end());
  std::sort(sorted.begin(), sorted.end(), [](const PauliFactor& a, const PauliFactor& b) { return a.site < b.site; });
  const std::uint64_t first = sorted.empty() ? mps.center() : sorted.front().site;
  const std::uint64_t last = sorted.empty() ? mps.center() : sorted.back().site;
  if (mps.center() < first) mps.move_center_to(first);
  if (mps.center() > last) mps.move_center_to(last);
  // With the centre between first and last, the sites outside are isometries: both outer
  // environments are identities and the norm is that of the centre tensor.
  const double norm_sq = mps.tensor(mps.center()).left_view().squaredNorm();

  RowMatrix env = RowMatrix::Identity(static_cast<Eigen::Index>(mps.tensor(first).left_dim),
                                      static_cast<Eigen::Index>(mps.tensor(first).left_dim));
  RowMatrix env_a0, env_a1, next;
  auto factor = sorted.begin();
  for (std::uint64_t site = first; site <= last; ++site) {
    const SiteTensor t = mps.tensor(site);
    PauliLetter letter = PauliLetter::I;
    if (factor != sorted.end() && factor->site == site) letter = (factor++)->letter;
    const SiteTensor::SliceMap a0 = t.slice_view(0), a1 = t.slice_view(1);
    env_a0.noalias() = env * a0;
    env_a1.noalias() = env * a1;
    switch (letter) {
      case PauliLetter::I:
        next.noalias() = a0.adjoint() * env_a0;
        next.noalias() += a1.adjoint() * env_a1;
        break;
      case PauliLetter::Z:
        next.noalias() = a0.adjoint() * env_a0;
        next.noalias() -= a1.adjoint() * env_a1;
        break;
      case PauliLetter::X:
        next.noalias() = a0.adjoint() * env_a1;
        next.noalias() += a1.adjoint() * env_a0;
        break;
      case PauliLetter::Y:
        next.noalias() = -kI * (a0.adjoint() * env_a1);
        next.noalias() += kI * (a1.adjoint() * env_a0);
        break;
    }
    std::swap(env, next);
  }
  return env.trace() / norm_sq;
}

}  // namespace telm
