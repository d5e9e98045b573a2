/*
 * Runs circuits through CircuitExecutor::run and checks what reaches the backend and what comes
 * back. RecordingBackend logs each gate application as its targets plus the resolved parameters.
 * It passes operator errors through, so the checks can see exactly where a run stopped. Circuits
 * are assembled directly with circuit_of, skipping the builder's checks. The tests cover the
 * backend shape check, gathering parameters by index, results ordered by label, stopping at the
 * first failure with earlier effects kept, and cancellation polled between instructions. One test
 * uses a real StateVector to show that a failed run leaves its partial effects in the state.
 */
#include "circuit/executor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "circuit/builder.hpp"
#include "gates/catalogue_gates.hpp"
#include "statevector/observables.hpp"
#include "statevector/statevector.hpp"
#include "fake_operators.hpp"

namespace telm {
namespace {

using testing::FakeGate;
using testing::FakeObservable;
using testing::fake_gate;

// Records what the executor asks for. Gate requests go through the operator's own matrix, so an
// operator's error reaches the executor as a backend error would; a failed call records nothing.
class RecordingBackend final : public Backend {
 public:
  explicit RecordingBackend(SystemDescription system) : system_(std::move(system)) {}

  std::vector<std::string> log;

  [[nodiscard]] const SystemDescription& system() const override { return system_; }
  // Checks the parameter count first, then builds the operator's matrix so that operator errors
  // (such as target 7 on two qubits) come back as a backend failure. The log grows only after both
  // succeed.
  [[nodiscard]] Status apply_operator_with_params(const Operator& op, std::span<const std::uint64_t> targets,
                                                  std::span<const double> params) override {
    if (params.size() != op.param_spec().required_count()) {
      return fail(errors::ParameterCountMismatch{op.param_spec().required_count(), params.size()});
    }
    TELM_TRY(op.matrix(system_, targets, params));
    log.push_back("apply " + describe(targets, params));
    return {};
  }
  [[nodiscard]] Result<double> expectation_value_with_params(const Observable& obs,
                                                             std::span<const std::uint64_t> targets,
                                                             std::span<const double> params) const override {
    // The observable is given an empty amplitude view; the fake observables used here return their
    // preset value.
    return obs.expectation_value(system_, targets, AmplitudeView{}, params);
  }
  // The remaining overrides only fail or do nothing; no test here reaches them.
  [[nodiscard]] Result<SampleResult> sample(std::span<const std::uint64_t>, std::uint64_t) const override {
    return fail(errors::NotImplemented{"sample"});
  }
  [[nodiscard]] Result<StateSnapshot> state_snapshot() const override { return fail(errors::NotImplemented{"snapshot"}); }
  [[nodiscard]] Status reset_to_zero() override { return {}; }
  [[nodiscard]] Result<std::unique_ptr<Backend>> clone_state() const override {
    return fail(errors::NotImplemented{"clone"});
  }
  [[nodiscard]] Status apply_channel(const Channel&, std::span<const std::uint64_t>) override {
    return fail(errors::ChannelsUnsupported{});
  }
  [[nodiscard]] Result<StateSnapshot> partial_trace(std::span<const std::uint64_t>) const override {
    return fail(errors::NotImplemented{"partial trace"});
  }
  [[nodiscard]] Result<double> fidelity(const Backend&) const override { return fail(errors::NotImplemented{"fidelity"}); }

 private:
  // std::to_string prints six decimals, so the resolved 0.125 logs as "0, (0.125000,)".
  static std::string describe(std::span<const std::uint64_t> targets, std::span<const double> params) {
    std::string text;
    for (std::uint64_t t : targets) text += std::to_string(t) + ",";
    text += " (";
    for (double p : params) text += std::to_string(p) + ",";
    return text + ")";
  }

  SystemDescription system_;
};

SystemDescription qubits(std::uint64_t n) { return SystemDescription::from_qubits(n).value(); }
SystemDescription dims(std::vector<std::uint64_t> d) { return SystemDescription::from_dims(d).value(); }

// The fold expression pushes the instructions in argument order. No builder check runs, so a
// circuit can hold a repeated label.
template <class... Instructions>
Circuit circuit_of(SystemDescription system, Instructions&&... instructions) {
  std::vector<CircuitInstruction> list;
  (list.push_back(std::move(instructions)), ...);
  return Circuit(std::move(system), std::move(list));
}

// A two-qubit circuit on a three-qubit backend reports the count as TargetCountMismatch (expected
// 2, given 3). With equal counts, a qutrit at subsystem 1 is reported as
// InstructionSubsystemOutOfRange for that subsystem. A matching backend runs the empty circuit
// with no results and no log.
TEST(CircuitExecutor, RefusesABackendOfAnotherShape) {
  const Circuit empty = circuit_of(qubits(2));
  RecordingBackend three(qubits(3));
  const auto count = CircuitExecutor::run(empty, three, {});
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), TelmError(errors::TargetCountMismatch{.expected = 2, .given = 3}));
  EXPECT_EQ(count.error().message(), "operator targets 3 subsystem(s) but was defined for 2");

  RecordingBackend qutrit(dims({2, 3}));
  const auto dim = CircuitExecutor::run(empty, qutrit, {});
  ASSERT_FALSE(dim);
  EXPECT_EQ(dim.error(), TelmError(errors::InstructionSubsystemOutOfRange{.subsystem = 1, .count = 2}));

  RecordingBackend matching(qubits(2));
  const auto ok = CircuitExecutor::run(empty, matching, {});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->empty());
  EXPECT_TRUE(matching.log.empty());
}

// The fake gate reads parameter index 2. A length-2 vector fails before anything is applied; with
// length 4 the backend receives {0.125}, the element at index 2.
TEST(CircuitExecutor, GathersEachOperatorsParametersByIndex) {
  const Circuit circuit = circuit_of(qubits(1), CircuitInstruction::apply(fake_gate(1, {2}), {0}));
  RecordingBackend backend(qubits(1));
  const std::vector<double> short_vector = {0.5, 0.25};
  const auto too_short = CircuitExecutor::run(circuit, backend, short_vector);
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error().message(), "parameter index 2 out of range (parameter vector length: 2)");
  EXPECT_TRUE(backend.log.empty());

  const std::vector<double> long_enough = {0.5, 0.25, 0.125, 9.0};
  ASSERT_TRUE(CircuitExecutor::run(circuit, backend, long_enough));
  EXPECT_EQ(backend.log, std::vector<std::string>{"apply 0, (0.125000,)"});

  // Fixed gates read nothing and run with an empty vector.
  const Circuit fixed = circuit_of(qubits(1), CircuitInstruction::apply(std::make_unique<FakeGate>(1), {0}));
  EXPECT_TRUE(CircuitExecutor::run(fixed, backend, {}));
}

// Each index in the spec picks run[index] in spec order, so {5, 0} gives {0.6, 0.1} and a repeated
// index repeats its value. The first out-of-range index is reported: 6 against length 6, before 9
// is looked at.
TEST(CircuitExecutor, ResolvesLocalParametersInIndexOrder) {
  const std::vector<double> run = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  EXPECT_EQ(resolve_local_params(ParamSpec(std::vector<std::uint64_t>{5, 0}), run).value(),
            (std::vector<double>{0.6, 0.1}));
  EXPECT_EQ(resolve_local_params(ParamSpec(std::vector<std::uint64_t>{3, 3}), run).value(),
            (std::vector<double>{0.4, 0.4}));
  EXPECT_TRUE(resolve_local_params(ParamSpec(), run).value().empty());
  EXPECT_TRUE(resolve_local_params(ParamSpec(std::vector<std::uint64_t>{}), {}).value().empty());
  EXPECT_EQ(resolve_local_params(ParamSpec(std::vector<std::uint64_t>{1, 6, 9}), run).error(),
            TelmError(errors::ParameterIndexOutOfRange{.index = 6, .length = 6}));
}

// Results iterate in label order, "a" < "a2" < "b", whatever the measurement order was.
TEST(CircuitExecutor, ReturnsResultsOrderedByLabel) {
  const Circuit circuit = circuit_of(qubits(1),
                                     CircuitInstruction::measure("b", std::make_unique<FakeObservable>(1, 1.5), {0}),
                                     CircuitInstruction::measure("a", std::make_unique<FakeObservable>(1, -2.0), {0}),
                                     CircuitInstruction::measure("a2", std::make_unique<FakeObservable>(1, 0.25), {0}));
  RecordingBackend backend(qubits(1));
  const auto results = CircuitExecutor::run(circuit, backend, {});
  ASSERT_TRUE(results);
  std::vector<std::pair<std::string, double>> entries(results->begin(), results->end());
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, double>>{{"a", -2.0}, {"a2", 0.25}, {"b", 1.5}}));
}

TEST(CircuitExecutor, StopsAtTheFirstFailureKeepingEarlierEffects) {
  // A repeated label (not possible through the builder) is refused before the second
  // observable's own parameters are looked at.
  const Circuit repeated = circuit_of(
      qubits(2), CircuitInstruction::apply(std::make_unique<FakeGate>(1), {0}),
      CircuitInstruction::measure("m", std::make_unique<FakeObservable>(1), {0}),
      CircuitInstruction::apply(std::make_unique<FakeGate>(1), {1}),
      CircuitInstruction::measure("m", std::make_unique<FakeObservable>(1, 0.0, ParamSpec(std::vector<std::uint64_t>{99})), {0}),
      CircuitInstruction::apply(std::make_unique<FakeGate>(1), {0}));
  // Both gates before the repeated label run and are logged; the final gate never runs.
  RecordingBackend backend(qubits(2));
  const auto result = CircuitExecutor::run(repeated, backend, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "output slot 'm' is already occupied by a previous measurement");
  EXPECT_EQ(backend.log, (std::vector<std::string>{"apply 0, ()", "apply 1, ()"}));

  // A backend or operator error is passed on unchanged.
  const Circuit bad_target = circuit_of(qubits(2), CircuitInstruction::apply(std::make_unique<FakeGate>(1), {1}),
                                        CircuitInstruction::apply(std::make_unique<FakeGate>(1), {7}),
                                        CircuitInstruction::apply(std::make_unique<FakeGate>(1), {0}));
  // The gate on 1 runs; the one on 7 fails inside the operator's matrix, and the gate on 0 is
  // never reached.
  RecordingBackend second(qubits(2));
  const auto failed = CircuitExecutor::run(bad_target, second, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), TelmError(errors::SubsystemOutOfRange{.index = 7, .count = 2}));
  EXPECT_EQ(second.log, std::vector<std::string>{"apply 1, ()"});

  // An observable's parameters are resolved too.
  const Circuit observable_params = circuit_of(
      qubits(1), CircuitInstruction::measure("x", std::make_unique<FakeObservable>(1, 0.0, ParamSpec(std::vector<std::uint64_t>{1})), {0}));
  // Index 1 against a vector of length 1 is out of range for the observable as it would be for a
  // gate.
  RecordingBackend third(qubits(1));
  EXPECT_EQ(CircuitExecutor::run(observable_params, third, std::vector<double>{1.0}).error(),
            TelmError(errors::ParameterIndexOutOfRange{.index = 1, .length = 1}));
}

// The rotation RxGate(3) needs parameter index 3, so an empty vector fails only after X and H have
// acted on the kept state.
TEST(CircuitExecutor, AKeptStateKeepsWhatAFailedRunDidBeforeFailing) {
  CircuitBuilder builder(qubits(2));
  ASSERT_TRUE(builder.apply_operator(std::make_unique<XGate>(), std::vector<std::uint64_t>{0}));
  ASSERT_TRUE(builder.measure_expectation("z0", std::make_unique<PauliZ>(), std::vector<std::uint64_t>{0}));
  ASSERT_TRUE(builder.apply_operator(std::make_unique<Hadamard>(), std::vector<std::uint64_t>{1}));
  ASSERT_TRUE(builder.apply_operator(std::make_unique<RxGate>(3), std::vector<std::uint64_t>{1}));
  ASSERT_TRUE(builder.measure_expectation("z1", std::make_unique<PauliZ>(), std::vector<std::uint64_t>{1}));
  const Circuit circuit = std::move(builder).build();

  StateVector state(qubits(2));
  const auto failed = CircuitExecutor::run(circuit, state, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), TelmError(errors::ParameterIndexOutOfRange{.index = 3, .length = 0}));
  // X on qubit 0 and H on qubit 1 acted; the rotation did not.
  const double h = HADAMARD_ENTRY;
  // X on qubit 0 makes index 2 the basis state (qubit 0 is the higher bit). H on qubit 1 then
  // splits it between 2 and 3.
  EXPECT_EQ(state.amplitudes().to_vec(), (std::vector<Complex>{{0, 0}, {0, 0}, {h, 0}, {h, 0}}));

  // The next run starts from there: X and H undo themselves.
  const std::vector<double> zeros(4, 0.0);
  // Four zeros cover index 3, and Rx by 0 leaves the state alone. X returns qubit 0 to 0 and H
  // returns qubit 1 to 0, so both expectations are 1.
  const auto again = CircuitExecutor::run(circuit, state, zeros);
  ASSERT_TRUE(again);
  EXPECT_NEAR(again->at("z0"), 1.0, 1e-15);
  EXPECT_NEAR(again->at("z1"), 1.0, 1e-15);

  StateVector fresh(qubits(2));
  // From |00⟩, X on qubit 0 gives an expectation of exactly -1.
  EXPECT_EQ(CircuitExecutor::run(circuit, fresh, zeros)->at("z0"), -1.0);
}

// With poll_every_ns = 0 the check is polled before each instruction. The third poll returns true,
// so two gates are logged, the measurement never runs, and poll is called exactly three times.
TEST(CircuitExecutor, AnInterruptionCheckStopsTheRunBetweenInstructions) {
  const Circuit circuit = circuit_of(qubits(2), CircuitInstruction::apply(std::make_unique<FakeGate>(1), {0}),
                                     CircuitInstruction::apply(std::make_unique<FakeGate>(1), {1}),
                                     CircuitInstruction::measure("m", std::make_unique<FakeObservable>(1), {0}));
  int calls = 0;
  Cancellation stop_on_third_call;
  stop_on_third_call.poll = [&] { return ++calls >= 3; };
  stop_on_third_call.poll_every_ns = 0;
  RecordingBackend backend(qubits(2));
  const auto result = CircuitExecutor::run(circuit, backend, {}, &stop_on_third_call);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), TelmError(errors::Interrupted{}));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(backend.log, (std::vector<std::string>{"apply 0, ()", "apply 1, ()"}));
}

}  // namespace
}  // namespace telm
