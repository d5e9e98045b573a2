#pragma once

#include <cstdint>
#include <span>

#include "core/complex.hpp"
#include "core/interrupt.hpp"
#include "statevector/adjoint_step_data.hpp"
#include "statevector/dense_block_kernel.hpp"
#include "statevector/gather_scatter.hpp"

namespace telm {

// The instruction sets the qubit loops are compiled for. Every variant does the same arithmetic
// in the same order (no fused multiply-add anywhere), so all give the same bits; the widest one
// the processor runs is chosen when the first gate is applied.
enum class KernelVariant { Baseline, Avx2, Avx512 };

// The dedicated loops for one and two qubit targets (see apply_qubit_kernel): `column` is
// QubitKernel::column, `m` the row-major 2 x 2 or 4 x 4 matrix; false when `cancel` stopped them.
struct QubitLoops {
  bool (*run)(QubitKernel::Loop loop, const std::uint8_t* column, double* re, double* im, std::uint64_t total,
              std::uint64_t high_stride, std::uint64_t low_stride, const Complex* m, Cancellation* cancel);
  // The block kernel of fused gates (see apply_dense_blocks).
  void (*dense_blocks)(double* re, double* im, const DenseGate& gate, std::uint64_t block_begin,
                       std::uint64_t block_end);
  // The backward step of adjoint differentiation on one or two targets (see adjoint_step).
  void (*adjoint_one)(const AdjointBuffers& buffers, std::uint64_t total, const std::uint64_t* strides,
                      const StepMatrices<2>& matrices, AdjointShape shape, double* const* out);
  void (*adjoint_two)(const AdjointBuffers& buffers, std::uint64_t total, const std::uint64_t* strides,
                      const StepMatrices<4>& matrices, AdjointShape shape, double* const* out);
  // The backward sweep carrying every label's adjoint state (see adjoint_sweep_loops.hpp).
  void (*adjoint_sweep_one)(const SweepBuffers& buffers, std::uint64_t total, const std::uint64_t* strides,
                            const StepMatrices<2>& matrices, double* scratch, double* sums);
  void (*adjoint_sweep_two)(const SweepBuffers& buffers, std::uint64_t total, const std::uint64_t* strides,
                            const StepMatrices<4>& matrices, double* scratch, double* sums);
};

// The variants this build holds that this processor can run, narrowest first.
[[nodiscard]] std::span<const KernelVariant> runnable_kernel_variants();
[[nodiscard]] const char* kernel_variant_name(KernelVariant variant);

// The loops apply_gate and apply_qubit_kernel use: the widest runnable variant unless one was forced.
[[nodiscard]] const QubitLoops& active_qubit_loops();
[[nodiscard]] KernelVariant active_kernel_variant();

// For tests and benchmarks only: makes apply_gate and apply_qubit_kernel use `variant` from now on, in every thread.
// Returns false (and changes nothing) when the variant is not runnable here.
bool force_kernel_variant(KernelVariant variant);

// One definition per variant, each in its own file compiled with that variant's flags.
extern const QubitLoops kBaselineQubitLoops;
extern const QubitLoops kAvx2QubitLoops;
extern const QubitLoops kAvx512QubitLoops;

}  // namespace telm
