// The block loops of the backward sweep that carries the state and every label's adjoint state
// at once, compiled once per instruction-set variant next to adjoint_loops.hpp (whose load, store
// and multiply it uses): every function here has internal linkage inside the variant's namespace.
#ifndef TELM_KERNEL_VARIANT
#error "define TELM_KERNEL_VARIANT before including statevector/adjoint_sweep_loops.hpp"
#endif

// Included after statevector/adjoint_loops.hpp, in the same variant namespace.
#include <algorithm>

namespace telm::TELM_KERNEL_VARIANT {
namespace {

// y = M x for one matrix of a gate, with the loop its shape allows.
template <std::size_t D, class T>
[[gnu::always_inline]] inline void multiply_shaped(std::uint8_t shape, const double* mr, const double* mi, const T* xr,
                                                   const T* xi, T* yr, T* yi) {
  switch (static_cast<AdjointShape>(shape)) {
    case AdjointShape::Diagonal: return multiply<D, AdjointShape::Diagonal>(mr, mi, xr, xi, yr, yi);
    case AdjointShape::Real: return multiply<D, AdjointShape::Real>(mr, mi, xr, xi, yr, yi);
    case AdjointShape::General: return multiply<D, AdjointShape::General>(mr, mi, xr, xi, yr, yi);
  }
}

// A group's D amplitudes at base + offsets[k], T wide.
template <std::size_t D, class T>
struct OffsetAccess {
  const std::uint64_t* offsets;
  [[gnu::always_inline]] void read(const double* part, std::uint64_t base, T* out) const {
    for (std::size_t k = 0; k < D; ++k) out[k] = load<T>(part + base + offsets[k]);
  }
  [[gnu::always_inline]] void write(double* part, std::uint64_t base, const T* in) const {
    for (std::size_t k = 0; k < D; ++k) store<T>(part + base + offsets[k], in[k]);
  }
};

// One target of stride 1 or 2: the eight amplitudes from base hold four pairs, which two
// shuffles turn into lanes of first and second elements (and back).
template <std::uint64_t Stride>
struct InterleavedAccess {
  static constexpr LaneIndex kFirst = Stride == 1 ? LaneIndex{0, 2, 4, 6} : LaneIndex{0, 1, 4, 5};
  static constexpr LaneIndex kSecond = Stride == 1 ? LaneIndex{1, 3, 5, 7} : LaneIndex{2, 3, 6, 7};
  static constexpr LaneIndex kLow = Stride == 1 ? LaneIndex{0, 4, 1, 5} : LaneIndex{0, 1, 4, 5};
  static constexpr LaneIndex kHigh = Stride == 1 ? LaneIndex{2, 6, 3, 7} : LaneIndex{2, 3, 6, 7};
  [[gnu::always_inline]] void read(const double* part, std::uint64_t base, Lanes* out) const {
    const Lanes low = load<Lanes>(part + base), high = load<Lanes>(part + base + 4);
    out[0] = __builtin_shuffle(low, high, kFirst);
    out[1] = __builtin_shuffle(low, high, kSecond);
  }
  [[gnu::always_inline]] void write(double* part, std::uint64_t base, const Lanes* in) const {
    store<Lanes>(part + base, __builtin_shuffle(in[0], in[1], kLow));
    store<Lanes>(part + base + 4, __builtin_shuffle(in[0], in[1], kHigh));
  }
};

// One group of D amplitudes (or one group per lane) at `base`: the state's derivative products
// D_a x are made once and kept, the state moves back through the gates; then each label's
// adjoint state y adds Re <y| D_a x> to its sums and moves back through the same gates.
// `scratch` holds sizeof(T) / 8 lanes per sum, label after label.
template <std::size_t D, class T, class Access>
[[gnu::always_inline]] inline void sweep_group(const SweepBuffers& v, std::uint64_t base, const Access& access,
                                               const StepMatrices<D>& m, double* __restrict scratch) {
  constexpr std::size_t kWidth = sizeof(T) / sizeof(double);
  T xr[D], xi[D];
  access.read(v.sr, base, xr);
  access.read(v.si, base, xi);
  T dr[kMaxStepGates][kMaxStepDerivatives][D];
  T di[kMaxStepGates][kMaxStepDerivatives][D];
  const bool derive = v.n_labels > 0;
  for (std::size_t g = 0; g < m.n_gates; ++g) {
    const GateMatrices<D>& gate = m.gates[g];
    if (derive) {
      for (std::size_t a = 0; a < gate.n_derivatives; ++a) {
        multiply_shaped<D>(gate.derivative_shape[a], gate.derivative_re[a], gate.derivative_im[a], xr, xi, dr[g][a],
                              di[g][a]);
      }
    }
    T ur[D], ui[D];
    multiply_shaped<D>(gate.inverse_shape, gate.inverse_re, gate.inverse_im, xr, xi, ur, ui);
    for (std::size_t k = 0; k < D; ++k) {
      xr[k] = ur[k];
      xi[k] = ui[k];
    }
  }
  access.write(v.sr, base, xr);
  access.write(v.si, base, xi);
  for (std::size_t label = 0; label < v.n_labels; ++label) {
    double* const ar = v.ar[label];
    double* const ai = v.ai[label];
    double* const sums = scratch + label * kSweepSums * kWidth;
    T yr[D], yi[D];
    access.read(ar, base, yr);
    access.read(ai, base, yi);
    for (std::size_t g = 0; g < m.n_gates; ++g) {
      const GateMatrices<D>& gate = m.gates[g];
      for (std::size_t a = 0; a < gate.n_derivatives; ++a) {
        double* const at = sums + (g * kMaxStepDerivatives + a) * kWidth;
        T sum = load<T>(at);
        for (std::size_t k = 0; k < D; ++k) sum = sum + (yr[k] * dr[g][a][k] + yi[k] * di[g][a][k]);
        store<T>(at, sum);
      }
      T ur[D], ui[D];
      multiply_shaped<D>(gate.inverse_shape, gate.inverse_re, gate.inverse_im, yr, yi, ur, ui);
      for (std::size_t k = 0; k < D; ++k) {
        yr[k] = ur[k];
        yi[k] = ui[k];
      }
    }
    access.write(ar, base, yr);
    access.write(ai, base, yi);
  }
}

// Strides are those of the targets, the highest first; groups are visited in runs of bases that
// are consecutive indices (the run length is the lowest stride), four at a time where the run
// allows. sums[label * kSweepSums + g * kMaxStepDerivatives + a] receives 2 Re <y| D_a x> summed
// over the buffers: each lane's sum in visiting order, then the lanes in order, so the result
// depends on the buffers' contents and length only.
template <std::size_t K>
void sweep_blocks(const SweepBuffers& v, std::uint64_t total, const std::uint64_t (&strides)[K],
                  const StepMatrices<std::size_t{1} << K>& unit, double* __restrict scratch, double* sums) {
  constexpr std::size_t D = std::size_t{1} << K;
  // A copy on the stack, which the stores to the buffers cannot alias: its counts, shapes and
  // entries stay in registers or are read once per group.
  StepMatrices<D> m;
  m.n_gates = unit.n_gates;
  std::copy_n(unit.gates, unit.n_gates, m.gates);
  std::uint64_t offsets[D];
  for (std::size_t k = 0; k < D; ++k) {
    offsets[k] = 0;
    for (std::size_t t = 0; t < K; ++t) {
      if ((k >> (K - 1 - t)) & 1) offsets[k] += strides[t];
    }
  }
  const std::uint64_t run = strides[K - 1];
  const bool interleaved = K == 1 && run < kLaneCount && total >= 8;
  const bool lanes = run >= kLaneCount || interleaved;
  const std::size_t width = lanes ? kLaneCount : 1;
  for (std::size_t i = 0; i < v.n_labels * kSweepSums * width; ++i) scratch[i] = 0.0;
  const OffsetAccess<D, Lanes> lane_access{offsets};
  const OffsetAccess<D, double> scalar_access{offsets};
  auto visit_run = [&](std::uint64_t start) {
    if (lanes) {
      for (std::uint64_t b = start; b < start + run; b += kLaneCount) sweep_group<D, Lanes>(v, b, lane_access, m, scratch);
    } else {
      for (std::uint64_t b = start; b < start + run; ++b) sweep_group<D, double>(v, b, scalar_access, m, scratch);
    }
  };
  if constexpr (K == 1) {
    if (interleaved) {
      for (std::uint64_t b = 0; b < total; b += 8) {
        if (run == 1) sweep_group<2, Lanes>(v, b, InterleavedAccess<1>{}, m, scratch);
        if (run == 2) sweep_group<2, Lanes>(v, b, InterleavedAccess<2>{}, m, scratch);
      }
    } else {
      for (std::uint64_t h = 0; h < total; h += 2 * strides[0]) visit_run(h);
    }
  } else {
    for (std::uint64_t h = 0; h < total; h += 2 * strides[0]) {
      for (std::uint64_t l = h; l < h + strides[0]; l += 2 * strides[1]) visit_run(l);
    }
  }
  for (std::size_t label = 0; label < v.n_labels; ++label) {
    for (std::size_t g = 0; g < m.n_gates; ++g) {
      for (std::size_t a = 0; a < m.gates[g].n_derivatives; ++a) {
        const std::size_t i = g * kMaxStepDerivatives + a;
        const double* lane_sums = scratch + (label * kSweepSums + i) * width;
        double sum = 0.0;
        for (std::size_t lane = 0; lane < width; ++lane) sum = sum + lane_sums[lane];
        sums[label * kSweepSums + i] = 2.0 * sum;
      }
    }
  }
}

// One sweep unit on one target (K = 1) or two (K = 2), see sweep_blocks; `scratch` holds
// kSweepScratchPerLabel doubles per label.
template <std::size_t K>
void adjoint_sweep(const SweepBuffers& v, std::uint64_t total, const std::uint64_t* strides,
                   const StepMatrices<std::size_t{1} << K>& m, double* scratch, double* sums) {
  std::uint64_t fixed[K];
  for (std::size_t t = 0; t < K; ++t) fixed[t] = strides[t];
  sweep_blocks<K>(v, total, fixed, m, scratch, sums);
}

}  // namespace
}  // namespace telm::TELM_KERNEL_VARIANT
