#include "statevector/dense_block_kernel.hpp"

#include "statevector/kernel_variant.hpp"

namespace telm {

void apply_dense_blocks(double* re, double* im, const DenseGate& gate, std::uint64_t block_begin,
                        std::uint64_t block_end) {
  active_qubit_loops().dense_blocks(re, im, gate, block_begin, block_end);
}

}  // namespace telm
