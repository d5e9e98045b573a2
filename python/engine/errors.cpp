#include "errors.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/memory_limit.hpp"

namespace telm::engine {

void refuse(const char* argument, const std::string& detail) {
  throw nanobind::value_error(("argument '" + std::string(argument) + "': " + detail).c_str());
}

void unwrap(Status status) {
  if (!status) throw std::runtime_error(status.error().message());
}

void check_targets(const char* argument, const std::vector<std::uint64_t>& targets, std::uint64_t n_qubits) {
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i] >= n_qubits) {
      refuse(argument, "qubit " + std::to_string(targets[i]) + " out of range for " + std::to_string(n_qubits) +
                           " qubit(s)");
    }
    if (std::find(targets.begin(), targets.begin() + static_cast<std::ptrdiff_t>(i), targets[i]) !=
        targets.begin() + static_cast<std::ptrdiff_t>(i)) {
      refuse(argument, "qubit " + std::to_string(targets[i]) + " given twice");
    }
  }
}

void check_state_fits(std::uint64_t n_qubits, std::uint64_t doubles_per_amplitude) {
  const bool addressable = n_qubits < 60;
  if (addressable && fits_in_memory(std::uint64_t{1} << n_qubits, doubles_per_amplitude * sizeof(double))) return;
  const double gib = static_cast<double>(doubles_per_amplitude * sizeof(double)) * std::ldexp(1.0, static_cast<int>(n_qubits)) /
                     std::ldexp(1.0, 30);
  char message[160];
  std::snprintf(message, sizeof message, "%llu qubits need %.4g GiB for 2**%llu amplitudes, more than this machine's memory",
                static_cast<unsigned long long>(n_qubits), gib, static_cast<unsigned long long>(n_qubits));
  PyErr_SetString(PyExc_MemoryError, message);
  throw nanobind::python_error();
}

}  // namespace telm::engine
