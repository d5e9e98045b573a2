/*
 * Runs a doubled density program on rho segment by segment, reading each segment's Pauli sums
 * after its gates. It also sizes what a number of density matrices would need and produces a
 * refusal message when they do not fit.
 */
#include "density/density_run.hpp"

#include <cmath>
#include <cstdio>

#include "core/memory_limit.hpp"
#include "density/density_readout.hpp"

namespace telm {

Result<std::vector<double>> run_density(const DensityProgram& program, ComplexBuffer& rho,
                                        std::span<const double> parameters, unsigned threads, Cancellation* cancel,
                                        bool measure) {
  // This branch is only reached when n_params is at least 1, so n_params - 1 is the last index a
  // run may read.
  if (parameters.size() < program.n_params) {
    return fail(errors::ParameterIndexOutOfRange{.index = program.n_params - 1, .length = parameters.size()});
  }
  std::vector<double> values;
  for (const DensityProgram::Segment& segment : program.segments) {
    TELM_TRY(run_blocked(segment.gates, rho, parameters, threads, cancel));
    // A cancellation seen after a segment's gates skips that segment's measurements and every
    // later segment.
    if (cancel != nullptr && cancel->requested()) break;
    if (!measure) continue;
    for (const PauliSum* sum : segment.measurements) {
      values.push_back(pauli_trace(*sum, rho, program.n_qubits, threads, cancel));
    }
  }
  return values;
}

std::optional<std::string> density_memory_refusal(std::uint64_t n_qubits, std::uint64_t matrices) {
  // 4**n entries of 16 bytes: n below 30 keeps every count in 64 bits.
  const bool addressable = n_qubits < 30;
  if (addressable && fits_in_memory(std::uint64_t{1} << (2 * n_qubits), matrices * 16)) return std::nullopt;
  // Computed in floating point as 16 * matrices * 2**(2n - 30) GiB, so the message can name a size
  // even where the integer count would not fit. Example: n = 12 with one matrix gives 16 * 2**-6 =
  // 0.25.
  const double gib = static_cast<double>(matrices * 16) * std::ldexp(1.0, static_cast<int>(2 * n_qubits) - 30);
  char message[200];
  // Only the wording changes with the count: the message says "copies of a density matrix" when
  // matrices exceeds 1.
  std::snprintf(message, sizeof message,
                "%llu qubits need %.4g GiB for %sa density matrix of 4**%llu entries, more than this machine's memory",
                static_cast<unsigned long long>(n_qubits), gib, matrices > 1 ? "copies of " : "",
                static_cast<unsigned long long>(n_qubits));
  return std::string(message);
}

}  // namespace telm
