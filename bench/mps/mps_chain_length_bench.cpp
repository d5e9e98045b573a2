// Cost of one gate against the length of the chain. On fresh product-state chains of 10^3, 10^4
// and 10^5 qubits it times (a) Hadamards sweeping the chain, (b) a CNOT ladder sweeping the chain
// (every gate next to the centre) and (c) one CNOT at the far end of the chain, which first
// moves the centre across every site; (c) is reported per centre move. A gate's own work does not
// depend on the chain's length, so each figure should stay flat; the ratio to the shortest chain
// shows it. (Gates on random sites of a long chain also pay a few cache misses each, whatever
// the algorithm: 0.1 us at 10^3 sites against 0.5 us at 10^5 here.)
// Each figure is the best of three runs. Usage: bench_mps_chain_length_bench [max_sites=100000];
// single-threaded linear algebra.
#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mps/lapack_symbol.hpp"
#include "mps/chain.hpp"

extern "C" void openblas_set_num_threads(int) TELM_LAPACK_SYMBOL(openblas_set_num_threads);

namespace {

using C = std::complex<double>;
using Clock = std::chrono::steady_clock;

const std::vector<C> kHadamard = {M_SQRT1_2, M_SQRT1_2, M_SQRT1_2, -M_SQRT1_2};
const std::vector<C> kCnot = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};

telm::Mps fresh_chain(std::uint64_t n) {
  auto created = telm::Mps::zero_state(std::vector<std::uint64_t>(n, 2), telm::MpsConfig{64, 1e-10, 64, 10});
  if (!created) std::exit(1);
  return std::move(created).value();
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct PerGate {
  double single_site;  // seconds per Hadamard
  double ladder;       // seconds per CNOT of a sweep along the chain
  double far_move;     // seconds per centre move of one CNOT at the far end
};

PerGate measure(std::uint64_t n) {
  PerGate out{};
  {
    telm::Mps mps = fresh_chain(n);
    constexpr std::uint64_t kGates = 20000;
    const auto start = Clock::now();
    for (std::uint64_t g = 0; g < kGates; ++g) {
      if (!mps.apply_single_site_gate(g % n, kHadamard)) std::exit(1);
    }
    out.single_site = seconds_since(start) / kGates;
  }
  {
    telm::Mps mps = fresh_chain(n);
    const std::uint64_t gates = std::min<std::uint64_t>(n - 1, 2000);
    const auto start = Clock::now();
    for (std::uint64_t q = 0; q < gates; ++q) {
      if (!mps.apply_single_site_gate(q, kHadamard) || !mps.apply_two_site_gate(q, kCnot)) std::exit(1);
    }
    out.ladder = seconds_since(start) / static_cast<double>(gates);
  }
  {
    telm::Mps mps = fresh_chain(n);
    const auto start = Clock::now();
    if (!mps.apply_two_site_gate(n - 2, kCnot)) std::exit(1);
    out.far_move = seconds_since(start) / static_cast<double>(n - 2);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  openblas_set_num_threads(1);
  const std::uint64_t max_sites = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  std::printf("%10s %16s %16s %18s %10s\n", "sites", "H (us/gate)", "ladder (us/gate)", "far CNOT (us/move)",
              "ratio");
  PerGate first{};
  for (std::uint64_t n = 1000; n <= max_sites; n *= 10) {
    PerGate t = measure(n);
    for (int repeat = 1; repeat < 3; ++repeat) {
      const PerGate again = measure(n);
      t = {std::min(t.single_site, again.single_site), std::min(t.ladder, again.ladder),
           std::min(t.far_move, again.far_move)};
    }
    if (n == 1000) first = t;
    // The worst of the three ratios to the shortest chain: 1 means flat.
    const double ratio = std::max({t.single_site / first.single_site, t.ladder / first.ladder,
                                   t.far_move / first.far_move});
    std::printf("%10llu %16.3f %16.3f %18.3f %10.2f\n", static_cast<unsigned long long>(n), 1e6 * t.single_site,
                1e6 * t.ladder, 1e6 * t.far_move, ratio);
  }
  return 0;
}
