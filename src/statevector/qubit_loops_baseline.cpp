// The qubit loops, the dense block kernel and the adjoint step compiled for the build's baseline instruction set (x86-64-v2 unless configured otherwise); CMake sets the flags of this file.
#include "statevector/kernel_variant.hpp"

#define TELM_KERNEL_VARIANT baseline_loops
#include "statevector/qubit_loops.hpp"
#include "statevector/dense_block_loops.hpp"
#include "statevector/adjoint_loops.hpp"
#include "statevector/adjoint_sweep_loops.hpp"

namespace telm {

const QubitLoops kBaselineQubitLoops = {baseline_loops::run_qubit_loop, baseline_loops::apply_dense_blocks,
    baseline_loops::adjoint_blocks<1>, baseline_loops::adjoint_blocks<2>,
    baseline_loops::adjoint_sweep<1>, baseline_loops::adjoint_sweep<2>};

}  // namespace telm
