// The block kernel against the generic gather-multiply-scatter loop (bit for bit, whatever
// ranges the blocks are applied in), fused blocks against their gates applied one by one (up to
// rounding), and gates applied pass by pass, one cache block at a time, against the plain
// sequence (bit for bit in circuit order; up to rounding where commuting gates move ahead).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "statevector/dense_block_kernel.hpp"
#include "statevector/fusion.hpp"
#include "statevector/gather_scatter.hpp"
#include "statevector/cache_blocks.hpp"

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

// Applies `dense` pass by pass, each pass one cache block of 2^block_bits amplitudes at a time.
void apply_in_cache_passes(ComplexBuffer& state, unsigned n, std::span<const DenseGate> dense, unsigned block_bits,
                           std::size_t lookahead, unsigned threads) {
  std::vector<std::uint64_t> masks;
  for (const DenseGate& gate : dense) {
    std::uint64_t mask = 0;
    for (unsigned j = 0; j < gate.k; ++j) mask |= std::uint64_t{1} << gate.bits[j];
    masks.push_back(mask);
  }
  std::size_t applied = 0;
  for (const CachePass& pass : plan_cache_passes(masks, n, block_bits, 2, lookahead)) {
    std::vector<DenseGate> local;
    for (std::uint32_t g : pass.gates) {
      DenseGate gate = dense[g];
      for (unsigned j = 0; j < gate.k; ++j) {
        const auto* high_end = pass.shape.high.begin() + pass.shape.n_high;
        ASSERT_TRUE(gate.bits[j] < pass.shape.low_bits ||
                    std::count(pass.shape.high.begin(), high_end, gate.bits[j]) == 1);
        gate.bits[j] = pass.shape.local_bit(static_cast<unsigned>(gate.bits[j]));
      }
      local.push_back(gate);
    }
    ASSERT_LE(pass.shape.block_bits(), std::min(block_bits, n));
    for_each_cache_block(state.re(), state.im(), n, pass.shape, threads, nullptr,
                         [&](double* re, double* im, std::uint64_t length) {
                           for (const DenseGate& gate : local) apply_dense_blocks(re, im, gate, 0, length >> gate.k);
                         });
    applied += pass.gates.size();
  }
  EXPECT_EQ(applied, dense.size());
}

// Gates on every bit, wide gates among them, on states larger and smaller than a block: in circuit
// order (no lookahead) the passes give the serial bits; moving commuting gates ahead changes only
// rounding; neither depends on the thread count.
TEST(CachePasses, BlockByBlockEqualsTheSerialSequenceForEveryThreadCount) {
  std::mt19937_64 rng(3);
  for (const auto& [n, block_bits] : {std::pair{11u, 7u}, std::pair{12u, 6u}, std::pair{6u, 7u}}) {
    std::vector<RandomGate> gates;
    for (int g = 0; g < 40; ++g) gates.push_back(random_gate(rng, n, 1 + static_cast<unsigned>(rng() % 4)));
    std::vector<DenseGate> dense;
    for (const RandomGate& gate : gates) dense.push_back(gate.dense(n));
    const ComplexBuffer initial = random_state(rng, n);
    ComplexBuffer expected = initial;
    for (const DenseGate& gate : dense) apply_dense_blocks(expected.re(), expected.im(), gate, 0, std::uint64_t{1} << (n - gate.k));
    double scale = 0.0;
    for (double x : expected.data()) scale = std::max(scale, std::abs(x));
    for (std::size_t lookahead : {std::size_t{0}, std::size_t{64}}) {
      ComplexBuffer first;
      for (unsigned threads : {1u, 2u, 3u, 7u}) {
        ComplexBuffer got = initial;
        apply_in_cache_passes(got, n, dense, block_bits, lookahead, threads);
        if (lookahead == 0) {
          EXPECT_TRUE(same_bits(got, expected)) << "n=" << n << " threads=" << threads;
        }
        if (threads == 1) first = got;
        EXPECT_TRUE(same_bits(got, first)) << "n=" << n << " lookahead=" << lookahead << " threads=" << threads;
        for (std::size_t i = 0; i < got.data().size(); ++i) {
          ASSERT_NEAR(got.data()[i], expected.data()[i], 1e-12 * scale) << "n=" << n << " lookahead=" << lookahead;
        }
      }
    }
  }
}

TEST(CachePasses, CommutingGatesMoveAheadIntoFewerPasses) {
  // One-bit gates on bits 9 to 6; a block of 6 bits with at least 4 low ones holds two high bits,
  // so in circuit order a third high bit starts a pass.
  const std::vector<std::uint64_t> masks = {1u << 9, 1u << 8, 1u << 7, 1u << 9, 1u << 6, 1u << 8, 1u << 7, 1u << 6};
  const std::vector<CachePass> in_order = plan_cache_passes(masks, 10, 6, 4, 0);
  const std::vector<CachePass> ahead = plan_cache_passes(masks, 10, 6, 4, 8);
  EXPECT_EQ(in_order.size(), 4u);
  ASSERT_EQ(ahead.size(), 2u);
  EXPECT_EQ(ahead[0].gates, (std::vector<std::uint32_t>{0, 1, 3, 5}));
  EXPECT_EQ(ahead[1].gates, (std::vector<std::uint32_t>{2, 4, 6, 7}));
}

}  // namespace
}  // namespace telm
