#include "statevector/adjoint_kernels.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>
#include <vector>

namespace telm {
namespace {

// Four doubles, one AVX2 register: the backward step walks four neighbouring blocks at once
// wherever the lowest target's stride leaves four contiguous amplitudes. The sums of the
// derivatives are kept per lane and added in lane order at the end, so results do not depend
// on the compiler's choices.
using Lanes = double __attribute__((vector_size(32)));
constexpr std::uint64_t kLaneCount = 4;

template <class T>
[[gnu::always_inline]] inline T load(const double* p) {
  if constexpr (std::is_same_v<T, double>) {
    return *p;
  } else {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
}

template <class T>
[[gnu::always_inline]] inline void store(double* p, T v) {
  if constexpr (std::is_same_v<T, double>) {
    *p = v;
  } else {
    std::memcpy(p, &v, sizeof v);
  }
}

// One gate's matrices split into real and imaginary parts.
template <std::size_t D>
struct GateMatrices {
  double inverse_re[D * D];
  double inverse_im[D * D];
  double derivative_re[kMaxStepDerivatives][D * D];
  double derivative_im[kMaxStepDerivatives][D * D];
  std::size_t n_derivatives;
};

// The gates of one step, in backward order; gate g's sums are kMaxStepDerivatives from g's.
template <std::size_t D>
struct StepMatrices {
  GateMatrices<D> gates[kMaxStepGates];
  std::size_t n_gates;
};
constexpr std::size_t kMaxSums = kMaxStepGates * kMaxStepDerivatives;

// What every matrix of a step has in common; the loops leave out the products of entries that
// are zero (rotations about Y are real, about Z and phases diagonal).
enum class Shape { General, Real, Diagonal };

// y = M x for a D x D matrix, each row summed from 0.0 in ascending column order.
template <std::size_t D, Shape S, class T>
[[gnu::always_inline]] inline void multiply(const double* mr, const double* mi, const T* xr, const T* xi, T* yr,
                                            T* yi) {
  for (std::size_t r = 0; r < D; ++r) {
    if constexpr (S == Shape::Diagonal) {
      yr[r] = mr[r * D + r] * xr[r] - mi[r * D + r] * xi[r];
      yi[r] = mr[r * D + r] * xi[r] + mi[r * D + r] * xr[r];
      continue;
    }
    T sr = T{} + 0.0;
    T si = T{} + 0.0;
    for (std::size_t c = 0; c < D; ++c) {
      if constexpr (S == Shape::Real) {
        sr = sr + mr[r * D + c] * xr[c];
        si = si + mr[r * D + c] * xi[c];
      } else {
        sr = sr + (mr[r * D + c] * xr[c] - mi[r * D + c] * xi[c]);
        si = si + (mr[r * D + c] * xi[c] + mi[r * D + c] * xr[c]);
      }
    }
    yr[r] = sr;
    yi[r] = si;
  }
}

// One block (or one block per lane) in registers: adds Re <y| D_a |x> to sums[a], then replaces
// x and y by inverse x and inverse y.
template <std::size_t D, Shape S, class T>
[[gnu::always_inline]] inline void step_values(T* xr, T* xi, T* yr, T* yi, const StepMatrices<D>& step, T* sums) {
  for (std::size_t g = 0; g < step.n_gates; ++g) {
    const GateMatrices<D>& m = step.gates[g];
    for (std::size_t a = 0; a < m.n_derivatives; ++a) {
      T dr[D], di[D];
      multiply<D, S>(m.derivative_re[a], m.derivative_im[a], xr, xi, dr, di);
      T sum = sums[g * kMaxStepDerivatives + a];
      for (std::size_t k = 0; k < D; ++k) sum = sum + (yr[k] * dr[k] + yi[k] * di[k]);
      sums[g * kMaxStepDerivatives + a] = sum;
    }
    T ur[D], ui[D];
    multiply<D, S>(m.inverse_re, m.inverse_im, xr, xi, ur, ui);
    multiply<D, S>(m.inverse_re, m.inverse_im, yr, yi, xr, xi);
    for (std::size_t k = 0; k < D; ++k) {
      yr[k] = xr[k];
      yi[k] = xi[k];
      xr[k] = ur[k];
      xi[k] = ui[k];
    }
  }
}

struct Buffers {
  double* __restrict sr;
  double* __restrict si;
  double* __restrict ar;
  double* __restrict ai;
};

// The block at `base` (entries base + offsets[k]), T wide.
template <std::size_t D, Shape S, class T>
[[gnu::always_inline]] inline void step_block(const Buffers& v, std::uint64_t base, const std::uint64_t* offsets,
                                              const StepMatrices<D>& m, T* sums) {
  T xr[D], xi[D], yr[D], yi[D];
  for (std::size_t k = 0; k < D; ++k) {
    xr[k] = load<T>(v.sr + base + offsets[k]);
    xi[k] = load<T>(v.si + base + offsets[k]);
    yr[k] = load<T>(v.ar + base + offsets[k]);
    yi[k] = load<T>(v.ai + base + offsets[k]);
  }
  step_values<D, S>(xr, xi, yr, yi, m, sums);
  for (std::size_t k = 0; k < D; ++k) {
    store<T>(v.sr + base + offsets[k], xr[k]);
    store<T>(v.si + base + offsets[k], xi[k]);
    store<T>(v.ar + base + offsets[k], yr[k]);
    store<T>(v.ai + base + offsets[k], yi[k]);
  }
}

using LaneIndex = long long __attribute__((vector_size(32)));

// One target of stride 1 or 2: the eight amplitudes from `base` hold four pairs, which two
// shuffles turn into lanes of first and second elements (and back).
template <std::uint64_t Stride, Shape S>
[[gnu::always_inline]] inline void step_interleaved(const Buffers& v, std::uint64_t base, const StepMatrices<2>& m,
                                                    Lanes* sums) {
  constexpr LaneIndex kFirst = Stride == 1 ? LaneIndex{0, 2, 4, 6} : LaneIndex{0, 1, 4, 5};
  constexpr LaneIndex kSecond = Stride == 1 ? LaneIndex{1, 3, 5, 7} : LaneIndex{2, 3, 6, 7};
  constexpr LaneIndex kLow = Stride == 1 ? LaneIndex{0, 4, 1, 5} : LaneIndex{0, 1, 4, 5};
  constexpr LaneIndex kHigh = Stride == 1 ? LaneIndex{2, 6, 3, 7} : LaneIndex{2, 3, 6, 7};
  double* parts[4] = {v.sr, v.si, v.ar, v.ai};
  Lanes first[4], second[4];
  for (int p = 0; p < 4; ++p) {
    const Lanes low = load<Lanes>(parts[p] + base), high = load<Lanes>(parts[p] + base + 4);
    first[p] = __builtin_shuffle(low, high, kFirst);
    second[p] = __builtin_shuffle(low, high, kSecond);
  }
  Lanes xr[2] = {first[0], second[0]}, xi[2] = {first[1], second[1]};
  Lanes yr[2] = {first[2], second[2]}, yi[2] = {first[3], second[3]};
  step_values<2, S>(xr, xi, yr, yi, m, sums);
  const Lanes* out[4][2] = {{&xr[0], &xr[1]}, {&xi[0], &xi[1]}, {&yr[0], &yr[1]}, {&yi[0], &yi[1]}};
  for (int p = 0; p < 4; ++p) {
    store<Lanes>(parts[p] + base, __builtin_shuffle(*out[p][0], *out[p][1], kLow));
    store<Lanes>(parts[p] + base + 4, __builtin_shuffle(*out[p][0], *out[p][1], kHigh));
  }
}

// Strides are those of the targets, the highest first. Blocks are visited in runs of bases that
// are consecutive indices: the run length is the lowest stride.
template <std::size_t K, Shape S>
void step_blocks(ComplexBuffer& state, ComplexBuffer& adjoint, const std::uint64_t (&strides)[K],
                 const StepMatrices<std::size_t{1} << K>& m, const std::span<double>* out) {
  constexpr std::size_t D = std::size_t{1} << K;
  std::uint64_t offsets[D];
  for (std::size_t k = 0; k < D; ++k) {
    offsets[k] = 0;
    for (std::size_t t = 0; t < K; ++t) {
      if ((k >> (K - 1 - t)) & 1) offsets[k] += strides[t];
    }
  }
  const Buffers v{state.re(), state.im(), adjoint.re(), adjoint.im()};
  const std::uint64_t total = state.len();
  const std::uint64_t run = strides[K - 1];
  Lanes lane_sums[kMaxSums] = {};
  double scalar_sums[kMaxSums] = {};
  if (K == 1 && run < kLaneCount && total >= 8) {
    for (std::uint64_t b = 0; b < total; b += 8) {
      if constexpr (K == 1) {
        if (run == 1) step_interleaved<1, S>(v, b, m, lane_sums);
        if (run == 2) step_interleaved<2, S>(v, b, m, lane_sums);
      }
    }
  } else {
    auto visit_run = [&](std::uint64_t start) {
      if (run >= kLaneCount) {
        for (std::uint64_t b = start; b < start + run; b += kLaneCount) step_block<D, S, Lanes>(v, b, offsets, m, lane_sums);
      } else {
        for (std::uint64_t b = start; b < start + run; ++b) step_block<D, S, double>(v, b, offsets, m, scalar_sums);
      }
    };
    if constexpr (K == 1) {
      for (std::uint64_t h = 0; h < total; h += 2 * strides[0]) visit_run(h);
    } else {
      for (std::uint64_t h = 0; h < total; h += 2 * strides[0]) {
        for (std::uint64_t l = h; l < h + strides[0]; l += 2 * strides[1]) visit_run(l);
      }
    }
  }
  for (std::size_t g = 0; g < m.n_gates; ++g) {
    for (std::size_t a = 0; a < m.gates[g].n_derivatives; ++a) {
      const std::size_t i = g * kMaxStepDerivatives + a;
      double sum = scalar_sums[i];
      for (std::uint64_t lane = 0; lane < kLaneCount; ++lane) sum = sum + lane_sums[i][lane];
      out[g][a] = 2.0 * sum;
    }
  }
}

template <std::size_t D>
Shape shape_of(const StepMatrices<D>& m) {
  bool real = true, diagonal = true;
  auto look = [&](const double* re, const double* im) {
    for (std::size_t i = 0; i < D * D; ++i) {
      if (im[i] != 0.0) real = false;
      if (i % (D + 1) != 0 && (re[i] != 0.0 || im[i] != 0.0)) diagonal = false;
    }
  };
  for (std::size_t g = 0; g < m.n_gates; ++g) {
    look(m.gates[g].inverse_re, m.gates[g].inverse_im);
    for (std::size_t a = 0; a < m.gates[g].n_derivatives; ++a) look(m.gates[g].derivative_re[a], m.gates[g].derivative_im[a]);
  }
  if (diagonal) return Shape::Diagonal;
  return real ? Shape::Real : Shape::General;
}

template <std::size_t K>
void run_step(ComplexBuffer& state, ComplexBuffer& adjoint, std::uint64_t n_qubits,
              std::span<const std::uint64_t> sorted_targets, std::span<const StepGate> gates) {
  constexpr std::size_t D = std::size_t{1} << K;
  StepMatrices<D> m{};
  m.n_gates = gates.size();
  std::span<double> out[kMaxStepGates];
  for (std::size_t g = 0; g < gates.size(); ++g) {
    GateMatrices<D>& matrices = m.gates[g];
    for (std::size_t i = 0; i < D * D; ++i) {
      matrices.inverse_re[i] = gates[g].inverse[i].re;
      matrices.inverse_im[i] = gates[g].inverse[i].im;
    }
    matrices.n_derivatives = gates[g].out.size();
    for (std::size_t a = 0; a < matrices.n_derivatives; ++a) {
      for (std::size_t i = 0; i < D * D; ++i) {
        matrices.derivative_re[a][i] = gates[g].derivatives[a * D * D + i].re;
        matrices.derivative_im[a][i] = gates[g].derivatives[a * D * D + i].im;
      }
    }
    out[g] = gates[g].out;
  }
  std::uint64_t strides[K];
  for (std::size_t t = 0; t < K; ++t) strides[t] = std::uint64_t{1} << (n_qubits - 1 - sorted_targets[t]);
  switch (shape_of(m)) {
    case Shape::Diagonal: return step_blocks<K, Shape::Diagonal>(state, adjoint, strides, m, out);
    case Shape::Real: return step_blocks<K, Shape::Real>(state, adjoint, strides, m, out);
    case Shape::General: return step_blocks<K, Shape::General>(state, adjoint, strides, m, out);
  }
}

// For a term with sign mask s and m Y letters, P|j> = i^m (-1)^popcount(j & s) |j ^ flip>: the
// terms sharing `flip` add their phases into one factor per amplitude and take one pass.
void add_pauli_group(std::span<const PauliTerm> group, std::uint64_t flip, const double* in_re, const double* in_im,
                     double* out_re, double* out_im, std::uint64_t len) {
  const double phase_re[4] = {1.0, 0.0, -1.0, 0.0};
  const double phase_im[4] = {0.0, 1.0, 0.0, -1.0};
  for (std::uint64_t j = 0; j < len; ++j) {
    double fr = 0.0;
    double fi = 0.0;
    for (const PauliTerm& term : group) {
      const unsigned y_letters = static_cast<unsigned>(std::popcount(term.flip & term.sign)) & 3;
      const double signed_coefficient = (std::popcount(j & term.sign) & 1) ? -term.coefficient : term.coefficient;
      fr = fr + signed_coefficient * phase_re[y_letters];
      fi = fi + signed_coefficient * phase_im[y_letters];
    }
    const std::uint64_t k = j ^ flip;
    out_re[k] = out_re[k] + (fr * in_re[j] - fi * in_im[j]);
    out_im[k] = out_im[k] + (fr * in_im[j] + fi * in_re[j]);
  }
}

}  // namespace

double apply_pauli_terms(std::span<const PauliTerm> terms, const ComplexBuffer& in, ComplexBuffer& out) {
  out.fill_zero();
  const std::uint64_t len = in.len();
  std::vector<PauliTerm> sorted(terms.begin(), terms.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const PauliTerm& a, const PauliTerm& b) { return a.flip < b.flip; });
  for (std::size_t first = 0; first < sorted.size();) {
    std::size_t last = first;
    while (last < sorted.size() && sorted[last].flip == sorted[first].flip) ++last;
    add_pauli_group(std::span(sorted).subspan(first, last - first), sorted[first].flip, in.re(), in.im(), out.re(),
                    out.im(), len);
    first = last;
  }
  double value = 0.0;
  for (std::uint64_t j = 0; j < len; ++j) value = value + (in.re()[j] * out.re()[j] + in.im()[j] * out.im()[j]);
  return value;
}

void adjoint_step(ComplexBuffer& state, ComplexBuffer& adjoint, std::uint64_t n_qubits,
                  std::span<const std::uint64_t> sorted_targets, std::span<const StepGate> gates) {
  if (sorted_targets.size() == 1) return run_step<1>(state, adjoint, n_qubits, sorted_targets, gates);
  run_step<2>(state, adjoint, n_qubits, sorted_targets, gates);
}

}  // namespace telm
