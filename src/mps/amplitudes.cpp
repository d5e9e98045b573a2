#include <utility>

#include "mps/readout.hpp"

namespace telm {
namespace {

using Eigen::Index;
using RowVector = Eigen::Matrix<std::complex<double>, 1, Eigen::Dynamic>;

}  // namespace

std::complex<double> amplitude(const Mps& mps, std::span<const std::uint8_t> bits) {
  RowVector v = RowVector::Ones(1);
  RowVector next;
  for (std::uint64_t site = 0; site < mps.n_sites(); ++site) {
    next.noalias() = v * mps.tensor(site).slice_view(bits[site]);
    std::swap(v, next);
  }
  return v(0);
}

void write_statevector(const Mps& mps, std::complex<double>* out, std::complex<double>* scratch) {
  // psi is a (2^site) × left_dim row-major matrix; times the site's right matrix it becomes
  // (2^site) × (2 · right_dim), which read row-major is (2^(site+1)) × right_dim: the new qubit is
  // the next less significant bit. The buffers alternate so that the last product lands in `out`.
  const std::uint64_t n = mps.n_sites();
  std::complex<double>* source = (n % 2 == 0) ? out : scratch;
  source[0] = 1.0;
  Index rows = 1;
  for (std::uint64_t site = 0; site < n; ++site) {
    const SiteTensor t = mps.tensor(site);
    std::complex<double>* target = (source == out) ? scratch : out;
    const Index cols = static_cast<Index>(t.phys_dim * t.right_dim);
    Eigen::Map<RowMatrix>(target, rows, cols).noalias() =
        Eigen::Map<const RowMatrix>(source, rows, static_cast<Index>(t.left_dim)) * t.right_view();
    rows *= static_cast<Index>(t.phys_dim);
    source = target;
  }
}

}  // namespace telm
