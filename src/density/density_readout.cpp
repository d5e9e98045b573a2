/*
 * Reads values out of a density matrix of n qubits stored as a 2n-qubit buffer, where rho[r][c]
 * sits at index r * 2**n + c, and resets it to the ground state. pauli_trace and set_ground_state
 * spread their work over threads with parallel_for, while diagonal_probabilities runs on the
 * calling thread.
 */
#include "density/density_readout.hpp"

#include <algorithm>
#include <bit>
#include <vector>

#include "core/thread_pool.hpp"

namespace telm {

double pauli_trace(const PauliSum& sum, const ComplexBuffer& rho, std::uint64_t n_qubits, unsigned threads,
                   Cancellation* cancel) {
  const std::span<const PauliTerm> terms = sum.terms();
  const std::uint64_t dim = std::uint64_t{1} << n_qubits;
  const double* re = rho.re();
  const double* im = rho.im();
  std::vector<double> parts(terms.size());
  parallel_for(terms.size(), threads, [&](std::uint64_t t) {
    const PauliTerm& term = terms[t];
    double total_re = 0.0;
    double total_im = 0.0;
    for (std::uint64_t j = 0; j < dim; ++j) {
      // A Pauli term has one nonzero entry per column, at row j ^ flip, so only these 2**n entries
      // of rho contribute. Example with n = 1, flip = 1 and j = 0: at = (1 << 1) | 0 = 2, which is
      // rho[1][0].
      const std::uint64_t at = ((j ^ term.flip) << n_qubits) | j;
      // Odd parity of j within the sign mask supplies the -1 of a Z or Y letter on a set bit.
      if (std::popcount(j & term.sign) & 1) {
        total_re = total_re - re[at];
        total_im = total_im - im[at];
      } else {
        total_re = total_re + re[at];
        total_im = total_im + im[at];
      }
    }
    // The real part of (-i)**y (total_re + i total_im).
    double real = 0.0;
    // flip & sign counts the Y letters, and (-i)**y repeats every 4. In case 1, -i(a + ib) = b -
    // ia, whose real part is total_im.
    switch (std::popcount(term.flip & term.sign) & 3) {
      case 0: real = total_re; break;
      case 1: real = total_im; break;
      case 2: real = -total_re; break;
      default: real = -total_im; break;
    }
    parts[t] = term.coefficient * real;
  }, cancel);
  // Adding the parts serially in term order keeps the sum the same however the terms were spread
  // over threads.
  double value = 0.0;
  for (double part : parts) value = value + part;
  return value;
}

void diagonal_probabilities(const ComplexBuffer& rho, std::uint64_t n_qubits, std::span<const std::uint64_t> targets,
                            std::span<double> out) {
  const std::uint64_t dim = std::uint64_t{1} << n_qubits;
  const double* re = rho.re();
  std::fill(out.begin(), out.end(), 0.0);
  const std::uint64_t k = targets.size();
  for (std::uint64_t j = 0; j < dim; ++j) {
    std::uint64_t m = 0;
    // Qubit q is bit n-1-q of j, and the targets' bits are packed with the first target most
    // significant. Example n = 3, targets {2, 0}, j = 0b110: qubit 2 is 0 and qubit 0 is 1, so m =
    // 0b01.
    for (std::uint64_t t = 0; t < k; ++t) m |= ((j >> (n_qubits - 1 - targets[t])) & 1) << (k - 1 - t);
    // Diagonal entry rho[j][j] lies at j * 2**n + j = j * (dim + 1); only its real part is summed.
    out[m] = out[m] + re[j * (dim + 1)];
  }
}

void set_ground_state(ComplexBuffer& rho, unsigned threads, Cancellation* cancel) {
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 15;
  double* re = rho.re();
  double* im = rho.im();
  const std::uint64_t len = rho.len();
  // Pieces of 2**15 entries, rounded up so that a tail shorter than a piece is still cleared.
  parallel_for((len + kPiece - 1) / kPiece, threads, [&](std::uint64_t piece) {
    const std::uint64_t first = piece * kPiece, end = std::min(len, first + kPiece);
    std::fill(re + first, re + end, 0.0);
    std::fill(im + first, im + end, 0.0);
  }, cancel);
  // Written after the parallel clear so that the clear cannot overwrite it; a zero-length buffer
  // is left untouched.
  if (len > 0) re[0] = 1.0;
}

}  // namespace telm
