// The qubit fast paths against the generic kernel (bit for bit), and both against a plain dense
// matrix-vector product with the full operator built from the small matrix (up to rounding);
// every instruction-set variant of the fast paths and of the fused gates' block kernel against the
// baseline one (bit for bit).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/invariant.hpp"
#include "statevector/dense_block_kernel.hpp"
#include "statevector/gather_scatter.hpp"
#include "statevector/kernel_variant.hpp"

namespace telm {
namespace {

using Indices = std::vector<std::uint64_t>;

class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  double uniform() { return std::uniform_real_distribution<double>(-1.0, 1.0)(engine_); }
  std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(engine_); }
  std::mt19937_64& engine() { return engine_; }

 private:
  std::mt19937_64 engine_;
};

enum class Shape { Dense, Monomial, Diagonal, SparseDense, ZeroRow, Real, RxShaped, RealMonomial };

constexpr Shape kShapes[] = {Shape::Dense,   Shape::Monomial, Shape::Diagonal, Shape::SparseDense,
                             Shape::ZeroRow, Shape::Real,     Shape::RxShaped, Shape::RealMonomial};

std::vector<Complex> random_matrix(Random& rng, std::uint64_t d, Shape shape) {
  std::vector<Complex> m(d * d);
  switch (shape) {
    case Shape::Dense:
      for (auto& z : m) z = {rng.uniform(), rng.uniform()};
      break;
    case Shape::Monomial: {
      Indices perm(d);
      for (std::uint64_t i = 0; i < d; ++i) perm[i] = i;
      std::shuffle(perm.begin(), perm.end(), rng.engine());
      // Zero parts of either sign, and entries with one zero part, as real gates have.
      for (std::uint64_t r = 0; r < d; ++r) {
        for (std::uint64_t c = 0; c < d; ++c) m[r * d + c] = {rng.below(2) ? 0.0 : -0.0, rng.below(2) ? 0.0 : -0.0};
        const auto kind = rng.below(3);
        m[r * d + perm[r]] = {kind == 1 ? 0.0 : rng.uniform(), kind == 2 ? -0.0 : rng.uniform()};
      }
      break;
    }
    case Shape::Diagonal:
      for (std::uint64_t r = 0; r < d; ++r) m[r * d + r] = {rng.uniform(), rng.uniform()};
      break;
    case Shape::SparseDense:  // some rows with two entries: must not take the single-entry loop
      for (auto& z : m) z = rng.below(3) == 0 ? Complex{rng.uniform(), rng.uniform()} : Complex{};
      m[0] = {rng.uniform(), 0.0};
      m[1] = {0.0, rng.uniform()};
      break;
    case Shape::Real:  // imaginary parts are zeros of either sign, as in H, RY, CNOT
      for (auto& z : m) z = {rng.below(5) == 0 ? 0.0 : rng.uniform(), rng.below(2) ? 0.0 : -0.0};
      break;
    case Shape::RxShaped:  // real diagonal, imaginary off-diagonal, as in RX
      for (std::uint64_t r = 0; r < d; ++r) {
        for (std::uint64_t c = 0; c < d; ++c) {
          const double zero = rng.below(2) ? 0.0 : -0.0;
          m[r * d + c] = r == c ? Complex{rng.uniform(), zero} : Complex{zero, rng.uniform()};
        }
      }
      break;
    case Shape::RealMonomial:
      m = random_matrix(rng, d, Shape::Monomial);
      for (auto& z : m) z.im = rng.below(2) ? 0.0 : -0.0;
      break;
    case Shape::ZeroRow:
      for (std::uint64_t r = 0; r < d; ++r) m[r * d + (r + 1) % d] = {rng.uniform(), rng.uniform()};
      for (std::uint64_t c = 0; c < d; ++c) m[(d - 1) * d + c] = {};
      break;
  }
  return m;
}

// k distinct subsystems of n, ascending as the kernels require.
Indices random_targets(Random& rng, std::uint64_t n, std::uint64_t k) {
  Indices targets;
  while (targets.size() < k) {
    const auto t = rng.below(n);
    if (std::find(targets.begin(), targets.end(), t) == targets.end()) targets.push_back(t);
  }
  std::sort(targets.begin(), targets.end());
  return targets;
}

ComplexBuffer random_state(Random& rng, std::uint64_t len) {
  auto buffer = ComplexBuffer::zeros(len);
  for (std::uint64_t i = 0; i < len; ++i) {
    const auto kind = rng.below(8);
    Complex z{rng.uniform(), rng.uniform()};
    if (kind == 0) z = {0.0, -0.0};
    if (kind == 1) z = {-0.0, rng.uniform()};
    buffer.set(i, z);
  }
  return buffer;
}

// y = F x with F the full operator: F(i, j) = M(block(i), block(j)) when i and j agree outside
// the targets, else 0.
std::vector<Complex> dense_reference(const ComplexBuffer& x, const Indices& dims, const Indices& targets,
                                     const std::vector<Complex>& m) {
  const auto strides = subsystem_strides(dims);
  const std::uint64_t len = x.len();
  std::uint64_t d = 1;
  for (auto t : targets) d *= dims[t];
  auto digit = [&](std::uint64_t index, std::uint64_t subsystem) { return (index / strides[subsystem]) % dims[subsystem]; };
  auto block_index = [&](std::uint64_t index) {
    std::uint64_t b = 0;
    for (auto t : targets) b = b * dims[t] + digit(index, t);
    return b;
  };
  auto same_outside = [&](std::uint64_t i, std::uint64_t j) {
    for (std::uint64_t s = 0; s < dims.size(); ++s) {
      if (std::find(targets.begin(), targets.end(), s) == targets.end() && digit(i, s) != digit(j, s)) return false;
    }
    return true;
  };
  std::vector<Complex> y(len);
  for (std::uint64_t i = 0; i < len; ++i) {
    double sr = 0.0, si = 0.0;
    for (std::uint64_t j = 0; j < len; ++j) {
      if (!same_outside(i, j)) continue;
      const Complex e = m[block_index(i) * d + block_index(j)];
      const Complex a = x.get(j);
      sr += e.re * a.re - e.im * a.im;
      si += e.re * a.im + e.im * a.re;
    }
    y[i] = {sr, si};
  }
  return y;
}

void expect_bitwise_equal(const ComplexBuffer& a, const ComplexBuffer& b, const char* what) {
  ASSERT_EQ(a.len(), b.len());
  for (std::size_t i = 0; i < a.data().size(); ++i) {
    ASSERT_EQ(std::bit_cast<std::uint64_t>(a.data()[i]), std::bit_cast<std::uint64_t>(b.data()[i]))
        << what << " differs at double " << i;
  }
}

void expect_close(const ComplexBuffer& a, const std::vector<Complex>& b, const char* what) {
  ASSERT_EQ(a.len(), b.size());
  for (std::uint64_t i = 0; i < a.len(); ++i) {
    ASSERT_NEAR(a.get(i).re, b[i].re, 1e-12) << what << " at " << i;
    ASSERT_NEAR(a.get(i).im, b[i].im, 1e-12) << what << " at " << i;
  }
}

TEST(GatherScatterDifferential, QubitFastPathsMatchGenericKernelAndDenseProduct) {
  Random rng(20261211);
  for (int trial = 0; trial < 640; ++trial) {
    const std::uint64_t n = 1 + rng.below(8);
    const std::uint64_t k = n == 1 ? 1 : 1 + rng.below(2);
    const Indices targets = random_targets(rng, n, k);
    const Indices dims(n, 2);
    const std::uint64_t d = k == 1 ? 2 : 4;
    const auto m = random_matrix(rng, d, kShapes[trial % 8]);
    const auto start = random_state(rng, std::uint64_t{1} << n);

    auto fast = start;
    auto generic = start;
    apply_gate(fast, dims, targets, m);
    apply_gate_generic(generic, dims, targets, m);
    SCOPED_TRACE(testing::Message() << "trial " << trial << " n " << n << " targets " << targets[0] << ","
                                    << targets.back());
    expect_bitwise_equal(fast, generic, "fast path vs generic kernel");
    expect_close(generic, dense_reference(start, dims, targets, m), "generic kernel vs dense product");
  }
  EXPECT_FALSE(take_invariant_violation());
}

TEST(GatherScatterDifferential, MixedDimensionsMatchDenseProduct) {
  Random rng(7);
  for (int trial = 0; trial < 60; ++trial) {
    const std::uint64_t n = 1 + rng.below(4);
    Indices dims(n);
    for (auto& dim : dims) dim = 2 + rng.below(2);
    std::uint64_t len = 1;
    for (auto dim : dims) len *= dim;
    const std::uint64_t k = n == 1 ? 1 : 1 + rng.below(2);
    const Indices targets = random_targets(rng, n, k);
    std::uint64_t d = 1;
    for (auto t : targets) d *= dims[t];
    const Shape shape = trial % 3 == 0 ? Shape::Dense : trial % 3 == 1 ? Shape::Monomial : Shape::Real;
    const auto m = random_matrix(rng, d, shape);
    const auto start = random_state(rng, len);

    auto fast = start;
    auto generic = start;
    apply_gate(fast, dims, targets, m);
    apply_gate_generic(generic, dims, targets, m);
    SCOPED_TRACE(testing::Message() << "trial " << trial);
    expect_bitwise_equal(fast, generic, "dispatching kernel vs generic kernel");
    expect_close(generic, dense_reference(start, dims, targets, m), "generic kernel vs dense product");
  }
  EXPECT_FALSE(take_invariant_violation());
}

// Each variant of the qubit loops that this processor runs, forced for one test and then given back.
class KernelVariants : public testing::TestWithParam<KernelVariant> {
 protected:
  void SetUp() override {
    if (!force_kernel_variant(GetParam())) GTEST_SKIP() << "this build or processor has no " << kernel_variant_name(GetParam());
  }
  void TearDown() override { force_kernel_variant(runnable_kernel_variants().back()); }
};

// Random circuits of one- and two-qubit gates of every matrix shape, on up to 12 qubits so that
// the widest vectors run full loops and remainders: the final states of the variant and of the
// baseline loops must agree in every bit.
TEST_P(KernelVariants, RandomCircuitsGiveTheBaselineBits) {
  const KernelVariant variant = GetParam();
  ASSERT_EQ(active_kernel_variant(), variant);
  Random rng(20261213);
  for (int circuit = 0; circuit < 48; ++circuit) {
    const std::uint64_t n = 1 + circuit % 12;
    const Indices dims(n, 2);
    auto baseline = random_state(rng, std::uint64_t{1} << n);
    auto wide = baseline;
    for (int gate = 0; gate < 24; ++gate) {
      const std::uint64_t k = n == 1 ? 1 : 1 + rng.below(2);
      Indices targets = {rng.below(n)};
      if (k == 2) targets.push_back((targets[0] + 1 + rng.below(n - 1)) % n);
      std::sort(targets.begin(), targets.end());
      const auto m = random_matrix(rng, k == 1 ? 2 : 4, kShapes[rng.below(8)]);
      force_kernel_variant(KernelVariant::Baseline);
      apply_gate(baseline, dims, targets, m);
      force_kernel_variant(variant);
      apply_gate(wide, dims, targets, m);
    }
    SCOPED_TRACE(testing::Message() << "circuit " << circuit << " on " << n << " qubits");
    expect_bitwise_equal(wide, baseline, "variant vs baseline loops");
  }
  EXPECT_FALSE(take_invariant_violation());
}

// A cancellation that counts its polls and asks to stop from poll `stop_at` on (0: never).
struct CountingCheck {
  std::uint64_t calls = 0;
  std::uint64_t stop_at = 0;
  Cancellation cancel;

  explicit CountingCheck(std::uint64_t stop_at_ = 0) : stop_at(stop_at_) {
    cancel.poll = [this] {
      ++calls;
      return stop_at != 0 && calls >= stop_at;
    };
    cancel.poll_every_ns = 0;
  }
  Cancellation* check() { return &cancel; }
};

// Strides on both sides of the check period: every way the loops split their ranges.
constexpr std::uint64_t kInterruptQubits = 20;
const std::vector<Indices> kInterruptTargets = {{0},  {1},  {2},     {10},    {18},    {19},    {0, 1},  {0, 2},
                                                {0, 19}, {1, 2}, {1, 19}, {10, 11}, {18, 19}, {17, 19}, {2, 10}};

TEST(GatherScatterInterrupt, AnUnusedCheckChangesNoBitAndIsAskedEveryFewAmplitudes) {
  Random rng(12);
  const std::uint64_t n = kInterruptQubits;
  const Indices dims(n, 2);
  const auto start = random_state(rng, std::uint64_t{1} << n);
  for (const Indices& targets : kInterruptTargets) {
    for (Shape shape : {Shape::Dense, Shape::Real, Shape::RealMonomial}) {
      const auto m = random_matrix(rng, targets.size() == 1 ? 2 : 4, shape);
      auto plain = start;
      auto checked = start;
      CountingCheck counter;
      apply_gate(plain, dims, targets, m);
      EXPECT_TRUE(apply_gate(checked, dims, targets, m, counter.check()));
      SCOPED_TRACE(testing::Message() << "targets " << targets[0] << "," << targets.back());
      expect_bitwise_equal(checked, plain, "with an interruption check vs without");
      EXPECT_GE(counter.calls, start.len() / (std::uint64_t{1} << 18));
    }
  }
  auto generic = start;
  CountingCheck counter;
  EXPECT_TRUE(apply_gate_generic(generic, dims, Indices{3, 7}, random_matrix(rng, 4, Shape::Dense), counter.check()));
  EXPECT_GE(counter.calls, start.len() / (std::uint64_t{1} << 18));
  EXPECT_FALSE(take_invariant_violation());
}

TEST(GatherScatterInterrupt, AStopLeavesEachAmplitudeEitherBeforeOrAfterTheGate) {
  Random rng(13);
  const std::uint64_t n = kInterruptQubits;
  const Indices dims(n, 2);
  const auto start = random_state(rng, std::uint64_t{1} << n);
  for (bool generic : {false, true}) {
    for (const Indices& targets : kInterruptTargets) {
      const auto m = random_matrix(rng, targets.size() == 1 ? 2 : 4, Shape::Dense);
      auto full = start;
      apply_gate_generic(full, dims, targets, m);
      auto stopped = start;
      CountingCheck counter(2);
      const bool completed = generic ? apply_gate_generic(stopped, dims, targets, m, counter.check())
                                     : apply_gate(stopped, dims, targets, m, counter.check());
      SCOPED_TRACE(testing::Message() << (generic ? "generic " : "fast ") << "targets " << targets[0] << ","
                                      << targets.back());
      EXPECT_FALSE(completed);
      EXPECT_EQ(counter.calls, 2u);
      std::uint64_t applied = 0, untouched = 0;
      for (std::uint64_t i = 0; i < start.len(); ++i) {
        const Complex z = stopped.get(i);
        const bool is_full = z.re == full.get(i).re && z.im == full.get(i).im;
        const bool is_start = z.re == start.get(i).re && z.im == start.get(i).im;
        ASSERT_TRUE(is_full || is_start) << "amplitude " << i;
        applied += is_full && !is_start;
        untouched += is_start && !is_full;
      }
      EXPECT_GT(applied, 0u);
      EXPECT_GT(untouched, 0u);
    }
  }
  EXPECT_FALSE(take_invariant_violation());
}

// The fused gates' block kernel, for every target count and target bits low and high, over the
// whole state and over ranges of blocks that cut runs of consecutive blocks.
TEST_P(KernelVariants, DenseBlocksGiveTheBaselineBits) {
  const KernelVariant variant = GetParam();
  Random rng(20261214);
  const std::uint64_t n = 12;
  for (unsigned k = 1; k <= kMaxDenseTargets; ++k) {
    for (int trial = 0; trial < 4; ++trial) {
      const Indices targets = random_targets(rng, n, k);
      DenseGate gate;
      gate.k = k;
      for (unsigned j = 0; j < k; ++j) gate.bits[j] = n - 1 - targets[k - 1 - j];
      const auto m = random_matrix(rng, std::uint64_t{1} << k, kShapes[trial % 8]);
      gate.matrix = m.data();
      auto baseline = random_state(rng, std::uint64_t{1} << n);
      auto wide = baseline;
      const std::uint64_t blocks = std::uint64_t{1} << (n - k);
      const std::uint64_t cut = rng.below(blocks);
      force_kernel_variant(KernelVariant::Baseline);
      apply_dense_blocks(baseline.re(), baseline.im(), gate, 0, blocks);
      force_kernel_variant(variant);
      apply_dense_blocks(wide.re(), wide.im(), gate, cut, blocks);
      apply_dense_blocks(wide.re(), wide.im(), gate, 0, cut);
      SCOPED_TRACE(testing::Message() << k << " targets, trial " << trial);
      expect_bitwise_equal(wide, baseline, "variant vs baseline block kernel");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryVariant, KernelVariants,
                         testing::Values(KernelVariant::Baseline, KernelVariant::Avx2, KernelVariant::Avx512),
                         [](const testing::TestParamInfo<KernelVariant>& info) {
                           return std::string(kernel_variant_name(info.param));
                         });

TEST(KernelVariantChoice, TheWidestRunnableVariantIsTheDefault) {
  const auto runnable = runnable_kernel_variants();
  ASSERT_FALSE(runnable.empty());
  EXPECT_EQ(runnable.front(), KernelVariant::Baseline);
  EXPECT_EQ(active_kernel_variant(), runnable.back());
  EXPECT_FALSE(force_kernel_variant(static_cast<KernelVariant>(99)));
  EXPECT_EQ(active_kernel_variant(), runnable.back());
}

}  // namespace
}  // namespace telm
