// The qubit loops, the dense block kernel and the adjoint step compiled for AVX-512 (x86-64-v4 without fused multiply-add, 512-bit vectors); CMake sets the flags of this file.
#include "statevector/kernel_variant.hpp"

#define TELM_KERNEL_VARIANT avx512_loops
#include "statevector/qubit_loops.hpp"
#include "statevector/dense_block_loops.hpp"
#include "statevector/adjoint_loops.hpp"
#include "statevector/adjoint_sweep_loops.hpp"

namespace telm {

const QubitLoops kAvx512QubitLoops = {avx512_loops::run_qubit_loop, avx512_loops::apply_dense_blocks,
    avx512_loops::adjoint_blocks<1>, avx512_loops::adjoint_blocks<2>,
    avx512_loops::adjoint_sweep<1>, avx512_loops::adjoint_sweep<2>};

}  // namespace telm
