/*
 * Checks the loop hafnian against a brute-force expansion of its definition on random complex
 * symmetric matrices, against the number of perfect matchings on an all-ones matrix, and checks
 * that it stops when its callback returns true. It then checks Fock probabilities: on a coherent
 * state they must follow the Poisson law, and a pure state must agree with a barely lossy copy of
 * itself, whose probabilities are computed on the full-size path. Each test builds its inputs with
 * the local helpers, calls the code under test with a null or counting callback, and compares the
 * results.
 */
#include "cv/hafnian.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "cv/fock_probability.hpp"

namespace telm {
namespace {

using Complex = std::complex<double>;

// The definition: the first index pairs with a later one or (with loops) stands alone.
Complex brute_force(const std::vector<Complex>& a, const std::vector<Complex>& loops, std::size_t size,
                    std::vector<std::size_t> left) {
  // An empty index set has exactly one matching, the empty one, so the product over it is 1.
  if (left.empty()) return 1.0;
  const std::size_t first = left.front();
  left.erase(left.begin());
  // With loops, the first index may match itself, weighted by its loop entry. With an empty loop
  // vector this term is zero and only pairings count, which gives the plain hafnian.
  Complex sum = loops.empty() ? Complex{} : loops[first] * brute_force(a, loops, size, left);
  for (std::size_t k = 0; k < left.size(); ++k) {
    std::vector<std::size_t> rest = left;
    // The first index was already dropped, and rest also drops its chosen partner. For size 4,
    // first 0 and left {1, 2, 3}, k = 0 pairs (0, 1) and recurses on {2, 3}.
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(k));
    sum += a[first * size + left[k]] * brute_force(a, loops, size, rest);
  }
  return sum;
}

std::vector<Complex> random_symmetric(std::size_t size, std::mt19937_64& rng) {
  std::normal_distribution<double> normal;
  std::vector<Complex> a(size * size);
  for (std::size_t i = 0; i < size; ++i) {
    // Both triangles get the same draw, so the matrix is symmetric as the definition needs. The
    // diagonal is drawn too and serves as the loop weights.
    for (std::size_t j = i; j < size; ++j) a[i * size + j] = a[j * size + i] = {normal(rng), normal(rng)};
  }
  return a;
}

TEST(LoopHafnian, MatchesTheDefinitionWithAndWithoutLoops) {
  std::mt19937_64 rng(5);
  for (std::size_t size : {2u, 4u, 6u, 8u, 10u}) {
    const std::vector<Complex> a = random_symmetric(size, rng);
    std::vector<Complex> loops(size);
    for (std::size_t i = 0; i < size; ++i) loops[i] = a[i * size + i];
    std::vector<std::size_t> all(size);
    for (std::size_t i = 0; i < size; ++i) all[i] = i;
    for (const bool with_loops : {false, true}) {
      const std::vector<Complex> used = with_loops ? loops : std::vector<Complex>{};
      const Complex expected = brute_force(a, used, size, all);
      const Complex got = *loop_hafnian(a, used, size, nullptr);
      // The tolerance is relative, but max(1, |expected|) makes it absolute for small values.
      EXPECT_LT(std::abs(got - expected), 1e-12 * std::max(1.0, std::abs(expected))) << size << " " << with_loops;
    }
  }
}

TEST(LoopHafnian, AllOnesCountsPerfectMatchings) {
  // haf of the all-ones 2m x 2m matrix is (2m - 1)!!: 16 x 16 gives 2027025.
  const std::size_t size = 16;
  const std::vector<Complex> ones(size * size, 1.0);
  EXPECT_NEAR(loop_hafnian(ones, {}, size, nullptr)->real(), 2027025.0, 1e-6);
}

TEST(LoopHafnian, StopsWhenInterrupted) {
  const std::size_t size = 30;  // 2^15 subsets: the question is asked on the way
  const std::vector<Complex> ones(size * size, 1.0);
  int asked = 0;
  // The callback returns true on its second call, so the result must be empty. asked staying at 2
  // shows that no question is asked after the stop.
  EXPECT_FALSE(loop_hafnian(ones, {}, size, [&] { return ++asked == 2; }));
  EXPECT_EQ(asked, 2);
}

TEST(FockProbability, CoherentStateIsPoissonian) {
  PhaseSpaceState state = PhaseSpaceState::vacuum(1).value();
  const Complex alpha(0.6, -0.8);
  state.displace(0, alpha);
  for (std::uint64_t k : {0u, 1u, 3u, 6u}) {
    const std::vector<std::uint64_t> pattern{k};
    // The Poisson law is e^-|alpha|^2 |alpha|^(2k) / k!, with tgamma(k + 1) = k!. Here |alpha|^2 =
    // 0.36 + 0.64 = 1, so k = 0 gives e^-1.
    const double expected = std::exp(-std::norm(alpha)) * std::pow(std::norm(alpha), k) / std::tgamma(k + 1.0);
    EXPECT_NEAR(*fock_probability(state, pattern, nullptr), expected, 1e-14) << k;
  }
}

TEST(FockProbability, PureAndMixedPathsAgreeAndSumToOne) {
  // A pure two-mode state is computed on the half-size matrix; a little loss makes the same state take
  // the full-size path, so both must sum to about one and agree where the loss is tiny.
  PhaseSpaceState pure = PhaseSpaceState::vacuum(2).value();
  pure.squeeze(0, 0.3, 0.4);
  pure.squeeze(1, 0.2, -0.3);
  pure.beamsplitter(0, 1, 0.7, 0.1);
  pure.displace(0, {0.2, 0.1});
  PhaseSpaceState almost = pure;
  // Transmission 1 - 1e-9 with no thermal photons barely changes the state, but it is no longer
  // pure, so it leaves the half-size path.
  almost.loss(1, 1.0 - 1e-9, 0.0);
  EXPECT_TRUE(plan_fock_probability(pure, std::vector<std::uint64_t>{1, 1}).pure);
  EXPECT_FALSE(plan_fock_probability(almost, std::vector<std::uint64_t>{1, 1}).pure);
  double total = 0.0;
  // Only patterns of at most 10 photons in all are summed; the 1e-4 tolerance on the total leaves
  // room for the mass beyond.
  for (std::uint64_t i = 0; i <= 10; ++i) {
    for (std::uint64_t j = 0; i + j <= 10; ++j) {
      const std::vector<std::uint64_t> pattern{i, j};
      const double p = *fock_probability(pure, pattern, nullptr);
      EXPECT_NEAR(p, *fock_probability(almost, pattern, nullptr), 1e-8);
      total += p;
    }
  }
  EXPECT_NEAR(total, 1.0, 1e-4);
}

}  // namespace
}  // namespace telm
