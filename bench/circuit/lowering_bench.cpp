// The 10-qubit hardware-efficient ansatz (10 layers of RY and RZ on every qubit and a CNOT
// ladder, Z measured on every qubit: 290 gates on 1,024 amplitudes) run for 2,000 parameter
// vectors, three times, each on a fresh state, two ways in the same process: instruction by instruction
// through the executor (operators built and reordered per gate), and through the circuit's
// lowered program. Both must agree bit for bit before their times are printed.
// Usage: bench_lowering_bench [n_qubits [layers [vectors]]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "circuit/builder.hpp"
#include "circuit/executor.hpp"
#include "circuit/program.hpp"
#include "gates/catalogue_gates.hpp"
#include "statevector/observables.hpp"
#include "statevector/statevector.hpp"

namespace {

using namespace telm;
using Clock = std::chrono::steady_clock;

Circuit ansatz(const SystemDescription& system, std::uint64_t layers) {
  const std::uint64_t n = system.n_subsystems();
  CircuitBuilder builder(system);
  std::uint64_t param = 0;
  const auto check = [](const Status& status) {
    if (!status) {
      std::fprintf(stderr, "benchmark call failed: %s\n", status.error().message().c_str());
      std::exit(1);
    }
  };
  for (std::uint64_t layer = 0; layer < layers; ++layer) {
    for (std::uint64_t q = 0; q < n; ++q) check(builder.apply_operator(std::make_unique<RyGate>(param++), {{q}}));
    for (std::uint64_t q = 0; q < n; ++q) check(builder.apply_operator(std::make_unique<RzGate>(param++), {{q}}));
    for (std::uint64_t q = 0; q + 1 < n; ++q) check(builder.apply_operator(std::make_unique<Cnot>(), {{q, q + 1}}));
  }
  for (std::uint64_t q = 0; q < n; ++q) {
    check(builder.measure_expectation("z" + std::to_string(q), std::make_unique<PauliZ>(), {{q}}));
  }
  return std::move(builder).build();
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10;
  const std::uint64_t layers = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10;
  const std::uint64_t vectors = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 2000;
  const SystemDescription system = SystemDescription::from_qubits(n).value();
  const Circuit circuit = ansatz(system, layers);
  const Program program = lower(circuit);

  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> angle(-3.14159, 3.14159);
  std::vector<std::vector<double>> parameter_sets(vectors, std::vector<double>(2 * n * layers));
  for (auto& parameters : parameter_sets) {
    for (double& p : parameters) p = angle(rng);
  }

  // Every vector, both ways: the same bits.
  std::uint64_t sink = 0;
  for (const auto& parameters : parameter_sets) {
    StateVector a(system);
    StateVector b(system);
    const auto expected = CircuitExecutor::run(circuit, a, parameters);
    const auto actual = run_program(program, b, parameters);
    if (!expected || !actual || *expected != *actual ||
        std::memcmp(a.amplitudes().re(), b.amplitudes().re(), 2 * a.amplitudes().len() * sizeof(double)) != 0) {
      std::fprintf(stderr, "the program and the executor disagree\n");
      return 1;
    }
  }

  // Each vector is run both ways back to back, in alternating order, and every run is timed on
  // its own: the machine is shared, so the figures are the fastest and the median run of each
  // way, which other load disturbs least.
  std::vector<double> executor_times, lowered_times;
  const auto timed = [&](auto&& run_one, const std::vector<double>& parameters, std::vector<double>& times) {
    const auto start = Clock::now();
    StateVector state(system);
    const auto results = run_one(state, parameters);
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!results) std::exit(1);
    sink += results->size();
  };
  const auto by_executor = [&](StateVector& state, const std::vector<double>& parameters) {
    return CircuitExecutor::run(circuit, state, parameters);
  };
  const auto by_program = [&](StateVector& state, const std::vector<double>& parameters) {
    return run_program(program, state, parameters);
  };
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < parameter_sets.size(); ++i) {
      if ((i + round) % 2 == 0) {
        timed(by_executor, parameter_sets[i], executor_times);
        timed(by_program, parameter_sets[i], lowered_times);
      } else {
        timed(by_program, parameter_sets[i], lowered_times);
        timed(by_executor, parameter_sets[i], executor_times);
      }
    }
  }
  std::sort(executor_times.begin(), executor_times.end());
  std::sort(lowered_times.begin(), lowered_times.end());
  const double executor = executor_times.front(), lowered = lowered_times.front();
  const double executor_median = executor_times[executor_times.size() / 2];
  const double lowered_median = lowered_times[lowered_times.size() / 2];

  const double gates = double(circuit.instruction_count() - n);
  std::printf("hardware-efficient ansatz: %llu qubits, %llu layers, %.0f gates, %llu parameter vectors x 3 (results agree bit for bit)\n",
              static_cast<unsigned long long>(n), static_cast<unsigned long long>(layers), gates,
              static_cast<unsigned long long>(vectors));
  std::printf("                                        fastest run        median run\n");
  std::printf("  executor, instruction by instruction %8.1f us %6.3f us/gate %8.1f us\n", executor * 1e6,
              executor * 1e6 / gates, executor_median * 1e6);
  std::printf("  lowered program                      %8.1f us %6.3f us/gate %8.1f us\n", lowered * 1e6,
              lowered * 1e6 / gates, lowered_median * 1e6);
  std::printf("  speed-up                             %8.2f x                  %8.2f x\n", executor / lowered,
              executor_median / lowered_median);
  return sink == 0 ? 1 : 0;
}
