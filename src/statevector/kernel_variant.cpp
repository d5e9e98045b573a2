#include "statevector/kernel_variant.hpp"

#include <atomic>
#include <vector>

namespace telm {
namespace {

// TELM_KERNEL_VARIANTS (set by CMake) lists the variants compiled with their own flags; without
// it only the baseline exists, as on processors other than x86-64.
bool processor_runs(KernelVariant variant) {
  switch (variant) {
    case KernelVariant::Baseline:
      return true;
#if defined(TELM_KERNEL_VARIANTS) && (defined(__x86_64__) || defined(__i386__))
    // __builtin_cpu_supports also asks the operating system whether it saves the wide registers.
    case KernelVariant::Avx2:
      return __builtin_cpu_supports("avx2");
    case KernelVariant::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
#endif
    default:
      return false;
  }
}

const QubitLoops& loops_of(KernelVariant variant) {
  switch (variant) {
    case KernelVariant::Avx2:
      return kAvx2QubitLoops;
    case KernelVariant::Avx512:
      return kAvx512QubitLoops;
    case KernelVariant::Baseline:
      break;
  }
  return kBaselineQubitLoops;
}

const std::vector<KernelVariant>& runnable() {
  static const std::vector<KernelVariant> variants = [] {
    std::vector<KernelVariant> found;
    for (KernelVariant v : {KernelVariant::Baseline, KernelVariant::Avx2, KernelVariant::Avx512}) {
      if (processor_runs(v)) found.push_back(v);
    }
    return found;
  }();
  return variants;
}

std::atomic<KernelVariant>& chosen() {
  static std::atomic<KernelVariant> variant{runnable().back()};
  return variant;
}

}  // namespace

std::span<const KernelVariant> runnable_kernel_variants() { return runnable(); }

const char* kernel_variant_name(KernelVariant variant) {
  switch (variant) {
    case KernelVariant::Baseline:
      return "baseline";
    case KernelVariant::Avx2:
      return "avx2";
    case KernelVariant::Avx512:
      return "avx512";
  }
  return "unknown";
}

KernelVariant active_kernel_variant() { return chosen().load(std::memory_order_relaxed); }

const QubitLoops& active_qubit_loops() { return loops_of(active_kernel_variant()); }

bool force_kernel_variant(KernelVariant variant) {
  for (KernelVariant v : runnable()) {
    if (v == variant) {
      chosen().store(variant, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

}  // namespace telm
