#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "circuit/circuit.hpp"
#include "core/complex.hpp"
#include "core/result.hpp"
#include "core/thread_pool.hpp"
#include "statevector/complex_buffer.hpp"
#include "statevector/fusion.hpp"
#include "statevector/pauli_sum.hpp"

namespace telm {

// A built qubit circuit lowered once for the dense block kernels: every gate with its operator,
// targets and target bits; the gates between two measurements grouped into fused blocks (a block
// per gate when the fusion width is 1); the matrices of blocks that read no parameter computed
// here, the others per run. Immutable after lowering, so any number of threads run it at once.
class GateProgram {
 public:
  // NotImplemented for a system that is not all qubits, a gate on more than kMaxDenseTargets
  // qubits, or a measurement that is not a PauliSum.
  [[nodiscard]] static Result<GateProgram> lower(const Circuit& circuit, unsigned fusion_width);

  [[nodiscard]] std::uint64_t n_qubits() const { return n_qubits_; }
  [[nodiscard]] std::size_t n_measurements() const { return measurements_.size(); }
  [[nodiscard]] std::size_t n_blocks() const { return blocks_.size(); }

  // Applies the gates to the 2^n_qubits amplitudes of `state`, from what they hold, on up to
  // `threads` threads, and returns the measurements' values in circuit order. An index beyond
  // `parameters` gives ParameterIndexOutOfRange before any gate is applied. The result has the
  // same bits for every thread count. A requested `cancel` ends the run early; the state and the
  // values are then partial, and the caller discards them.
  [[nodiscard]] Result<std::vector<double>> run(ComplexBuffer& state, std::span<const double> parameters,
                                                unsigned threads, Cancellation* cancel) const;

 private:
  struct Gate {
    const Operator* op;
    std::vector<std::uint64_t> targets;  // as the circuit gives them
    std::vector<std::uint64_t> sorted;   // ascending
    DenseGate shape;                     // bits; the matrix is bound per run
  };
  struct Step {
    std::size_t blocks_end;        // blocks [previous step's end, blocks_end) come first
    std::size_t measurements_end;  // then measurements [previous end, measurements_end)
  };

  explicit GateProgram(SystemDescription system) : system_(std::move(system)) {}

  [[nodiscard]] Status bind(std::span<const double> parameters, std::vector<std::vector<Complex>>& matrices,
                            std::vector<DenseGate>& dense) const;

  SystemDescription system_;
  std::uint64_t n_qubits_ = 0;
  std::uint64_t n_params_ = 0;
  std::vector<Gate> gates_;
  std::vector<FusedBlock> blocks_;
  std::vector<std::vector<Complex>> fixed_matrices_;  // per block; empty when it reads parameters
  std::vector<const PauliSum*> measurements_;
  std::vector<Step> steps_;
};

}  // namespace telm
