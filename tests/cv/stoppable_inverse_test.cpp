// The tiled LU inverse agrees with Eigen's on sizes around its panel width, pivots where the
// diagonal is zero, and stops at the first tile after a stop is asked for.
#include "cv/stoppable_inverse.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <random>

#include <Eigen/LU>

namespace telm {
namespace {

Eigen::MatrixXcd random_matrix(Eigen::Index n, std::mt19937_64& rng) {
  std::normal_distribution<double> normal;
  Eigen::MatrixXcd m(n, n);
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index j = 0; j < n; ++j) m(i, j) = {normal(rng), normal(rng)};
  }
  return m;
}

TEST(StoppableInverse, MatchesAnUnblockedLuAcrossPanelBoundaries) {
  std::mt19937_64 rng(5);
  for (const Eigen::Index n : {1, 2, 47, 48, 49, 97, 130}) {
    const Eigen::MatrixXcd m = random_matrix(n, rng);
    const std::optional<InverseWithLogDet> got = stoppable_inverse(m, nullptr);
    ASSERT_TRUE(got) << n;
    const Eigen::PartialPivLU<Eigen::MatrixXcd> lu(m);
    const Eigen::MatrixXcd expected = lu.inverse();
    EXPECT_LT((got->inverse - expected).cwiseAbs().maxCoeff(), 1e-10 * expected.cwiseAbs().maxCoeff()) << n;
    EXPECT_LT((m * got->inverse - Eigen::MatrixXcd::Identity(n, n)).cwiseAbs().maxCoeff(), 1e-10) << n;
    // exp(log det) against the determinant, the phase included.
    const std::complex<double> det = lu.determinant();
    EXPECT_LT(std::abs(std::exp(got->log_det) - det), 1e-9 * std::abs(det)) << n;
  }
}

TEST(StoppableInverse, PivotsPastAZeroDiagonal) {
  // Cyclic shifts of even length: odd permutations, every diagonal entry 0, the determinant -1.
  for (const Eigen::Index n : {2, 50}) {
    Eigen::MatrixXcd swap = Eigen::MatrixXcd::Zero(n, n);
    for (Eigen::Index i = 0; i < n; ++i) swap(i, (i + 1) % n) = 1.0;
    const std::optional<InverseWithLogDet> got = stoppable_inverse(swap, nullptr);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->inverse, swap.transpose()) << n;
    EXPECT_NEAR(std::exp(got->log_det).real(), -1.0, 1e-15) << n;
    EXPECT_NEAR(std::exp(got->log_det).imag(), 0.0, 1e-15) << n;
  }
}

TEST(StoppableInverse, StopsAtTheFirstTileAfterTheStop) {
  std::mt19937_64 rng(9);
  const Eigen::MatrixXcd m = random_matrix(300, rng);
  int calls = 0;
  EXPECT_TRUE(stoppable_inverse(m, [&] { return ++calls < 0; }));
  // Tiles of a few ms each: even a 300 x 300 inverse asks many times.
  EXPECT_GT(calls, 20);
  for (const int stop_at : {1, calls / 2, calls}) {
    int seen = 0;
    EXPECT_FALSE(stoppable_inverse(m, [&] { return ++seen >= stop_at; })) << stop_at;
    EXPECT_EQ(seen, stop_at);
  }
}

}  // namespace
}  // namespace telm
