/*
 * Runs the adjoint sweep's kernels and applies weighted Pauli sums to a state. adjoint_step copies
 * each gate's inverse and derivative matrices on one or two sorted targets into fixed-size arrays.
 * It passes them, with the forward and adjoint buffers, to the active qubit loops.
 * apply_pauli_terms and apply_pauli_sum add a sum of Pauli strings into a cleared output, grouping
 * terms by flip mask so each group takes one pass. apply_pauli_terms, which runs serially, also
 * returns Re<in|out>.
 */
#include "statevector/adjoint_kernels.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <vector>

#include "statevector/adjoint_step_data.hpp"
#include "statevector/kernel_variant.hpp"

namespace telm {
namespace {

template <std::size_t K>
void run_step(ComplexBuffer& state, ComplexBuffer& adjoint, std::uint64_t n_qubits,
              std::span<const std::uint64_t> sorted_targets, std::span<const StepGate> gates) {
  // D = 2 for one target (2 x 2 matrices) and 4 for two (4 x 4).
  constexpr std::size_t D = std::size_t{1} << K;
  StepMatrices<D> m{};
  m.n_gates = gates.size();
  double* out[kMaxStepGates];
  for (std::size_t g = 0; g < gates.size(); ++g) {
    GateMatrices<D>& matrices = m.gates[g];
    for (std::size_t i = 0; i < D * D; ++i) {
      matrices.inverse_re[i] = gates[g].inverse[i].re;
      matrices.inverse_im[i] = gates[g].inverse[i].im;
    }
    matrices.n_derivatives = gates[g].out.size();
    for (std::size_t a = 0; a < matrices.n_derivatives; ++a) {
      for (std::size_t i = 0; i < D * D; ++i) {
        // The derivatives are stored flat, D * D entries per derivative, derivative a first.
        matrices.derivative_re[a][i] = gates[g].derivatives[a * D * D + i].re;
        matrices.derivative_im[a][i] = gates[g].derivatives[a * D * D + i].im;
      }
    }
    out[g] = gates[g].out.data();
  }
  std::uint64_t strides[K];
  // Qubit 0 is the highest bit: with 3 qubits, target 0 has stride 4 and target 2 has stride 1.
  for (std::size_t t = 0; t < K; ++t) strides[t] = std::uint64_t{1} << (n_qubits - 1 - sorted_targets[t]);
  const AdjointBuffers buffers{state.re(), state.im(), adjoint.re(), adjoint.im()};
  const QubitLoops& loops = active_qubit_loops();
  if constexpr (K == 1) {
    loops.adjoint_one(buffers, state.len(), strides, m, adjoint_shape(m), out);
  } else {
    loops.adjoint_two(buffers, state.len(), strides, m, adjoint_shape(m), out);
  }
}

// For a term with sign mask s and m Y letters, P|j> = i^m (-1)^popcount(j & s) |j ^ flip>: the
// terms sharing `flip` add their phases into one factor per amplitude and take one pass.
// Amplitudes [first, end) of `in` add to the amplitudes they flip to.
void add_pauli_group(std::span<const PauliTerm> group, std::uint64_t flip, const double* in_re, const double* in_im,
                     double* out_re, double* out_im, std::uint64_t first, std::uint64_t end) {
  // i^m for m mod 4: 1, i, -1, -i.
  const double phase_re[4] = {1.0, 0.0, -1.0, 0.0};
  const double phase_im[4] = {0.0, 1.0, 0.0, -1.0};
  for (std::uint64_t j = first; j < end; ++j) {
    double fr = 0.0;
    double fi = 0.0;
    for (const PauliTerm& term : group) {
      // A letter that both flips and signs is a Y, so this counts the Y letters mod 4.
      const unsigned y_letters = static_cast<unsigned>(std::popcount(term.flip & term.sign)) & 3;
      const double signed_coefficient = (std::popcount(j & term.sign) & 1) ? -term.coefficient : term.coefficient;
      fr = fr + signed_coefficient * phase_re[y_letters];
      fi = fi + signed_coefficient * phase_im[y_letters];
    }
    const std::uint64_t k = j ^ flip;
    // Adds the complex product (fr + i fi)(in[j]) into out[j ^ flip]. For a lone X on the lowest
    // bit (flip 1, sign 0), out[j ^ 1] gains coefficient * in[j].
    out_re[k] = out_re[k] + (fr * in_re[j] - fi * in_im[j]);
    out_im[k] = out_im[k] + (fr * in_im[j] + fi * in_re[j]);
  }
}

}  // namespace

double apply_pauli_terms(std::span<const PauliTerm> terms, const ComplexBuffer& in, ComplexBuffer& out) {
  // Cleared first because every group adds into out.
  out.fill_zero();
  const std::uint64_t len = in.len();
  std::vector<PauliTerm> sorted(terms.begin(), terms.end());
  // The stable sort keeps equal flips adjacent in their given order, which fixes the order of the
  // sums.
  std::stable_sort(sorted.begin(), sorted.end(), [](const PauliTerm& a, const PauliTerm& b) { return a.flip < b.flip; });
  for (std::size_t first = 0; first < sorted.size();) {
    std::size_t last = first;
    while (last < sorted.size() && sorted[last].flip == sorted[first].flip) ++last;
    add_pauli_group(std::span(sorted).subspan(first, last - first), sorted[first].flip, in.re(), in.im(), out.re(),
                    out.im(), 0, len);
    first = last;
  }
  double value = 0.0;
  // Re<in|out> summed over all amplitudes in index order.
  for (std::uint64_t j = 0; j < len; ++j) value = value + (in.re()[j] * out.re()[j] + in.im()[j] * out.im()[j]);
  return value;
}

void apply_pauli_sum(std::span<const PauliTerm> terms, const ComplexBuffer& in, ComplexBuffer& out, unsigned threads,
                     Cancellation* cancel) {
  constexpr std::uint64_t kPiece = std::uint64_t{1} << 15;
  const std::uint64_t len = in.len();
  const std::uint64_t pieces = (len + kPiece - 1) / kPiece;
  auto each_piece = [&](const std::function<void(std::uint64_t, std::uint64_t)>& body) {
    parallel_for(pieces, threads, [&](std::uint64_t piece) { body(piece * kPiece, std::min(len, (piece + 1) * kPiece)); },
                 cancel);
  };
  each_piece([&](std::uint64_t first, std::uint64_t end) {
    // Cleared in parallel pieces of the same 2^15 size used by the groups.
    std::fill(out.re() + first, out.re() + end, 0.0);
    std::fill(out.im() + first, out.im() + end, 0.0);
  });
  std::vector<PauliTerm> sorted(terms.begin(), terms.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const PauliTerm& a, const PauliTerm& b) { return a.flip < b.flip; });
  // Within a group every amplitude is written once (j -> j ^ flip is one to one), so pieces of
  // a group run on any threads; groups add one after another.
  for (std::size_t first = 0; first < sorted.size();) {
    std::size_t last = first;
    while (last < sorted.size() && sorted[last].flip == sorted[first].flip) ++last;
    const std::span<const PauliTerm> group = std::span(sorted).subspan(first, last - first);
    each_piece([&](std::uint64_t begin, std::uint64_t end) {
      add_pauli_group(group, group.front().flip, in.re(), in.im(), out.re(), out.im(), begin, end);
    });
    first = last;
  }
}

void adjoint_step(ComplexBuffer& state, ComplexBuffer& adjoint, std::uint64_t n_qubits,
                  std::span<const std::uint64_t> sorted_targets, std::span<const StepGate> gates) {
  // Any target count other than 1 takes the two-target kernel.
  if (sorted_targets.size() == 1) return run_step<1>(state, adjoint, n_qubits, sorted_targets, gates);
  run_step<2>(state, adjoint, n_qubits, sorted_targets, gates);
}

}  // namespace telm
