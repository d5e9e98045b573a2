#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/interrupt.hpp"
#include "core/result.hpp"
#include "density/doubled_program.hpp"
#include "statevector/complex_buffer.hpp"

namespace telm {

// Applies the program to the density matrix `rho` (4**n entries), from what it holds, on up to
// `threads` threads, and returns the measurements' values Tr(P rho) in circuit order (none when
// `measure` is false). Parameters shorter than n_params give ParameterIndexOutOfRange before any
// gate is applied. The bits never depend on `threads`. A requested `cancel` ends the run early
// with partial results, which the caller discards.
[[nodiscard]] Result<std::vector<double>> run_density(const DensityProgram& program, ComplexBuffer& rho,
                                                      std::span<const double> parameters, unsigned threads,
                                                      Cancellation* cancel, bool measure = true);

// Why `matrices` density matrices of n qubits (16 * 4**n bytes each) cannot be held, naming the
// size ("12 qubits need 0.25 GiB for a density matrix of 4**12 entries, ..."); nothing when they can.
[[nodiscard]] std::optional<std::string> density_memory_refusal(std::uint64_t n_qubits, std::uint64_t matrices);

}  // namespace telm
