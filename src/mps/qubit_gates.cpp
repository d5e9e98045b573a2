#include "mps/qubit_gates.hpp"

#include <array>
#include <cmath>
#include <string>

#include "core/complex.hpp"
#include "gates/gate_table.hpp"

namespace telm {
namespace {

using Element = std::complex<double>;
using Matrix4 = std::array<Element, 16>;

Matrix4 swap_matrix() {
  std::array<Complex, 16> entries{};
  gates::gate_named("swap").matrix({}, entries);
  Matrix4 swap{};
  for (std::size_t i = 0; i < entries.size(); ++i) swap[i] = to_std(entries[i]);
  return swap;
}

// The same gate with its two targets named in the other order: rows and columns s1 s2 -> s2 s1.
Matrix4 exchange_targets(std::span<const Element> matrix) {
  constexpr std::array<int, 4> kExchanged = {0, 2, 1, 3};
  Matrix4 out{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out[kExchanged[r] * 4 + kExchanged[c]] = matrix[r * 4 + c];
  }
  return out;
}

}  // namespace

Status apply_qubit_gate(Mps& mps, std::span<const std::uint64_t> targets, std::span<const Element> matrix) {
  for (const std::uint64_t t : targets) {
    if (t >= mps.n_sites()) return fail(errors::SubsystemOutOfRange{t, mps.n_sites()});
  }
  if (targets.size() == 1) return mps.apply_single_site_gate(targets[0], matrix);
  if (targets.size() != 2 || targets[0] == targets[1]) {
    return fail(errors::NotImplemented{"MPS gate on " + std::to_string(targets.size()) + " qubits"});
  }
  if (matrix.size() != 16) return fail(errors::DimensionMismatch{static_cast<std::uint64_t>(std::sqrt(static_cast<double>(matrix.size()))), 4});

  const bool ascending = targets[0] < targets[1];
  const std::uint64_t low = ascending ? targets[0] : targets[1];
  const std::uint64_t high = ascending ? targets[1] : targets[0];
  const Matrix4 ordered = ascending ? Matrix4{} : exchange_targets(matrix);
  const std::span<const Element> gate = ascending ? matrix : std::span<const Element>(ordered);
  if (high == low + 1) return mps.apply_two_site_gate(low, gate);

  // Walk qubit `high` down next to `low`, apply, and walk it back.
  static const Matrix4 kSwap = swap_matrix();
  for (std::uint64_t site = high - 1; site > low; --site) TELM_TRY(mps.apply_two_site_gate(site, kSwap));
  TELM_TRY(mps.apply_two_site_gate(low, gate));
  for (std::uint64_t site = low + 1; site < high; ++site) TELM_TRY(mps.apply_two_site_gate(site, kSwap));
  return {};
}

}  // namespace telm
