/*
 * Exposes a Python "GaussianState" class that wraps a Gaussian state of modes. No constructor is
 * registered, so instances come only from the static vacuum. displace, squeeze and beamsplitter
 * change the state under an exclusive borrow. The getters, homodyne and heterodyne read it under a
 * shared borrow. Library failures become RuntimeError through map_err, and bad quadrature names
 * become ValueError.
 */
#include "core/ascii_case.hpp"
#include "py/binding.hpp"
#include "py/classes.hpp"
#include "core/memory_limit.hpp"
#include "py/results.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "cv/gaussian.hpp"

namespace telm::py {
namespace {

struct PyGaussianState {
  static constexpr const char* kPythonName = "GaussianState";
  GaussianState state;
};

// Expects an already lower-cased name; anything other than "x" or "p" gives no quadrature.
std::optional<Quadrature> quadrature_named(const std::string& lowered) {
  if (lowered == "x") return Quadrature::X;
  if (lowered == "p") return Quadrature::P;
  return std::nullopt;
}

constexpr Param kVacuumParams[] = {{"n_modes", ArgKind::UInt}};
constexpr auto kVacuum =
    static_method<PyGaussianState, kVacuumParams>("vacuum", [](std::uint64_t n_modes) -> PyObject* {
      // Zero modes get the native refusal; a covariance that could not be addressed or not be
      // held in memory is refused here, before anything is allocated.
      if (n_modes != 0) {
        const std::uint64_t max_entries = std::vector<double>().max_size();
        const std::uint64_t side = 2 * n_modes;
        // The first test keeps side = 2 * n_modes from overflowing, and the second keeps side *
        // side from overflowing. For example, n_modes = 3 gives side 6 and a request of 36 + 12 =
        // 48 doubles, or 384 bytes.
        const bool addressable = n_modes <= max_entries / 2 && side <= max_entries / side;
        if (!addressable || !fits_in_memory(side * side + 2 * side, sizeof(double))) {
          return raise(PyExc_MemoryError,
                       "a Gaussian state of " + std::to_string(n_modes) + " modes does not fit in memory");
        }
      }
      Result<GaussianState> state = GaussianState::vacuum(n_modes);
      if (!state) return map_err(state.error());
      // Looking up the class can fail; it then returns nullptr with the error already set.
      PyTypeObject* type = gaussian_state_type();
      if (type == nullptr) return nullptr;
      return new_instance(type, PyGaussianState{std::move(*state)});
    });

constexpr auto kNModes = method("n_modes", BorrowMode::Shared,
                                [](PyGaussianState& self) { return to_python(self.state.n_modes()); });

constexpr auto kPhaseSpaceDim = method("phase_space_dim", BorrowMode::Shared,
                                       [](PyGaussianState& self) { return to_python(self.state.phase_space_dim()); });

constexpr auto kDisplacement = method("displacement", BorrowMode::Shared,
                                      [](PyGaussianState& self) { return list_of<double>(self.state.displacement()); });

constexpr auto kCovariance = method("covariance", BorrowMode::Shared,
                                    [](PyGaussianState& self) { return list_of<double>(self.state.covariance()); });

constexpr Param kDisplaceParams[] = {
    {"mode", ArgKind::UInt}, {"alpha_x", ArgKind::Float}, {"alpha_p", ArgKind::Float}};
constexpr auto kDisplace = method<kDisplaceParams>(
    "displace", BorrowMode::Exclusive, [](PyGaussianState& self, std::uint64_t mode, double alpha_x, double alpha_p) {
      return none_or_error(self.state.displace(mode, alpha_x, alpha_p));
    });

constexpr Param kSqueezeParams[] = {{"mode", ArgKind::UInt}, {"r", ArgKind::Float}};
constexpr auto kSqueeze = method<kSqueezeParams>(
    "squeeze", BorrowMode::Exclusive, [](PyGaussianState& self, std::uint64_t mode, double r) {
      return none_or_error(self.state.squeeze(mode, r));
    });

constexpr Param kBeamsplitterParams[] = {
    {"mode_a", ArgKind::UInt}, {"mode_b", ArgKind::UInt}, {"theta", ArgKind::Float}};
constexpr auto kBeamsplitter = method<kBeamsplitterParams>(
    "beamsplitter", BorrowMode::Exclusive,
    [](PyGaussianState& self, std::uint64_t mode_a, std::uint64_t mode_b, double theta) {
      return none_or_error(self.state.beamsplitter(mode_a, mode_b, theta));
    });

constexpr Param kHomodyneParams[] = {{"mode", ArgKind::UInt}, {"quadrature", ArgKind::Text}};
constexpr auto kHomodyne = method<kHomodyneParams>(
    "homodyne", BorrowMode::Shared,
    [](PyGaussianState& self, std::uint64_t mode, const std::string& quadrature_name) -> PyObject* {
      // The quadrature name is checked before the mode.
      const std::string lowered = ascii_lower(quadrature_name);
      const std::optional<Quadrature> quadrature = quadrature_named(lowered);
      // The message quotes the lower-cased name, not the caller's original spelling.
      if (!quadrature) return raise(PyExc_ValueError, "unknown quadrature '" + lowered + "'; use 'x' or 'p'");
      const Result<HomodyneReadout> readout = self.state.homodyne(mode, *quadrature);
      if (!readout) return map_err(readout.error());
      const std::array<double, 2> values{readout->mean, readout->variance};
      // The result is a pair in the order (mean, variance).
      return tuple_of<double>(values);
    });

constexpr Param kHeterodyneParams[] = {{"mode", ArgKind::UInt}};
constexpr auto kHeterodyne = method<kHeterodyneParams>(
    "heterodyne", BorrowMode::Shared, [](PyGaussianState& self, std::uint64_t mode) -> PyObject* {
      const Result<HeterodyneReadout> readout = self.state.heterodyne(mode);
      if (!readout) return map_err(readout.error());
      const std::array<double, 4> values{readout->mean_x, readout->mean_p, readout->variance_x, readout->variance_p};
      // The tuple order is mean x, mean p, variance x, variance p.
      return tuple_of<double>(values);
    });

std::string render(const PyGaussianState& self) {
  return "GaussianState(n_modes=" + std::to_string(self.state.n_modes()) + ")";
}

// The text reads only n_modes, so a shared borrow is enough.
constexpr auto kRepr = repr(BorrowMode::Shared, render);

}  // namespace

// The class lists repr, vacuum and the methods, without a constructor, so calling the class
// directly creates no instance.
PyTypeObject* gaussian_state_type() {
  return class_type<PyGaussianState, kRepr, kVacuum, kNModes, kPhaseSpaceDim, kDisplacement, kCovariance, kDisplace,
                    kSqueeze, kBeamsplitter, kHomodyne, kHeterodyne>();
}

}  // namespace telm::py
