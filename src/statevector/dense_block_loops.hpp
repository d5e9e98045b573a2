// The dense block kernel of statevector/dense_block_kernel.hpp, compiled once per instruction-set
// variant like statevector/qubit_loops.hpp (and included next to it): every function here has
// internal linkage inside the variant's namespace.
#ifndef TELM_KERNEL_VARIANT
#error "define TELM_KERNEL_VARIANT before including statevector/dense_block_loops.hpp"
#endif

#include <cstdint>

#include "core/complex.hpp"
#include "statevector/dense_block_kernel.hpp"  // DenseGate only

namespace telm::TELM_KERNEL_VARIANT {
namespace {

// The amplitude index of block `block`: zeros inserted at the target bits, lowest first.
inline std::uint64_t block_base(std::uint64_t block, const std::uint64_t* bits, unsigned k) {
  for (unsigned j = 0; j < k; ++j) {
    const std::uint64_t low = block & ((std::uint64_t{1} << bits[j]) - 1);
    block = low | ((block ^ low) << 1);
  }
  return block;
}

// Amplitudes handled side by side in the contiguous path: one vector of four doubles.
constexpr std::uint64_t kLanes = 4;

template <unsigned K>
void apply_fixed(double* __restrict re, double* __restrict im, const DenseGate& gate, std::uint64_t begin,
                 std::uint64_t end) {
  constexpr unsigned D = 1u << K;
  std::uint64_t offset[D];
  for (unsigned m = 0; m < D; ++m) {
    offset[m] = 0;
    for (unsigned j = 0; j < K; ++j) offset[m] |= static_cast<std::uint64_t>((m >> j) & 1) << gate.bits[j];
  }
  const Complex* m = gate.matrix;
  // Blocks whose numbers differ only below the lowest target bit have consecutive bases.
  const std::uint64_t run = std::uint64_t{1} << gate.bits[0];
  std::uint64_t block = begin;
  while (block < end) {
    const std::uint64_t base = block_base(block, gate.bits, K);
    const std::uint64_t run_left = run - (block & (run - 1));
    const std::uint64_t length = run_left < end - block ? run_left : end - block;
    std::uint64_t t = 0;
    for (; t + kLanes <= length; t += kLanes) {
      double xr[D][kLanes], xi[D][kLanes];
      for (unsigned c = 0; c < D; ++c) {
        for (std::uint64_t l = 0; l < kLanes; ++l) {
          xr[c][l] = re[base + t + l + offset[c]];
          xi[c][l] = im[base + t + l + offset[c]];
        }
      }
      for (unsigned r = 0; r < D; ++r) {
        double yr[kLanes] = {}, yi[kLanes] = {};
        for (unsigned c = 0; c < D; ++c) {
          const double ar = m[r * D + c].re, ai = m[r * D + c].im;
          for (std::uint64_t l = 0; l < kLanes; ++l) {
            yr[l] = yr[l] + (ar * xr[c][l] - ai * xi[c][l]);
            yi[l] = yi[l] + (ar * xi[c][l] + ai * xr[c][l]);
          }
        }
        for (std::uint64_t l = 0; l < kLanes; ++l) {
          re[base + t + l + offset[r]] = yr[l];
          im[base + t + l + offset[r]] = yi[l];
        }
      }
    }
    for (; t < length; ++t) {
      double xr[D], xi[D];
      for (unsigned c = 0; c < D; ++c) {
        xr[c] = re[base + t + offset[c]];
        xi[c] = im[base + t + offset[c]];
      }
      for (unsigned r = 0; r < D; ++r) {
        double yr = 0.0, yi = 0.0;
        for (unsigned c = 0; c < D; ++c) {
          yr = yr + (m[r * D + c].re * xr[c] - m[r * D + c].im * xi[c]);
          yi = yi + (m[r * D + c].re * xi[c] + m[r * D + c].im * xr[c]);
        }
        re[base + t + offset[r]] = yr;
        im[base + t + offset[r]] = yi;
      }
    }
    block += length;
  }
}

using DenseKernel = void (*)(double*, double*, const DenseGate&, std::uint64_t, std::uint64_t);
constexpr DenseKernel kDenseKernels[kMaxDenseTargets + 1] = {
    nullptr,         apply_fixed<1>, apply_fixed<2>, apply_fixed<3>, apply_fixed<4>,
    apply_fixed<5>, apply_fixed<6>, apply_fixed<7>, apply_fixed<8>,
};

void apply_dense_blocks(double* re, double* im, const DenseGate& gate, std::uint64_t block_begin,
                        std::uint64_t block_end) {
  kDenseKernels[gate.k](re, im, gate, block_begin, block_end);
}

}  // namespace
}  // namespace telm::TELM_KERNEL_VARIANT
