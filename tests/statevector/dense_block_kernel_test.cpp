// The block kernel against the generic gather-multiply-scatter loop (bit for bit, whatever
// ranges the blocks are applied in), fused blocks against their gates applied one by one (up to
// rounding), and the threaded, cache-blocked sequence against the plain one (bit for bit).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "statevector/dense_block_kernel.hpp"
#include "statevector/fusion.hpp"
#include "statevector/gms.hpp"
#include "statevector/parallel_apply.hpp"

namespace telm {
namespace {

struct RandomGate {
  std::vector<std::uint64_t> qubits;  // ascending
  std::vector<Complex> matrix;
  DenseGate dense(std::uint64_t n) const {
    DenseGate gate;
    gate.k = static_cast<unsigned>(qubits.size());
    for (unsigned j = 0; j < gate.k; ++j) gate.bits[j] = n - 1 - qubits[gate.k - 1 - j];
    gate.matrix = matrix.data();
    return gate;
  }
};

RandomGate random_gate(std::mt19937_64& rng, std::uint64_t n, unsigned k) {
  std::vector<std::uint64_t> all(n);
  for (std::uint64_t q = 0; q < n; ++q) all[q] = q;
  std::shuffle(all.begin(), all.end(), rng);
  RandomGate gate{{all.begin(), all.begin() + k}, std::vector<Complex>(std::size_t{1} << (2 * k))};
  std::sort(gate.qubits.begin(), gate.qubits.end());
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (Complex& z : gate.matrix) z = {uniform(rng), uniform(rng)};
  return gate;
}

ComplexBuffer random_state(std::mt19937_64& rng, std::uint64_t n) {
  ComplexBuffer state = ComplexBuffer::zeros(std::uint64_t{1} << n);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (std::uint64_t i = 0; i < state.len(); ++i) state.set(i, {uniform(rng), uniform(rng)});
  return state;
}

bool same_bits(const ComplexBuffer& a, const ComplexBuffer& b) {
  return std::equal(a.data().begin(), a.data().end(), b.data().begin());
}

TEST(DenseBlockKernel, MatchesTheGenericLoopBitForBitInAnyRanges) {
  std::mt19937_64 rng(1);
  for (unsigned k = 1; k <= 5; ++k) {
    for (int trial = 0; trial < 6; ++trial) {
      const std::uint64_t n = 9 + trial % 3;  // at least 16 blocks for the cuts below
      const RandomGate gate = random_gate(rng, n, k);
      ComplexBuffer expected = random_state(rng, n);
      ComplexBuffer got = expected;
      const std::vector<std::uint64_t> dims(n, 2);
      apply_gate_generic(expected, dims, gate.qubits, gate.matrix);
      // Uneven pieces, so ranges start and end inside runs of consecutive blocks.
      const std::uint64_t blocks = std::uint64_t{1} << (n - k);
      const std::uint64_t cut1 = blocks / 3 + 1, cut2 = blocks - 5;
      const DenseGate dense = gate.dense(n);
      apply_dense_blocks(got.re(), got.im(), dense, cut2, blocks);
      apply_dense_blocks(got.re(), got.im(), dense, 0, cut1);
      apply_dense_blocks(got.re(), got.im(), dense, cut1, cut2);
      EXPECT_TRUE(same_bits(got, expected)) << "k=" << k << " trial=" << trial;
    }
  }
}

TEST(Fusion, BlocksEqualTheirGatesAppliedInOrder) {
  std::mt19937_64 rng(2);
  const std::uint64_t n = 9;
  for (unsigned width : {2u, 3u, 4u, 5u}) {
    std::vector<RandomGate> gates;
    for (int g = 0; g < 60; ++g) gates.push_back(random_gate(rng, n, 1 + static_cast<unsigned>(rng() % 3)));
    std::vector<DenseGate> dense;
    for (const RandomGate& gate : gates) dense.push_back(gate.dense(n));
    const std::vector<FusedBlock> blocks = plan_fusion(dense, width);
    EXPECT_LT(blocks.size(), gates.size());
    ComplexBuffer expected = random_state(rng, n);
    ComplexBuffer got = expected;
    for (const DenseGate& gate : dense) apply_dense_blocks(expected.re(), expected.im(), gate, 0, std::uint64_t{1} << (n - gate.k));
    std::size_t members = 0;
    for (const FusedBlock& block : blocks) {
      EXPECT_LE(block.k, std::max(width, 3u));
      members += block.members.size();
      std::vector<Complex> matrix(std::size_t{1} << (2 * block.k));
      fuse_block_matrix(block, dense, matrix.data());
      DenseGate fused;
      fused.k = block.k;
      std::copy(block.bits, block.bits + block.k, fused.bits);
      fused.matrix = matrix.data();
      apply_dense_blocks(got.re(), got.im(), fused, 0, std::uint64_t{1} << (n - fused.k));
    }
    EXPECT_EQ(members, gates.size());
    // The random matrices are not unitary, so the amplitudes grow: compare relative to the largest.
    double scale = 0.0;
    for (double x : expected.data()) scale = std::max(scale, std::abs(x));
    for (std::size_t i = 0; i < got.data().size(); ++i) {
      ASSERT_NEAR(got.data()[i], expected.data()[i], 1e-12 * scale) << "width " << width;
    }
  }
}

TEST(ParallelApply, EveryThreadCountGivesTheBitsOfTheSerialSequence) {
  std::mt19937_64 rng(3);
  const std::uint64_t n = kCacheBlockBits + 3;  // cache-blocked runs and gates above the blocks
  std::vector<RandomGate> gates;
  for (int g = 0; g < 30; ++g) gates.push_back(random_gate(rng, n, 1 + static_cast<unsigned>(rng() % 3)));
  std::vector<DenseGate> dense;
  for (const RandomGate& gate : gates) dense.push_back(gate.dense(n));
  const ComplexBuffer initial = random_state(rng, n);
  ComplexBuffer expected = initial;
  for (const DenseGate& gate : dense) apply_dense_blocks(expected.re(), expected.im(), gate, 0, std::uint64_t{1} << (n - gate.k));
  for (unsigned threads : {1u, 2u, 3u, 7u}) {
    ComplexBuffer got = initial;
    apply_gates(got.re(), got.im(), static_cast<unsigned>(n), dense, threads, nullptr);
    EXPECT_TRUE(same_bits(got, expected)) << threads << " threads";
  }
}

}  // namespace
}  // namespace telm
