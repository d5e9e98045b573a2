#pragma once

#include <complex>
#include <cstdint>
#include <span>

#include "core/result.hpp"
#include "mps/chain.hpp"

namespace telm {

// A gate on one or two qubits of a chain of qubits, the targets in any order and at any
// distance: `matrix` is row-major with the first target most significant. A pair of distant
// qubits is brought together by swaps of neighbours, which are undone after the gate; every
// swap is a two-site update and truncates like one. Targets must be distinct sites.
Status apply_qubit_gate(Mps& mps, std::span<const std::uint64_t> targets,
                        std::span<const std::complex<double>> matrix);

}  // namespace telm
