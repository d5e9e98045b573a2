// The tiled, stoppable LU inverse behind Fock probabilities against Eigen's PartialPivLU inverse
// (one thread each), on random complex matrices of the sides the set-up of fock_prob meets
// (2n for n modes): time, ratio, largest entry difference, and the number of stop checks.
//
//   bench_stoppable_inverse_bench [side ...]   (default 400 1200)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <Eigen/LU>

#include "cv/stoppable_inverse.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sides;
  for (int i = 1; i < argc; ++i) sides.push_back(std::atol(argv[i]));
  if (sides.empty()) sides = {400, 1200};
  std::printf("%8s %12s %12s %8s %12s %8s\n", "side", "Eigen s", "tiled s", "ratio", "max diff", "checks");
  for (const long side : sides) {
    std::mt19937_64 rng(1);
    std::normal_distribution<double> normal;
    Eigen::MatrixXcd m(side, side);
    for (long i = 0; i < side; ++i) {
      for (long j = 0; j < side; ++j) m(i, j) = {normal(rng), normal(rng)};
    }
    double best_eigen = 1e300, best_tiled = 1e300, diff = 0.0;
    long checks = 0;
    for (int repeat = 0; repeat < 2; ++repeat) {
      auto start = std::chrono::steady_clock::now();
      const Eigen::PartialPivLU<Eigen::MatrixXcd> lu(m);
      const Eigen::MatrixXcd expected = lu.inverse();
      best_eigen = std::min(best_eigen, seconds_since(start));
      checks = 0;
      start = std::chrono::steady_clock::now();
      const auto got = telm::stoppable_inverse(m, [&] { return ++checks < 0; });
      best_tiled = std::min(best_tiled, seconds_since(start));
      diff = (got->inverse - expected).cwiseAbs().maxCoeff();
    }
    std::printf("%8ld %12.3f %12.3f %8.2f %12.2e %8ld\n", side, best_eigen, best_tiled, best_tiled / best_eigen, diff, checks);
  }
}
