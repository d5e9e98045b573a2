#include "statevector/gather_scatter.hpp"

#include <cstdio>

#include "core/invariant.hpp"
#include "statevector/kernel_variant.hpp"
#include "statevector/pacer.hpp"

namespace telm {
namespace {

bool violation(const char* message) {
  note_invariant_violation(message);
  return false;
}

// Checks the caller's promises before any amplitude is touched; on success `block_dim` is the
// product of the target dimensions.
bool check_preconditions(const ComplexBuffer& buffer, std::span<const std::uint64_t> dims,
                         std::span<const std::uint64_t> targets, std::span<const Complex> matrix,
                         std::uint64_t& block_dim) {
  if (targets.empty()) return violation("targets must be non-empty");
  for (std::size_t i = 1; i < targets.size(); ++i) {
    if (targets[i] <= targets[i - 1]) return violation("targets must be sorted and unique");
  }
  if (targets.back() >= dims.size()) return violation("target index out of range");

  // A state of 2^64 or more amplitudes cannot exist, so neither can more subsystems than 64.
  if (dims.size() > 64) return violation("buffer length must equal the product of dims");
  std::uint64_t total = 1;
  for (std::uint64_t dim : dims) {
    if (dim != 0 && total > buffer.len() / dim) return violation("buffer length must equal the product of dims");
    total *= dim;
  }
  if (total != buffer.len()) return violation("buffer length must equal the product of dims");

  // Targets are distinct and in range, so this product divides the total and cannot overflow.
  block_dim = 1;
  for (std::uint64_t target : targets) block_dim *= dims[target];
  if (block_dim > MAX_SUBSPACE_DIM) {
    thread_local char message[96];
    std::snprintf(message, sizeof message, "subspace dimension %llu exceeds MAX_SUBSPACE_DIM (%llu)",
                  static_cast<unsigned long long>(block_dim), static_cast<unsigned long long>(MAX_SUBSPACE_DIM));
    return violation(message);
  }
  if (matrix.size() < block_dim * block_dim) return violation("matrix must hold block_dim squared entries");
  return true;
}

// Distance between consecutive states of `subsystem`: the product of the later dimensions.
std::uint64_t stride_of(std::span<const std::uint64_t> dims, std::uint64_t subsystem) {
  std::uint64_t stride = 1;
  for (std::size_t i = subsystem + 1; i < dims.size(); ++i) stride *= dims[i];
  return stride;
}

bool run_generic(ComplexBuffer& buffer, const GatherScatterPlan& plan, std::span<const Complex> matrix,
                 Pacer& pacer) {
  double gathered_re[MAX_SUBSPACE_DIM] = {};
  double gathered_im[MAX_SUBSPACE_DIM] = {};
  double result_re[MAX_SUBSPACE_DIM] = {};
  double result_im[MAX_SUBSPACE_DIM] = {};
  const std::uint64_t d = plan.block_dim;
  const std::uint64_t* offsets = plan.block_offsets.data();
  const Complex* m = matrix.data();
  double* re = buffer.re();
  double* im = buffer.im();

  return plan.for_each_base([&](std::uint64_t base) {
    for (std::uint64_t k = 0; k < d; ++k) {
      gathered_re[k] = re[base + offsets[k]];
      gathered_im[k] = im[base + offsets[k]];
    }
    for (std::uint64_t r = 0; r < d; ++r) {
      double sum_re = 0.0;
      double sum_im = 0.0;
      for (std::uint64_t c = 0; c < d; ++c) {
        const Complex entry = m[r * d + c];
        sum_re = sum_re + (entry.re * gathered_re[c] - entry.im * gathered_im[c]);
        sum_im = sum_im + (entry.re * gathered_im[c] + entry.im * gathered_re[c]);
      }
      result_re[r] = sum_re;
      result_im[r] = sum_im;
    }
    for (std::uint64_t k = 0; k < d; ++k) {
      re[base + offsets[k]] = result_re[k];
      im[base + offsets[k]] = result_im[k];
    }
    return !pacer.stop_after(d);
  });
}

bool all_real(const Complex* m, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (m[i].im != 0.0) return false;
  }
  return true;
}

// For each row, the one column that may hold a non-zero entry; false if some row has two.
template <std::size_t D>
bool single_entry_rows(const Complex* m, std::uint64_t (&column)[D]) {
  for (std::size_t r = 0; r < D; ++r) {
    column[r] = r;  // an all-zero row keeps its (zero) diagonal entry
    int nonzero = 0;
    for (std::size_t c = 0; c < D; ++c) {
      if (m[r * D + c].re != 0.0 || m[r * D + c].im != 0.0) {
        column[r] = c;
        ++nonzero;
      }
    }
    if (nonzero > 1) return false;
  }
  return true;
}

}  // namespace

std::vector<std::uint64_t> subsystem_strides(std::span<const std::uint64_t> dims) {
  std::vector<std::uint64_t> strides(dims.size(), 1);
  for (std::size_t i = dims.size(); i > 1; --i) strides[i - 2] = dims[i - 1] * strides[i - 1];
  return strides;
}

std::vector<std::uint64_t> enumerate_offsets(std::span<const std::uint64_t> subsystem_dims,
                                             std::span<const std::uint64_t> subsystems,
                                             std::span<const std::uint64_t> strides) {
  std::uint64_t count = 1;
  for (std::uint64_t dim : subsystem_dims) count *= dim;
  std::vector<std::uint64_t> offsets;
  if (count == 0) return offsets;
  offsets.reserve(count);
  std::vector<std::uint64_t> counter(subsystems.size(), 0);
  for (std::uint64_t n = 0; n < count; ++n) {
    std::uint64_t offset = 0;
    for (std::size_t j = 0; j < subsystems.size(); ++j) offset += counter[j] * strides[subsystems[j]];
    offsets.push_back(offset);
    for (std::size_t j = subsystems.size(); j > 0; --j) {
      if (++counter[j - 1] < subsystem_dims[j - 1]) break;
      counter[j - 1] = 0;
    }
  }
  return offsets;
}

GatherScatterPlan make_plan(std::span<const std::uint64_t> dims, std::span<const std::uint64_t> targets) {
  GatherScatterPlan plan;
  const std::vector<std::uint64_t> strides = subsystem_strides(dims);
  std::vector<std::uint64_t> target_dims;
  target_dims.reserve(targets.size());
  for (std::uint64_t target : targets) {
    target_dims.push_back(dims[target]);
    plan.block_dim *= dims[target];
  }
  for (std::uint64_t dim : dims) plan.total_dim *= dim;
  plan.block_offsets = enumerate_offsets(target_dims, targets, strides);
  std::size_t next_target = 0;
  for (std::uint64_t i = 0; i < dims.size(); ++i) {
    if (next_target < targets.size() && targets[next_target] == i) {
      ++next_target;
      continue;
    }
    plan.rest_dims.push_back(dims[i]);
    plan.rest_strides.push_back(strides[i]);
  }
  return plan;
}

std::vector<std::uint64_t> GatherScatterPlan::base_offsets() const {
  std::vector<std::uint64_t> bases;
  for_each_base([&](std::uint64_t base) { bases.push_back(base); });
  return bases;
}

bool apply_gate_generic(ComplexBuffer& buffer, std::span<const std::uint64_t> dims,
                        std::span<const std::uint64_t> targets, std::span<const Complex> matrix,
                        Cancellation* cancel) {
  std::uint64_t block_dim = 0;
  if (!check_preconditions(buffer, dims, targets, matrix, block_dim)) return true;
  Pacer pacer(cancel);
  return run_generic(buffer, make_plan(dims, targets), matrix, pacer);
}

bool apply_gate(ComplexBuffer& buffer, std::span<const std::uint64_t> dims, std::span<const std::uint64_t> targets,
                std::span<const Complex> matrix, Cancellation* cancel) {
  std::uint64_t block_dim = 0;
  if (!check_preconditions(buffer, dims, targets, matrix, block_dim)) return true;
  if (targets.size() == 1 && block_dim == 2) {
    return apply_qubit_kernel(choose_qubit_kernel(matrix.first(4)), buffer, stride_of(dims, targets[0]), 0,
                              matrix.data(), cancel);
  }
  if (targets.size() == 2 && block_dim == 4 && dims[targets[0]] == 2) {
    return apply_qubit_kernel(choose_qubit_kernel(matrix.first(16)), buffer, stride_of(dims, targets[0]),
                              stride_of(dims, targets[1]), matrix.data(), cancel);
  }
  Pacer pacer(cancel);
  return run_generic(buffer, make_plan(dims, targets), matrix, pacer);
}

QubitKernel choose_qubit_kernel(std::span<const Complex> matrix) {
  using Loop = QubitKernel::Loop;
  const Complex* m = matrix.data();
  QubitKernel kernel;
  if (matrix.size() == 4) {
    const bool real = all_real(m, 4);
    std::uint64_t column[2];
    if (single_entry_rows<2>(m, column)) {
      if (column[0] == 0 && column[1] == 1) {
        kernel.loop = real ? Loop::OneDiagonalReal : Loop::OneDiagonalComplex;
      } else {
        kernel.loop = real ? Loop::OneSingleEntryReal : Loop::OneSingleEntryComplex;
      }
      kernel.column = {static_cast<std::uint8_t>(column[0]), static_cast<std::uint8_t>(column[1])};
      return kernel;
    }
    if (real) {
      kernel.loop = Loop::OneDenseReal;
    } else if (m[0].im == 0.0 && m[3].im == 0.0 && m[1].re == 0.0 && m[2].re == 0.0) {
      kernel.loop = Loop::OneRxShaped;
    } else {
      kernel.loop = Loop::OneDenseComplex;
    }
    return kernel;
  }
  const bool real = all_real(m, 16);
  std::uint64_t column[4];
  if (single_entry_rows<4>(m, column)) {
    const bool diagonal = column[0] == 0 && column[1] == 1 && column[2] == 2 && column[3] == 3;
    if (diagonal) {
      kernel.loop = real ? Loop::TwoDiagonalReal : Loop::TwoDiagonalComplex;
    } else {
      kernel.loop = real ? Loop::TwoSingleEntryReal : Loop::TwoSingleEntryComplex;
    }
    for (std::size_t r = 0; r < 4; ++r) kernel.column[r] = static_cast<std::uint8_t>(column[r]);
    return kernel;
  }
  kernel.loop = real ? Loop::TwoDenseReal : Loop::TwoDenseComplex;
  return kernel;
}

bool apply_qubit_kernel(const QubitKernel& kernel, ComplexBuffer& buffer, std::uint64_t high_stride,
                        std::uint64_t low_stride, const Complex* m, Cancellation* cancel) {
  return active_qubit_loops().run(kernel.loop, kernel.column.data(), buffer.re(), buffer.im(), buffer.len(),
                                  high_stride, low_stride, m, cancel);
}

bool apply_gate_planned(ComplexBuffer& buffer, const GatherScatterPlan& plan, std::span<const Complex> matrix,
                        Cancellation* cancel) {
  Pacer pacer(cancel);
  return run_generic(buffer, plan, matrix, pacer);
}

}  // namespace telm
