#pragma once

#include <cstdint>
#include <vector>

#include "circuit/blocked_program.hpp"
#include "circuit/program.hpp"
#include "core/result.hpp"
#include "statevector/pauli_sum.hpp"

namespace telm {

// A circuit's lowered program as it runs on the density matrix rho of its n qubits, held as a
// state of 2n qubits: rho[r][c] is amplitude r * 2**n + c, so qubits 0 .. n-1 index rows and
// qubits n .. 2n-1 columns. U rho U^dagger is U on the row qubits then conj(U) on the column
// qubits; a channel is its superoperator sum_i K_i (x) conj(K_i) on its row and column qubits.
// Both are plain fixed or angle steps of a doubled program, so fusion, cache blocking and threads
// come from arrange_for_blocks and run_blocked as they do for a state vector.
struct DensityProgram {
  // The doubled steps since the previous measurement, then the measurements that follow them.
  struct Segment {
    explicit Segment(BlockedProgram arranged) : gates(std::move(arranged)) {}
    BlockedProgram gates;
    std::vector<const PauliSum*> measurements;
  };

  std::uint64_t n_qubits = 0;
  std::vector<Segment> segments;
  // The shortest parameter vector a run may get.
  std::uint64_t n_params = 0;
};

// NotImplemented for a program that is not on qubits, a gate with parameters that the program does
// not apply itself, a gate on more than kMaxDenseTargets qubits, or a measurement other than a
// Pauli sum on every qubit in order. The measurements point into `program`'s instructions, which
// must outlive the result. `options` arrange the 2n-qubit steps.
[[nodiscard]] Result<DensityProgram> double_program(const Program& program, const BlockingOptions& options);

// The superoperator sum_i K_i (x) conj(K_i) of k-qubit operators (4**k entries each, row-major):
// 16**k entries, row-major, the row half of its index the most significant.
[[nodiscard]] std::vector<Complex> superoperator(const std::vector<std::vector<Complex>>& kraus, unsigned k);

}  // namespace telm
