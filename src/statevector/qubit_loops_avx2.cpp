// The qubit loops, the dense block kernel and the adjoint step compiled for AVX2 (x86-64-v3 without fused multiply-add); CMake sets the flags of this file.
#include "statevector/kernel_variant.hpp"

#define TELM_KERNEL_VARIANT avx2_loops
#include "statevector/qubit_loops.hpp"
#include "statevector/dense_block_loops.hpp"
#include "statevector/adjoint_loops.hpp"
#include "statevector/adjoint_sweep_loops.hpp"

namespace telm {

const QubitLoops kAvx2QubitLoops = {avx2_loops::run_qubit_loop, avx2_loops::apply_dense_blocks,
    avx2_loops::adjoint_blocks<1>, avx2_loops::adjoint_blocks<2>,
    avx2_loops::adjoint_sweep<1>, avx2_loops::adjoint_sweep<2>};

}  // namespace telm
