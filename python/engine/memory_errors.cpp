#include "memory_errors.hpp"

#include <cmath>
#include <cstdio>
#include <new>

#include "bindings.hpp"
#include "core/allocation_failure.hpp"

namespace nb = nanobind;

namespace telm::engine {

std::string bytes_text(double bytes) {
  char text[64];
  if (bytes < 1024.0) {
    std::snprintf(text, sizeof text, "%.0f bytes", bytes);
    return text;
  }
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = bytes / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  std::snprintf(text, sizeof text, "%.4g %s", value, kUnits[unit]);
  return text;
}

void throw_allocation_failure(std::uint64_t bytes) { throw AllocationFailure(bytes); }

void raise_memory_error(const std::string& message) {
  PyErr_SetString(PyExc_MemoryError, message.c_str());
  throw nb::python_error();
}

void bind_memory_errors(nb::module_&) {
  nb::register_exception_translator([](const std::exception_ptr& failure, void*) {
    try {
      std::rethrow_exception(failure);
    } catch (const AllocationFailure& e) {
      if (e.bytes() == UINT64_MAX) {
        PyErr_SetString(PyExc_MemoryError, "could not allocate the result: its size does not fit in 64 bits");
        return;
      }
      const std::string size = bytes_text(static_cast<double>(e.bytes()));
      PyErr_SetString(PyExc_MemoryError, ("could not allocate " + size + " (" + std::to_string(e.bytes()) +
                                          " bytes): not enough memory, or above the process's memory limit")
                                             .c_str());
    } catch (const std::bad_alloc&) {
      PyErr_SetString(PyExc_MemoryError,
                      "could not allocate the memory this call needs: not enough memory, or above the process's "
                      "memory limit");
    }
  });
}

}  // namespace telm::engine
