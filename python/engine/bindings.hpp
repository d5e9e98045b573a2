#pragma once

#include <nanobind/nanobind.h>

// One function per class of the telm._engine module, each defined in the file named after its
// class; module.cpp calls them in module order.
namespace telm::engine {

void bind_circuit(nanobind::module_& m);
void bind_gaussian_state(nanobind::module_& m);
void bind_memory_errors(nanobind::module_& m);
void bind_mps(nanobind::module_& m);
void bind_threads(nanobind::module_& m);

}  // namespace telm::engine
