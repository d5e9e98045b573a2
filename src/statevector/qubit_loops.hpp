// The dedicated one- and two-qubit loops, compiled once per instruction-set variant: each
// qubit_loops_<variant>.cpp defines TELM_KERNEL_VARIANT (a namespace name) and includes this file,
// so every variant's functions have names of their own and the linker cannot mix them up. The
// loops call no inline function from elsewhere (std::array's included) except the always-inlined
// pacing of statevector/pacer.hpp: a shared inline function could be kept from the widest variant
// and run on a processor without its instructions.
#ifndef TELM_KERNEL_VARIANT
#error "define TELM_KERNEL_VARIANT before including statevector/qubit_loops.hpp"
#endif

#include <cstddef>
#include <cstdint>

#include "core/complex.hpp"
#include "statevector/gather_scatter.hpp"  // QubitKernel::Loop only
#include "statevector/pacer.hpp"

namespace telm::TELM_KERNEL_VARIANT {
// Internal linkage as well: no function or instantiation here is shared between variants.
namespace {

// ---------------------------------------------------------------------------------------------
// Dedicated loops for one and two targets of dimension 2. They walk the blocks directly instead
// of through offset lists, so the innermost loop runs over contiguous amplitudes and vectorises.
//
// They compute what the generic loop computes: each row starts at 0.0 and adds the column terms
// (m_re x_re - m_im x_im, m_re x_im + m_im x_re) in ascending column order. Where the matrix has
// exact zeros the corresponding products are left out, which for finite amplitudes changes no
// bit of the result:
//  - a product with a zero factor is a signed zero, and subtracting or adding a signed zero to a
//    non-zero value gives that value exactly, so a term m_re x_re - 0 x_im is m_re x_re unless
//    that is itself zero;
//  - a term that is a signed zero leaves the running sum unchanged: the sum starts at +0.0 and
//    under round-to-nearest is never -0.0 (x + y is -0.0 only when both are -0.0), and
//    s + (+-0.0) = s for every s other than -0.0.
// So real matrices (H, RY, CNOT, CZ, ...) drop the imaginary-part products, RX-shaped matrices
// (real diagonal, imaginary off-diagonal) drop the zero parts, and matrices with at most one
// non-zero entry per row (X, Z, RZ, CNOT, CZ, SWAP, RZZ, ...) keep only that entry's term.
// ---------------------------------------------------------------------------------------------

// Which parts of a matrix entry may be non-zero.
enum class Part { Complex, Real, Imaginary };

// T is double, or a vector of doubles whose lanes get the same operations.
template <Part P, class T>
[[gnu::always_inline]] inline T term_re(T mr, T mi, T xr, T xi) {
  if constexpr (P == Part::Complex) return mr * xr - mi * xi;
  if constexpr (P == Part::Real) return mr * xr;
  if constexpr (P == Part::Imaginary) return -(mi * xi);
}

template <Part P, class T>
[[gnu::always_inline]] inline T term_im(T mr, T mi, T xr, T xi) {
  if constexpr (P == Part::Complex) return mr * xi + mi * xr;
  if constexpr (P == Part::Real) return mr * xi;
  if constexpr (P == Part::Imaginary) return mi * xr;
}
// Calls step(i0, i1) for every pair of amplitudes that differ only in a dimension-2 target with
// stride `s` (i1 = i0 + s), in ascending order; false when the pacer stopped it part-way.
template <class Step>
[[gnu::always_inline]] inline bool for_each_pair(std::uint64_t total, std::uint64_t s, Pacer& pacer, Step step) {
  if (s == 1) {
    return in_chunks(0, total, 2, 1, pacer, [&](std::uint64_t from, std::uint64_t to) {
#pragma GCC ivdep
      for (std::uint64_t i = from; i < to; i += 2) step(i, i + 1);
    });
  }
  // Short runs of pairs, with the run length known to the compiler so that it unrolls them.
  if (s == 2) {
    return in_chunks(0, total, 4, 1, pacer, [&](std::uint64_t from, std::uint64_t to) {
#pragma GCC ivdep
      for (std::uint64_t h = from; h < to; h += 4) {
        step(h, h + 2);
        step(h + 1, h + 3);
      }
    });
  }
  if (s == 4) {
    return in_chunks(0, total, 8, 1, pacer, [&](std::uint64_t from, std::uint64_t to) {
#pragma GCC ivdep
      for (std::uint64_t h = from; h < to; h += 8) {
        for (std::uint64_t i = h; i < h + 4; ++i) step(i, i + 4);
      }
    });
  }
  if (2 * s <= Pacer::kCheckEvery) {
    return in_chunks(0, total, 2 * s, 1, pacer, [&](std::uint64_t from, std::uint64_t to) {
      for (std::uint64_t h = from; h < to; h += 2 * s) {
#pragma GCC ivdep
        for (std::uint64_t i = h; i < h + s; ++i) step(i, i + s);
      }
    });
  }
  for (std::uint64_t h = 0; h < total; h += 2 * s) {
    const bool completed = in_chunks(h, h + s, 1, 2, pacer, [&](std::uint64_t from, std::uint64_t to) {
#pragma GCC ivdep
      for (std::uint64_t i = from; i < to; ++i) step(i, i + s);
    });
    if (!completed) return false;
  }
  return true;
}

// Calls step(base) for every block of two dimension-2 targets with strides high > low, in
// ascending order; the block is (base, base + low, base + high, base + high + low). False when
// the pacer stopped it part-way.
template <class Step>
[[gnu::always_inline]] inline bool for_each_quad(std::uint64_t total, std::uint64_t high, std::uint64_t low,
                                                 Pacer& pacer, Step step) {
  constexpr std::uint64_t kCheckEvery = Pacer::kCheckEvery;
  if (low == 1 && high == 2) {
    return in_chunks(0, total, 4, 1, pacer, [&](std::uint64_t from, std::uint64_t to) {
#pragma GCC ivdep
      for (std::uint64_t b = from; b < to; b += 4) step(b);
    });
  }
  if (low == 1) {
    if (2 * high <= kCheckEvery) {
      return in_chunks(0, total, 2 * high, 1, pacer, [&](std::uint64_t from, std::uint64_t to) {
        for (std::uint64_t h = from; h < to; h += 2 * high) {
#pragma GCC ivdep
          for (std::uint64_t b = h; b < h + high; b += 2) step(b);
        }
      });
    }
    for (std::uint64_t h = 0; h < total; h += 2 * high) {
      const bool completed = in_chunks(h, h + high, 2, 2, pacer, [&](std::uint64_t from, std::uint64_t to) {
#pragma GCC ivdep
        for (std::uint64_t b = from; b < to; b += 2) step(b);
      });
      if (!completed) return false;
    }
    return true;
  }
  // Each index of a range of bases m stands for two amplitudes, each index of a range of b for four.
  const auto blocks_of_low = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t m = from; m < to; m += 2 * low) {
#pragma GCC ivdep
      for (std::uint64_t b = m; b < m + low; ++b) step(b);
    }
  };
  if (2 * high <= kCheckEvery) {
    return in_chunks(0, total, 2 * high, 1, pacer, [&](std::uint64_t from, std::uint64_t to) {
      for (std::uint64_t h = from; h < to; h += 2 * high) blocks_of_low(h, h + high);
    });
  }
  for (std::uint64_t h = 0; h < total; h += 2 * high) {
    if (4 * low <= kCheckEvery) {  // a block of 2 * low bases holds 4 * low amplitudes
      if (!in_chunks(h, h + high, 2 * low, 2, pacer, blocks_of_low)) return false;
      continue;
    }
    for (std::uint64_t m = h; m < h + high; m += 2 * low) {
      const bool completed = in_chunks(m, m + low, 1, 4, pacer, [&](std::uint64_t from, std::uint64_t to) {
#pragma GCC ivdep
        for (std::uint64_t b = from; b < to; ++b) step(b);
      });
      if (!completed) return false;
    }
  }
  return true;
}

// Rows (0, 1) of [[m00, m01], [m10, m11]]; Diagonal and Off give the parts of m00, m11 and of
// m01, m10 that may be non-zero.
template <Part Diagonal, Part Off>
bool dense_one_qubit(double* __restrict re, double* __restrict im, std::uint64_t total, std::uint64_t s,
                     const Complex* m, Pacer& pacer) {
  const double m00r = m[0].re, m00i = m[0].im, m01r = m[1].re, m01i = m[1].im;
  const double m10r = m[2].re, m10i = m[2].im, m11r = m[3].re, m11i = m[3].im;
  return for_each_pair(total, s, pacer, [=](std::uint64_t i0, std::uint64_t i1) {
    const double x0r = re[i0], x0i = im[i0], x1r = re[i1], x1i = im[i1];
    re[i0] = (0.0 + term_re<Diagonal>(m00r, m00i, x0r, x0i)) + term_re<Off>(m01r, m01i, x1r, x1i);
    im[i0] = (0.0 + term_im<Diagonal>(m00r, m00i, x0r, x0i)) + term_im<Off>(m01r, m01i, x1r, x1i);
    re[i1] = (0.0 + term_re<Off>(m10r, m10i, x0r, x0i)) + term_re<Diagonal>(m11r, m11i, x1r, x1i);
    im[i1] = (0.0 + term_im<Off>(m10r, m10i, x0r, x0i)) + term_im<Diagonal>(m11r, m11i, x1r, x1i);
  });
}

// Row r takes its one entry from column column[r].
template <Part P>
bool single_entry_one_qubit(double* __restrict re, double* __restrict im, std::uint64_t total, std::uint64_t s,
                            const Complex* m, const std::uint64_t (&column)[2], Pacer& pacer) {
  const double ar = m[column[0]].re, ai = m[column[0]].im;
  const double br = m[2 + column[1]].re, bi = m[2 + column[1]].im;
  const std::uint64_t src0 = column[0] * s, src1 = column[1] * s;
  return for_each_pair(total, s, pacer, [=](std::uint64_t i0, std::uint64_t i1) {
    const double ur = re[i0 + src0], ui = im[i0 + src0];
    const double vr = re[i0 + src1], vi = im[i0 + src1];
    re[i0] = 0.0 + term_re<P>(ar, ai, ur, ui);
    im[i0] = 0.0 + term_im<P>(ar, ai, ur, ui);
    re[i1] = 0.0 + term_re<P>(br, bi, vr, vi);
    im[i1] = 0.0 + term_im<P>(br, bi, vr, vi);
  });
}

template <Part P>
bool dense_two_qubit(double* __restrict re, double* __restrict im, std::uint64_t total, std::uint64_t high,
                     std::uint64_t low, const Complex* m, Pacer& pacer) {
  double mr[16], mi[16];
  for (int k = 0; k < 16; ++k) {
    mr[k] = m[k].re;
    mi[k] = m[k].im;
  }
  const std::uint64_t o1 = low, o2 = high, o3 = high + low;
  return for_each_quad(total, high, low, pacer, [&, re, im](std::uint64_t b) {
    const double xr[4] = {re[b], re[b + o1], re[b + o2], re[b + o3]};
    const double xi[4] = {im[b], im[b + o1], im[b + o2], im[b + o3]};
    double yr[4], yi[4];
    for (int r = 0; r < 4; ++r) {
      double sr = 0.0;
      double si = 0.0;
      for (int c = 0; c < 4; ++c) {
        sr = sr + term_re<P>(mr[4 * r + c], mi[4 * r + c], xr[c], xi[c]);
        si = si + term_im<P>(mr[4 * r + c], mi[4 * r + c], xr[c], xi[c]);
      }
      yr[r] = sr;
      yi[r] = si;
    }
    re[b] = yr[0];
    im[b] = yi[0];
    re[b + o1] = yr[1];
    im[b + o1] = yi[1];
    re[b + o2] = yr[2];
    im[b + o2] = yi[2];
    re[b + o3] = yr[3];
    im[b + o3] = yi[3];
  });
}

// Row r takes its one entry from column column[r]. Diagonal matrices (column[r] == r) get their
// own instantiation: with sources equal to destinations, every offset is known to the compiler
// when both targets are the two lowest qubits, and the loop over adjacent quadruples vectorises.
template <Part P, bool Diagonal>
bool single_entry_two_qubit(double* __restrict re, double* __restrict im, std::uint64_t total, std::uint64_t high,
                            std::uint64_t low, const Complex* m, const std::uint64_t (&column)[4], Pacer& pacer) {
  // Block index 1 is the lower (less significant) target set, index 2 the higher one.
  const std::uint64_t o1 = low, o2 = high, o3 = high + low;
  const std::uint64_t offset[4] = {0, o1, o2, o3};
  const double a0r = m[0 + column[0]].re, a0i = m[0 + column[0]].im;
  const double a1r = m[4 + column[1]].re, a1i = m[4 + column[1]].im;
  const double a2r = m[8 + column[2]].re, a2i = m[8 + column[2]].im;
  const double a3r = m[12 + column[3]].re, a3i = m[12 + column[3]].im;
  const std::uint64_t s0 = Diagonal ? 0 : offset[column[0]];
  const std::uint64_t s1 = Diagonal ? o1 : offset[column[1]];
  const std::uint64_t s2 = Diagonal ? o2 : offset[column[2]];
  const std::uint64_t s3 = Diagonal ? o3 : offset[column[3]];
  return for_each_quad(total, high, low, pacer, [=](std::uint64_t b) {
    const double x0r = re[b + s0], x0i = im[b + s0];
    const double x1r = re[b + s1], x1i = im[b + s1];
    const double x2r = re[b + s2], x2i = im[b + s2];
    const double x3r = re[b + s3], x3i = im[b + s3];
    re[b] = 0.0 + term_re<P>(a0r, a0i, x0r, x0i);
    im[b] = 0.0 + term_im<P>(a0r, a0i, x0r, x0i);
    re[b + o1] = 0.0 + term_re<P>(a1r, a1i, x1r, x1i);
    im[b + o1] = 0.0 + term_im<P>(a1r, a1i, x1r, x1i);
    re[b + o2] = 0.0 + term_re<P>(a2r, a2i, x2r, x2i);
    im[b + o2] = 0.0 + term_im<P>(a2r, a2i, x2r, x2i);
    re[b + o3] = 0.0 + term_re<P>(a3r, a3i, x3r, x3i);
    im[b + o3] = 0.0 + term_im<P>(a3r, a3i, x3r, x3i);
  });
}

#if defined(__AVX512F__) || defined(__AVX2__)
// Two targets whose blocks lie within two vectors of neighbouring amplitudes (high stride at
// most one vector's lanes) leave the quad loop inner runs too short to vectorise. Here each such
// window is loaded whole, every amplitude moved to its row's place by one permutation per part,
// and scaled: the same terms, in the same order, as single_entry_two_qubit.
#if defined(__AVX512F__)
constexpr std::uint64_t kVectorLanes = 8;
#else
constexpr std::uint64_t kVectorLanes = 4;
#endif
using Vector = double __attribute__((vector_size(8 * kVectorLanes)));
using VectorIndex = std::int64_t __attribute__((vector_size(8 * kVectorLanes)));

template <Part P>
bool single_entry_two_qubit_short(double* __restrict re, double* __restrict im, std::uint64_t total,
                                  std::uint64_t high, std::uint64_t low, const Complex* m,
                                  const std::uint64_t (&column)[4], Pacer& pacer) {
  const std::uint64_t offset[4] = {0, low, high, high + low};
  VectorIndex source[2];
  Vector ar[2], ai[2];
  for (std::uint64_t i = 0; i < 2 * kVectorLanes; ++i) {
    const std::uint64_t r = ((i & high) != 0 ? 2 : 0) | ((i & low) != 0 ? 1 : 0);
    source[i / kVectorLanes][i % kVectorLanes] = static_cast<std::int64_t>(i - offset[r] + offset[column[r]]);
    ar[i / kVectorLanes][i % kVectorLanes] = m[4 * r + column[r]].re;
    ai[i / kVectorLanes][i % kVectorLanes] = m[4 * r + column[r]].im;
  }
  return in_chunks(0, total, 2 * kVectorLanes, 1, pacer, [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t g = from; g < to; g += 2 * kVectorLanes) {
      Vector lo_r, hi_r, lo_i, hi_i;
      __builtin_memcpy(&lo_r, re + g, sizeof lo_r);
      __builtin_memcpy(&hi_r, re + g + kVectorLanes, sizeof hi_r);
      __builtin_memcpy(&lo_i, im + g, sizeof lo_i);
      __builtin_memcpy(&hi_i, im + g + kVectorLanes, sizeof hi_i);
      for (std::uint64_t half = 0; half < 2; ++half) {
        const Vector xr = __builtin_shuffle(lo_r, hi_r, source[half]);
        const Vector xi = __builtin_shuffle(lo_i, hi_i, source[half]);
        const Vector yr = 0.0 + term_re<P>(ar[half], ai[half], xr, xi);
        const Vector yi = 0.0 + term_im<P>(ar[half], ai[half], xr, xi);
        __builtin_memcpy(re + g + kVectorLanes * half, &yr, sizeof yr);
        __builtin_memcpy(im + g + kVectorLanes * half, &yi, sizeof yi);
      }
    }
  });
}
#endif

// A single-entry two-qubit matrix that moves amplitudes: in registers when the targets' blocks
// lie within two vectors of amplitudes and this variant has the vectors, else the quad loop.
template <Part P>
bool permuting_two_qubit(double* __restrict re, double* __restrict im, std::uint64_t total, std::uint64_t high,
                         std::uint64_t low, const Complex* m, const std::uint64_t (&column)[4], Pacer& pacer) {
#if defined(__AVX512F__) || defined(__AVX2__)
  if (high <= kVectorLanes && total >= 2 * kVectorLanes) {
    return single_entry_two_qubit_short<P>(re, im, total, high, low, m, column, pacer);
  }
#endif
  return single_entry_two_qubit<P, false>(re, im, total, high, low, m, column, pacer);
}

// A diagonal one-qubit matrix in one pass over the amplitudes in order: amplitude i is scaled
// by the entry its qubit's bit selects, the same term single_entry_one_qubit computes for it.
template <Part P>
bool diagonal_one_qubit(double* __restrict re, double* __restrict im, std::uint64_t total, std::uint64_t s,
                        const Complex* m, Pacer& pacer) {
  const double ar = m[0].re, ai = m[0].im, br = m[3].re, bi = m[3].im;
  return in_chunks(0, total, 2 * s, 1, pacer, [&](std::uint64_t from, std::uint64_t to) {
#pragma GCC ivdep
    for (std::uint64_t i = from; i < to; ++i) {
      const bool one = (i & s) != 0;
      const double mr = one ? br : ar;
      const double mi = one ? bi : ai;
      const double xr = re[i], xi = im[i];
      re[i] = 0.0 + term_re<P>(mr, mi, xr, xi);
      im[i] = 0.0 + term_im<P>(mr, mi, xr, xi);
    }
  });
}

// The loop `loop` (see QubitKernel) over the amplitudes in re and im; false when `cancel`
// stopped it part-way.
bool run_qubit_loop(QubitKernel::Loop loop, const std::uint8_t* column, double* re, double* im, std::uint64_t total,
                    std::uint64_t high_stride, std::uint64_t low_stride, const Complex* m, Cancellation* cancel) {
  using Loop = QubitKernel::Loop;
  Pacer pacer(cancel);
  const std::uint64_t c1[2] = {column[0], column[1]};
  const std::uint64_t c2[4] = {column[0], column[1], column[2], column[3]};
  const std::uint64_t s = high_stride;
  const std::uint64_t low = low_stride;
  switch (loop) {
    // Pairs of neighbours or next-but-one neighbours are too short a run for the pair loop.
    case Loop::OneDiagonalReal:
      if (s <= 2) return diagonal_one_qubit<Part::Real>(re, im, total, s, m, pacer);
      return single_entry_one_qubit<Part::Real>(re, im, total, s, m, c1, pacer);
    case Loop::OneDiagonalComplex:
      if (s <= 2) return diagonal_one_qubit<Part::Complex>(re, im, total, s, m, pacer);
      return single_entry_one_qubit<Part::Complex>(re, im, total, s, m, c1, pacer);
    case Loop::OneSingleEntryReal:
      return single_entry_one_qubit<Part::Real>(re, im, total, s, m, c1, pacer);
    case Loop::OneSingleEntryComplex:
      return single_entry_one_qubit<Part::Complex>(re, im, total, s, m, c1, pacer);
    case Loop::OneDenseReal:
      return dense_one_qubit<Part::Real, Part::Real>(re, im, total, s, m, pacer);
    case Loop::OneRxShaped:
      return dense_one_qubit<Part::Real, Part::Imaginary>(re, im, total, s, m, pacer);
    case Loop::OneDenseComplex:
      return dense_one_qubit<Part::Complex, Part::Complex>(re, im, total, s, m, pacer);
    case Loop::TwoDiagonalReal:
      return single_entry_two_qubit<Part::Real, true>(re, im, total, s, low, m, c2, pacer);
    case Loop::TwoDiagonalComplex:
      return single_entry_two_qubit<Part::Complex, true>(re, im, total, s, low, m, c2, pacer);
    case Loop::TwoSingleEntryReal:
      return permuting_two_qubit<Part::Real>(re, im, total, s, low, m, c2, pacer);
    case Loop::TwoSingleEntryComplex:
      return permuting_two_qubit<Part::Complex>(re, im, total, s, low, m, c2, pacer);
    case Loop::TwoDenseReal:
      return dense_two_qubit<Part::Real>(re, im, total, s, low, m, pacer);
    case Loop::TwoDenseComplex:
      return dense_two_qubit<Part::Complex>(re, im, total, s, low, m, pacer);
  }
  return true;
}

}  // namespace
}  // namespace telm::TELM_KERNEL_VARIANT
