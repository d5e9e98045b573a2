// The qubit loops and the dense block kernel compiled for the build's baseline instruction set (x86-64-v2 unless configured otherwise); CMake sets the flags of this file.
#include "statevector/kernel_variant.hpp"

#define TELM_KERNEL_VARIANT baseline_loops
#include "statevector/qubit_loops.hpp"
#include "statevector/dense_block_loops.hpp"

namespace telm {

const QubitLoops kBaselineQubitLoops = {baseline_loops::run_qubit_loop, baseline_loops::apply_dense_blocks};

}  // namespace telm
