#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "core/complex.hpp"
#include "core/interrupt.hpp"
#include "statevector/complex_buffer.hpp"

namespace telm {

// The largest block (product of target dimensions) the kernel accepts.
inline constexpr std::uint64_t MAX_SUBSPACE_DIM = 256;

// Row-major strides of a mixed-radix index: the last subsystem has stride 1 and subsystem 0 is
// the most significant digit.
[[nodiscard]] std::vector<std::uint64_t> subsystem_strides(std::span<const std::uint64_t> dims);

// The offsets of all basis states of `subsystems` (whose dimensions are `subsystem_dims`), the
// last subsystem turning fastest: ascending when the subsystems are ascending, the k-th offset
// belonging to the mixed-radix block index k.
[[nodiscard]] std::vector<std::uint64_t> enumerate_offsets(std::span<const std::uint64_t> subsystem_dims,
                                                           std::span<const std::uint64_t> subsystems,
                                                           std::span<const std::uint64_t> strides);

// Where the blocks of one gate application lie. The base offsets (one per assignment of the
// non-target subsystems, ascending) are walked rather than stored, so a plan costs
// O(subsystems + block_dim) memory whatever the state size.
struct GatherScatterPlan {
  std::vector<std::uint64_t> block_offsets;  // block_dim offsets from a block's base
  std::vector<std::uint64_t> rest_dims;      // non-target subsystems, ascending
  std::vector<std::uint64_t> rest_strides;
  std::uint64_t total_dim = 1;
  std::uint64_t block_dim = 1;

  // Calls visit(base) for every block base offset in ascending order. A visit that returns bool
  // stops the walk by returning false; the walk then returns false.
  template <class Visit>
  bool for_each_base(Visit&& visit) const;
  [[nodiscard]] std::vector<std::uint64_t> base_offsets() const;
};

// The plan for sorted, unique, in-range targets (see apply_gate).
[[nodiscard]] GatherScatterPlan make_plan(std::span<const std::uint64_t> dims, std::span<const std::uint64_t> targets);

// Applies the row-major block_dim x block_dim `matrix` to `targets` (strictly ascending) of the
// state in `buffer`, whose length is the product of `dims`. Row r of a block is
// sum over c of M(r, c) * x[c], accumulated from 0.0 in ascending c. Targets that are all of
// dimension 2 take dedicated one- and two-target loops with the same arithmetic.
// A violated precondition (empty, unsorted or out-of-range targets, block dimension above
// MAX_SUBSPACE_DIM, wrong buffer or matrix size) is recorded as an invariant violation and
// leaves the buffer untouched.
// `cancel` is asked every few milliseconds of work; when it says stop, the gate is left
// applied to the blocks visited so far (in ascending order of their base) and the call returns
// false. Otherwise it returns true.
bool apply_gate(ComplexBuffer& buffer, std::span<const std::uint64_t> dims, std::span<const std::uint64_t> targets,
                std::span<const Complex> matrix, Cancellation* cancel = nullptr);

// The loop apply_gate runs for one or two qubit targets, chosen from the matrix's exact zeros:
// real entries, at most one non-zero entry per row (column[r] names it), a diagonal, or the RX
// shape (real diagonal, imaginary off-diagonal). Choosing it once for a fixed matrix and
// applying it many times gives the same bits as apply_gate.
struct QubitKernel {
  enum class Loop : std::uint8_t {
    OneDiagonalReal, OneDiagonalComplex, OneSingleEntryReal, OneSingleEntryComplex,
    OneDenseReal, OneRxShaped, OneDenseComplex,
    TwoDiagonalReal, TwoDiagonalComplex, TwoSingleEntryReal, TwoSingleEntryComplex, TwoDenseReal, TwoDenseComplex,
  };
  Loop loop = Loop::OneDenseComplex;
  std::array<std::uint8_t, 4> column = {};
};

// For a 2 x 2 (4 entries) or 4 x 4 (16 entries) row-major matrix.
[[nodiscard]] QubitKernel choose_qubit_kernel(std::span<const Complex> matrix);

// Applies `matrix` (chosen for by `kernel`) to one qubit of stride high_stride, or to two qubits
// of strides high_stride > low_stride. No checks: the strides must come from a qubit state of
// buffer's length. Interrupted as apply_gate.
bool apply_qubit_kernel(const QubitKernel& kernel, ComplexBuffer& buffer, std::uint64_t high_stride,
                        std::uint64_t low_stride, const Complex* matrix, Cancellation* cancel = nullptr);

// The gather-multiply-scatter loop over a plan made for the buffer's state, without checks.
// Interrupted as apply_gate.
bool apply_gate_planned(ComplexBuffer& buffer, const GatherScatterPlan& plan, std::span<const Complex> matrix,
                        Cancellation* cancel = nullptr);

// The gather-multiply-scatter loop for any dimensions, without the dedicated qubit loops: the
// reference the fast paths are measured and tested against. Interrupted as apply_gate.
bool apply_gate_generic(ComplexBuffer& buffer, std::span<const std::uint64_t> dims,
                        std::span<const std::uint64_t> targets, std::span<const Complex> matrix,
                        Cancellation* cancel = nullptr);

template <class Visit>
bool GatherScatterPlan::for_each_base(Visit&& visit) const {
  const auto keep_going = [&](std::uint64_t base) {
    if constexpr (std::is_same_v<std::invoke_result_t<Visit&, std::uint64_t>, bool>) {
      return visit(base);
    } else {
      visit(base);
      return true;
    }
  };
  const std::size_t k = rest_dims.size();
  if (total_dim == 0) return true;
  if (k == 0) return keep_going(std::uint64_t{0});
  // Odometer over the non-target subsystems, the last turning fastest, so bases ascend.
  std::uint64_t counters[64] = {};
  std::uint64_t base = 0;
  while (true) {
    if (!keep_going(base)) return false;
    std::size_t position = k;
    while (true) {
      if (position == 0) return true;
      --position;
      if (++counters[position] < rest_dims[position]) {
        base += rest_strides[position];
        break;
      }
      base -= (rest_dims[position] - 1) * rest_strides[position];
      counters[position] = 0;
    }
  }
}

}  // namespace telm
