#pragma once

#include <cstdint>
#include <span>

#include "core/interrupt.hpp"
#include "statevector/complex_buffer.hpp"
#include "statevector/pauli_sum.hpp"

// What is read from a density matrix of n qubits held as a state of 2n qubits (rho[r][c] at
// amplitude r * 2**n + c).
namespace telm {

// Tr(P rho) for the Pauli sum P on the n qubits: for a term with flip mask X, sign mask S and
// y Y letters, coefficient * (-i)**y * sum_j (-1)**popcount(j & S) rho[j ^ X][j]. Each term is
// summed in ascending j on one thread and the terms are added in order, so the bits do not depend
// on `threads`.
[[nodiscard]] double pauli_trace(const PauliSum& sum, const ComplexBuffer& rho, std::uint64_t n_qubits,
                                 unsigned threads, Cancellation* cancel);

// The diagonal of rho summed onto the basis states of `targets` (distinct qubits below n), the
// first target the most significant bit of the index of `out` (2**targets.size() entries).
void diagonal_probabilities(const ComplexBuffer& rho, std::uint64_t n_qubits, std::span<const std::uint64_t> targets,
                            std::span<double> out);

// rho = |0...0><0...0|, written piece by piece on `threads` threads (the first touch of a large
// matrix is parallel too).
void set_ground_state(ComplexBuffer& rho, unsigned threads, Cancellation* cancel);

}  // namespace telm
