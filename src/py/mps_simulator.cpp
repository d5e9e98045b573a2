#include "py/binding.hpp"
#include "py/classes.hpp"
#include "core/complex.hpp"
#include "core/memory_limit.hpp"
#include "py/results.hpp"

#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "gates/gate_table.hpp"
#include "mps/chain.hpp"

namespace telm::py {
namespace {

using Element = Mps::Element;

struct PyMpsSimulator {
  static constexpr const char* kPythonName = "MpsSimulator";
  Mps mps;
};

// A catalogue gate's matrix in the chain's element type (left site more significant).
template <std::size_t N>
std::array<Element, N> gate_matrix(const gates::GateRow& row, std::span<const double> angles) {
  std::array<Complex, N> entries;
  row.matrix(angles, entries);
  std::array<Element, N> matrix;
  for (std::size_t i = 0; i < N; ++i) matrix[i] = to_std(entries[i]);
  return matrix;
}

const std::array<Element, 4> kHadamard = gate_matrix<4>(gates::gate_named("h"), {});
const std::array<Element, 16> kCnot = gate_matrix<16>(gates::gate_named("cnot"), {});

constexpr Param kFromQubitsParams[] = {{"n_qubits", ArgKind::UInt},
                                       {"chi_max", ArgKind::UInt, std::uint64_t{64}},
                                       {"singular_value_eps", ArgKind::Float, 1e-10}};
constexpr auto kFromQubits = static_method<PyMpsSimulator, kFromQubitsParams>(
    "from_qubits", [](std::uint64_t n_qubits, std::uint64_t chi_max, double singular_value_eps) -> PyObject* {
      const MpsConfig config{chi_max, singular_value_eps, 64, 10};
      // Per site: the extents, the two elements in the arena, the arena slot and the physical
      // dimension. A chain that cannot be held, or whose bookkeeping could not even be addressed,
      // is refused before its list of dimensions is built.
      constexpr std::uint64_t kSiteBytes =
          sizeof(SiteExtents) + 2 * sizeof(Element) + sizeof(ArenaSlot) + sizeof(std::uint64_t);
      if (n_qubits > Mps::kMaxSites || !fits_in_memory(n_qubits, kSiteBytes)) {
        return raise(PyExc_MemoryError, "an MPS of " + std::to_string(n_qubits) + " qubits does not fit in memory");
      }
      Result<Mps> mps = Mps::zero_state(std::vector<std::uint64_t>(n_qubits, 2), config);
      if (!mps) return map_err(mps.error());
      PyTypeObject* type = mps_simulator_type();
      if (type == nullptr) return nullptr;
      return new_instance(type, PyMpsSimulator{std::move(*mps)});
    });

constexpr auto kNQubits = method("n_qubits", BorrowMode::Shared,
                                 [](PyMpsSimulator& self) { return to_python(self.mps.n_sites()); });

constexpr Param kQubitParams[] = {{"qubit", ArgKind::UInt}};
constexpr auto kH = method<kQubitParams>("h", BorrowMode::Exclusive, [](PyMpsSimulator& self, std::uint64_t qubit) {
  return none_or_error(self.mps.apply_single_site_gate(qubit, kHadamard));
});

constexpr Param kRyParams[] = {{"qubit", ArgKind::UInt}, {"theta", ArgKind::Float}};
constexpr auto kRy =
    method<kRyParams>("ry", BorrowMode::Exclusive, [](PyMpsSimulator& self, std::uint64_t qubit, double theta) {
      const std::array<Element, 4> rotation = gate_matrix<4>(gates::gate_named("ry"), std::span(&theta, 1));
      return none_or_error(self.mps.apply_single_site_gate(qubit, rotation));
    });

constexpr Param kCnotParams[] = {{"control", ArgKind::UInt}, {"target", ArgKind::UInt}};
constexpr auto kCnotMethod = method<kCnotParams>(
    "cnot", BorrowMode::Exclusive, [](PyMpsSimulator& self, std::uint64_t control, std::uint64_t target) -> PyObject* {
      // Without wrap-around: a control of 2^64 - 1 has no right neighbour.
      if (control == std::numeric_limits<std::uint64_t>::max() || target != control + 1) {
        return raise(PyExc_ValueError, "MpsSimulator currently supports nearest-neighbor CNOT with target = control + 1");
      }
      return none_or_error(self.mps.apply_two_site_gate(control, kCnot));
    });

constexpr auto kNormSq =
    method("norm_sq", BorrowMode::Shared, [](PyMpsSimulator& self) { return to_python(self.mps.norm_sq()); });

constexpr auto kMaxBondDim = method("max_bond_dim", BorrowMode::Shared,
                                    [](PyMpsSimulator& self) { return to_python(self.mps.max_bond_dim()); });

std::string render(const PyMpsSimulator& self) {
  return "MpsSimulator(n_qubits=" + std::to_string(self.mps.n_sites()) + ", center=" +
         std::to_string(self.mps.center()) + ", max_bond_dim=" + std::to_string(self.mps.max_bond_dim()) + ")";
}

constexpr auto kRepr = repr(BorrowMode::Shared, render);

}  // namespace

PyTypeObject* mps_simulator_type() {
  return class_type<PyMpsSimulator, kRepr, kFromQubits, kNQubits, kH, kRy, kCnotMethod, kNormSq, kMaxBondDim>();
}

}  // namespace telm::py
