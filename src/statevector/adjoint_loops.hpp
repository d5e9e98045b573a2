// The block loops of adjoint differentiation's backward step (see adjoint_kernels.hpp),
// compiled once per instruction-set variant like statevector/qubit_loops.hpp and included next to
// it: every function here has internal linkage inside the variant's namespace.
#ifndef TELM_KERNEL_VARIANT
#error "define TELM_KERNEL_VARIANT before including statevector/adjoint_loops.hpp"
#endif

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "statevector/adjoint_step_data.hpp"

namespace telm::TELM_KERNEL_VARIANT {
namespace {

// The baseline variant has no 32-byte registers; the vectors here never cross a call (everything
// taking or returning one is always inlined), so the calling convention GCC warns about never
// applies. GCC reports it at the end of the file, hence no pop.
#pragma GCC diagnostic ignored "-Wpsabi"

constexpr std::size_t kMaxSums = kMaxStepGates * kMaxStepDerivatives;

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
    __builtin_memcpy(&v, p, sizeof v);
    return v;
  }
}

template <class T>
[[gnu::always_inline]] inline void store(double* p, T v) {
  if constexpr (std::is_same_v<T, double>) {
    *p = v;
  } else {
    __builtin_memcpy(p, &v, sizeof v);
  }
}

// y = M x for a D x D matrix, each row summed from 0.0 in ascending column order.
template <std::size_t D, AdjointShape S, class T>
[[gnu::always_inline]] inline void multiply(const double* mr, const double* mi, const T* xr, const T* xi, T* yr,
                                            T* yi) {
  for (std::size_t r = 0; r < D; ++r) {
    if constexpr (S == AdjointShape::Diagonal) {
      yr[r] = mr[r * D + r] * xr[r] - mi[r * D + r] * xi[r];
      yi[r] = mr[r * D + r] * xi[r] + mi[r * D + r] * xr[r];
      continue;
    }
    T sr = T{} + 0.0;
    T si = T{} + 0.0;
    for (std::size_t c = 0; c < D; ++c) {
      if constexpr (S == AdjointShape::Real) {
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
template <std::size_t D, AdjointShape S, class T>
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

// The block at `base` (entries base + offsets[k]), T wide.
template <std::size_t D, AdjointShape S, class T>
[[gnu::always_inline]] inline void step_block(const AdjointBuffers& v, std::uint64_t base, const std::uint64_t* offsets,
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
template <std::uint64_t Stride, AdjointShape S>
[[gnu::always_inline]] inline void step_interleaved(const AdjointBuffers& v, std::uint64_t base, const StepMatrices<2>& m,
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
template <std::size_t K, AdjointShape S>
void step_blocks(const AdjointBuffers& v, std::uint64_t total, const std::uint64_t (&strides)[K],
                 const StepMatrices<std::size_t{1} << K>& m, double* const* out) {
  constexpr std::size_t D = std::size_t{1} << K;
  std::uint64_t offsets[D];
  for (std::size_t k = 0; k < D; ++k) {
    offsets[k] = 0;
    for (std::size_t t = 0; t < K; ++t) {
      if ((k >> (K - 1 - t)) & 1) offsets[k] += strides[t];
    }
  }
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

// One step on one target (K = 1) or two (K = 2) of strides `strides`, highest first; out[g][a]
// receives gate g's derivative a.
template <std::size_t K>
void adjoint_blocks(const AdjointBuffers& v, std::uint64_t total, const std::uint64_t* strides,
                    const StepMatrices<std::size_t{1} << K>& m, AdjointShape shape, double* const* out) {
  std::uint64_t fixed[K];
  for (std::size_t t = 0; t < K; ++t) fixed[t] = strides[t];
  switch (shape) {
    case AdjointShape::Diagonal: return step_blocks<K, AdjointShape::Diagonal>(v, total, fixed, m, out);
    case AdjointShape::Real: return step_blocks<K, AdjointShape::Real>(v, total, fixed, m, out);
    case AdjointShape::General: return step_blocks<K, AdjointShape::General>(v, total, fixed, m, out);
  }
}

}  // namespace
}  // namespace telm::TELM_KERNEL_VARIANT
