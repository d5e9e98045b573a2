// The package's circuit session: its requests replay into the same circuit, constant angles ride
// on the internal entry 0, arguments and sizes are refused before anything runs (with the
// message the package shows), a batch reports its first failing row whatever the threads did,
// and a batch's bits do not depend on the thread count.
#include "session/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gates/gate_table.hpp"

namespace telm {
namespace {

using Targets = std::vector<std::uint64_t>;

UserAngle param(std::uint64_t index, double coefficient = 1.0, double constant = 0.0) {
  return UserAngle{constant, {AngleTerm{index, coefficient}}};
}
UserAngle constant(double value) { return UserAngle{value, {}}; }

std::unique_ptr<CircuitSession> make_session(std::uint64_t n_qubits, bool optimize = true, std::int64_t fusion = 0) {
  auto session = CircuitSession::create(n_qubits, optimize, fusion);
  EXPECT_TRUE(session) << session.error().message;
  return std::move(*session);
}

// A layered circuit with affine and constant angles, a unitary and two Hamiltonians: every kind of
// request, on every qubit.
void add_layers(CircuitSession& session, std::uint64_t n, int layers) {
  std::mt19937_64 rng(7);
  for (int layer = 0; layer < layers; ++layer) {
    for (std::uint64_t q = 0; q < n; ++q) {
      ASSERT_TRUE(session.add_gate("ry", {q}, {param(q % 4, 0.5, layer * 0.125)}));
      ASSERT_TRUE(session.add_gate("RZ", {q}, {UserAngle{0.25, {{(q + 1) % 4, -1.5}, {q % 4, 2.0}}}}));
    }
    for (std::uint64_t q = 0; q + 1 < n; ++q) ASSERT_TRUE(session.add_gate("cnot", {q, q + 1}, {}));
    ASSERT_TRUE(session.add_gate("u3", {n - 1}, {param(1), constant(0.3), param(2, -1.0, 0.1)}));
  }
  const double c = 0.6, s = 0.8;
  const std::vector<Complex> rotation = {{c, 0}, {0, -s}, {0, -s}, {c, 0}};
  ASSERT_TRUE(session.add_unitary(rotation, 2, 2, {0}));
  ASSERT_TRUE(session.add_measurement("energy", {{0.5, "ZZ", {0, 1}}, {-1.25, "xI", {n - 1, 0}}, {0.75, "Y", {1}}}));
  ASSERT_TRUE(session.add_measurement("z0", {{1.0, "z", {0}}}));
}

std::vector<double> values_of(const std::vector<std::pair<std::string, double>>& measured) {
  std::vector<double> values;
  for (const auto& [label, value] : measured) values.push_back(value);
  return values;
}

bool same_bits(const double* a, const double* b, std::uint64_t n) { return std::memcmp(a, b, n * sizeof(double)) == 0; }

// Replays `records` into a fresh session as the package's unpickling does.
std::unique_ptr<CircuitSession> replay(const std::vector<SessionRecord>& records, std::uint64_t n, bool optimize,
                                       std::int64_t fusion) {
  auto copy = make_session(n, optimize, fusion);
  for (const SessionRecord& record : records) {
    if (const auto* gate = std::get_if<GateRecord>(&record)) {
      EXPECT_TRUE(copy->add_gate(gate->row->name(), gate->targets, gate->angles));
    } else if (const auto* unitary = std::get_if<UnitaryRecord>(&record)) {
      EXPECT_TRUE(copy->add_unitary(unitary->matrix.data, unitary->matrix.dim, unitary->matrix.dim, unitary->targets));
    } else {
      const auto& measure = std::get<MeasureRecord>(record);
      EXPECT_TRUE(copy->add_measurement(measure.label, measure.terms));
    }
  }
  return copy;
}

TEST(CircuitSession, RecordsReplayIntoTheSameCircuit) {
  for (bool optimize : {false, true}) {
    for (std::int64_t fusion : {0, 1, 3}) {
      SCOPED_TRACE(testing::Message() << "optimize " << optimize << ", fusion " << fusion);
      auto session = make_session(5, optimize, fusion);
      add_layers(*session, 5, 3);
      auto copy = replay(session->records(), 5, optimize, fusion);
      ASSERT_EQ(copy->records().size(), session->records().size());
      EXPECT_EQ(copy->labels(), session->labels());
      EXPECT_EQ(copy->n_params(), session->n_params());
      const std::vector<double> parameters = {0.3, -1.1, 2.5, 0.7};
      const auto original = session->run(parameters, 1, nullptr);
      const auto replayed = copy->run(parameters, 1, nullptr);
      ASSERT_TRUE(original && replayed);
      EXPECT_EQ(*replayed, *original);
      // Records hold the angles as given, constants and user indices untouched.
      const std::vector<SessionRecord> records = session->records();
      const auto& first = std::get<GateRecord>(records[0]);
      EXPECT_EQ(first.angles[0].constant, 0.0);
      ASSERT_EQ(first.angles[0].terms.size(), 1u);
      EXPECT_EQ(first.angles[0].terms[0].param_index, 0u);
      EXPECT_EQ(first.angles[0].terms[0].coefficient, 0.5);
    }
  }
}

// A constant angle reads no parameter, yet runs as the same rotation fed from a parameter; an
// affine angle adds its constant. The cases cover the optimizer's split of affine rotations.
TEST(CircuitSession, ConstantsRideOnTheInternalEntryZero) {
  struct Case {
    const char* gate;
    UserAngle angle;
    std::uint64_t n_params;
    std::vector<double> parameters;
    double same_as;  // the angle as one number
  };
  const std::vector<Case> cases = {
      {"rx", constant(0.7), 0, {}, 0.7},
      {"rx", constant(0.0), 0, {}, 0.0},
      {"ry", param(2, 2.0, 0.5), 3, {9.0, 9.0, 0.25}, 1.0},
      {"rz", UserAngle{-0.5, {{0, 1.0}, {1, -2.0}}}, 2, {1.5, 0.25}, 0.5},
      {"p", param(0, 1.0, 1.0), 1, {0.5}, 1.5},
  };
  for (bool optimize : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.gate << ", optimize " << optimize);
      auto session = make_session(2, optimize);
      ASSERT_TRUE(session->add_gate("h", {0}, {}));
      ASSERT_TRUE(session->add_gate(c.gate, {0}, {c.angle}));
      ASSERT_TRUE(session->add_measurement("x", {{1.0, "X", {0}}}));
      ASSERT_TRUE(session->add_measurement("y", {{1.0, "Y", {0}}}));
      EXPECT_EQ(session->n_params(), c.n_params);
      auto reference = make_session(2, optimize);
      ASSERT_TRUE(reference->add_gate("h", {0}, {}));
      ASSERT_TRUE(reference->add_gate(c.gate, {0}, {param(0)}));
      ASSERT_TRUE(reference->add_measurement("x", {{1.0, "X", {0}}}));
      ASSERT_TRUE(reference->add_measurement("y", {{1.0, "Y", {0}}}));
      const auto got = session->run(c.parameters, 1, nullptr);
      const auto expected = reference->run(std::vector<double>{c.same_as}, 1, nullptr);
      ASSERT_TRUE(got && expected);
      for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR((*got)[i].second, (*expected)[i].second, 1e-15);
    }
  }
}

// Every refusal names the argument and the value as the package shows it; none changes the
// circuit.
TEST(CircuitSession, RefusesArgumentsWithThePackagesMessages) {
  using Kind = SessionError::Kind;
  struct Case {
    const char* what;
    std::function<SessionStatus(CircuitSession&)> call;
    SessionError expected;
  };
  const std::string nul_name("h\0x", 3);
  const std::vector<Case> cases = {
      {"unknown gate", [&](CircuitSession& s) { return s.add_gate(nul_name, {0}, {}); },
       {Kind::Argument, "name", "unknown gate '" + nul_name + "'"}},
      {"target count", [](CircuitSession& s) { return s.add_gate("cnot", {0}, {}); },
       {Kind::Argument, "targets", "gate 'cnot' acts on 2 qubit(s), 1 given"}},
      {"target range", [](CircuitSession& s) { return s.add_gate("x", {3}, {}); },
       {Kind::Argument, "targets", "qubit 3 out of range for 3 qubit(s)"}},
      {"target twice", [](CircuitSession& s) { return s.add_gate("cz", {1, 1}, {}); },
       {Kind::Argument, "targets", "qubit 1 given twice"}},
      {"angle count", [](CircuitSession& s) { return s.add_gate("rx", {0}, {}); },
       {Kind::Argument, "angles", "gate 'rx' takes 1 angle(s), 0 given"}},
      {"parameter index", [](CircuitSession& s) { return s.add_gate("rx", {0}, {param(kMaxParamIndex + 1)}); },
       {Kind::Argument, "angles", "parameter index " + std::to_string(kMaxParamIndex + 1) + " is too large"}},
      {"unitary targets", [](CircuitSession& s) { return s.add_unitary({}, 1, 1, {}); },
       {Kind::Argument, "targets", "0 qubit(s) given, a unitary acts on 1 to 8"}},
      {"unitary shape", [](CircuitSession& s) { return s.add_unitary(std::vector<Complex>(4), 2, 2, {0, 1}); },
       {Kind::Argument, "matrix", "shape (2, 2) for 2 target(s), expected (4, 4)"}},
      {"letters in code points", [](CircuitSession& s) { return s.add_measurement("m", {{1.0, "Z\xc3\xa9", {0}}}); },
       {Kind::Argument, "terms", "term 0: Pauli string 'Z\xc3\xa9' has 2 letter(s) for 1 target(s)"}},
      {"letter", [](CircuitSession& s) { return s.add_measurement("m", {{1.0, "Z", {0}}, {1.0, "\xc3\xa9", {1}}}); },
       {Kind::Argument, "terms", "term 1: Pauli string '\xc3\xa9' has a letter other than I, X, Y, Z"}},
      {"term targets", [](CircuitSession& s) { return s.add_measurement("m", {{1.0, "ZZ", {2, 2}}}); },
       {Kind::Argument, "terms", "qubit 2 given twice"}},
      {"label twice", [](CircuitSession& s) { return s.add_measurement("used", {}); },
       {Kind::Argument, "label", "'used' is already used"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto session = make_session(3);
    ASSERT_TRUE(session->add_measurement("used", {{1.0, "X", {0}}}));
    const SessionStatus status = c.call(*session);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.expected);
    EXPECT_EQ(session->records().size(), 1u);
    EXPECT_EQ(session->n_params(), 0u);
  }

  EXPECT_EQ(CircuitSession::create(64, true, 0).error(),
            (SessionError{Kind::Argument, "n_qubits", "64 is more than 63"}));
  EXPECT_EQ(CircuitSession::create(2, true, 7).error(),
            (SessionError{Kind::Argument, "fuse", "7 is not a block width between 1 and 6"}));
  auto session = make_session(2);
  ASSERT_TRUE(session->add_gate("rx", {0}, {param(2)}));
  ASSERT_TRUE(session->add_measurement("z", {{1.0, "Z", {0}}}));
  const SessionError short_vector{Kind::Argument, "parameters",
                                  "2 value(s) given, the circuit reads 3 (Param(0) to Param(2))"};
  const std::vector<double> two = {0.1, 0.2};
  EXPECT_EQ(session->run(two, 1, nullptr).error(), short_vector);
  EXPECT_EQ(session->run_batch({two.data(), 1, 2}, 1, nullptr).error(), short_vector);
  EXPECT_EQ(session->jacobian_batch({two.data(), 1, 2}, 1, nullptr).error(), short_vector);
  EXPECT_EQ(session->value_and_jacobian(two, 1, nullptr).error(), short_vector);
}

// Labels are byte strings: a NUL inside one does not end it.
TEST(CircuitSession, LabelsWithNulStayDistinct) {
  auto session = make_session(1);
  const std::string first("a\0b", 3), second("a\0c", 3);
  ASSERT_TRUE(session->add_gate("x", {0}, {}));
  ASSERT_TRUE(session->add_measurement(first, {{1.0, "Z", {0}}}));
  ASSERT_TRUE(session->add_measurement(second, {{2.0, "Z", {0}}}));
  EXPECT_FALSE(session->add_measurement(first, {}));
  const auto measured = session->run({}, 1, nullptr);
  ASSERT_TRUE(measured);
  EXPECT_EQ(*measured, (std::vector<std::pair<std::string, double>>{{first, -1.0}, {second, -2.0}}));
}

// Sizes whose product overflows 64 bits, or that no machine holds, are refused before allocating,
// with a MemoryError naming them.
TEST(CircuitSession, RefusesSizesThatCannotBeHeld) {
  using Kind = SessionError::Kind;
  auto session = make_session(2);
  for (const char* label : {"a", "b", "c", "d"}) ASSERT_TRUE(session->add_measurement(label, {{1.0, "Z", {0}}}));
  const double unused = 0.0;
  const std::uint64_t huge_rows = std::uint64_t{1} << 59;
  const auto batch = session->run_batch({&unused, huge_rows, 0}, 2, nullptr);
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().kind, Kind::Memory);
  EXPECT_NE(batch.error().message.find("576460752303423488 x 4 values"), std::string::npos) << batch.error().message;

  auto differentiable = make_session(2);
  ASSERT_TRUE(differentiable->add_gate("rx", {0}, {param(0)}));
  ASSERT_TRUE(differentiable->add_measurement("z", {{1.0, "Z", {0}}}));
  ASSERT_TRUE(differentiable->add_measurement("x", {{1.0, "X", {0}}}));
  const std::vector<double> row(1 << 20, 0.0);
  const auto jacobians = differentiable->jacobian_batch({row.data(), std::uint64_t{1} << 50, 1 << 20}, 1, nullptr);
  ASSERT_FALSE(jacobians);
  EXPECT_EQ(jacobians.error().kind, Kind::Memory);
  EXPECT_NE(jacobians.error().message.find("1125899906842624 x 2 x 1048576 values"), std::string::npos)
      << jacobians.error().message;
  // An empty result whose other extents no array could index: refused, not run for 2**59 rows.
  auto constant = make_session(2);
  for (const char* label : {"a", "b", "c", "d"}) ASSERT_TRUE(constant->add_measurement(label, {{1.0, "Z", {0}}}));
  const auto empty = constant->jacobian_batch({&unused, (std::uint64_t{1} << 59) - 1, 0}, 1, nullptr);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, Kind::Memory);
  EXPECT_NE(empty.error().message.find("576460752303423487 x 4 x 0 values of 8 bytes cannot be indexed"),
            std::string::npos)
      << empty.error().message;

  auto wide = make_session(50);
  ASSERT_TRUE(wide->add_measurement("z", {{1.0, "Z", {0}}}));
  const auto state = wide->statevector({}, 1, nullptr);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().kind, Kind::Memory);
  EXPECT_EQ(state.error().message.rfind("50 qubits need ", 0), 0u) << state.error().message;
  EXPECT_EQ(wide->run({}, 1, nullptr).error().kind, Kind::Memory);
}

// The first failing row in row order is reported, whichever thread failed first; later rows
// may be skipped, earlier ones all run.
TEST(CircuitSession, ABatchReportsItsFirstFailingRow) {
  for (bool row_parallel : {false, true}) {
    for (unsigned threads : {1u, 2u, 4u}) {
      SCOPED_TRACE(testing::Message() << "row parallel " << row_parallel << ", " << threads << " threads");
      std::vector<std::atomic<int>> ran(200);
      const Status status = run_rows(200, threads, row_parallel, nullptr, [&](std::uint64_t row, unsigned) -> Status {
        ran[row].fetch_add(1);
        // Later failing rows finish first when rows run in parallel.
        if (row == 170 || row == 41 || row == 120) {
          return fail(errors::ParameterIndexOutOfRange{.index = row, .length = 0});
        }
        return {};
      });
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), TelmError(errors::ParameterIndexOutOfRange{.index = 41, .length = 0}));
      for (std::uint64_t row = 0; row <= 41; ++row) EXPECT_EQ(ran[row].load(), 1) << "row " << row;
    }
  }
  EXPECT_TRUE(run_rows(0, 3, true, nullptr, [](std::uint64_t, unsigned) -> Status { return {}; }));
}

// Small states run a row per thread, large ones every thread inside each gate: in both, and for
// the values and the Jacobians, the bits are those of one thread.
TEST(CircuitSession, BatchBitsDoNotDependOnTheThreadCount) {
  for (std::uint64_t n : {6u, 16u}) {
    SCOPED_TRACE(testing::Message() << n << " qubits");
    auto session = make_session(n);
    add_layers(*session, n, 2);
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> angle(-3.0, 3.0);
    const std::uint64_t rows = 5, width = 4;
    std::vector<double> parameters(rows * width);
    for (double& value : parameters) value = angle(rng);
    const auto one = session->run_batch({parameters.data(), rows, width}, 1, nullptr);
    const auto one_jacobian = session->jacobian_batch({parameters.data(), rows, width}, 1, nullptr);
    ASSERT_TRUE(one && one_jacobian);
    EXPECT_EQ(one->shape, (std::vector<std::uint64_t>{rows, 2}));
    EXPECT_EQ(one_jacobian->shape, (std::vector<std::uint64_t>{rows, 2, width}));
    for (unsigned threads : {2u, 3u}) {
      const auto many = session->run_batch({parameters.data(), rows, width}, threads, nullptr);
      const auto many_jacobian = session->jacobian_batch({parameters.data(), rows, width}, threads, nullptr);
      ASSERT_TRUE(many && many_jacobian);
      EXPECT_TRUE(same_bits(many->get(), one->get(), rows * 2)) << threads << " threads";
      EXPECT_TRUE(same_bits(many_jacobian->get(), one_jacobian->get(), rows * 2 * width)) << threads << " threads";
    }
    // Row by row, a batch gives what single runs give.
    for (std::uint64_t row = 0; row < rows; ++row) {
      const auto single = session->run(std::span(parameters.data() + row * width, width), 1, nullptr);
      ASSERT_TRUE(single);
      EXPECT_TRUE(same_bits(values_of(*single).data(), one->get() + row * 2, 2)) << "row " << row;
    }
  }
}

// Changes from two threads at once: each either lands whole or is refused with the package's
// message, never interleaved with the other.
TEST(CircuitSession, RefusesAChangeWhileAnotherThreadChangesIt) {
  const SessionError busy{SessionError::Kind::Busy, "",
                          "Circuit: another thread is adding to this circuit; add gates and measurements from one "
                          "thread at a time"};
  auto session = make_session(4);
  // A long measurement: checking its terms keeps the session busy a while.
  const std::vector<HamiltonianTerm> terms(50000, HamiltonianTerm{0.5, "ZX", {0, 3}});
  std::uint64_t accepted_gates = 0, accepted_measurements = 0, refused = 0;
  for (int round = 0; round < 50 && refused == 0; ++round) {
    std::atomic<bool> measuring{true};
    std::thread measurer([&] {
      const SessionStatus added = session->add_measurement("m" + std::to_string(round), terms);
      if (added) {
        ++accepted_measurements;
      } else {
        EXPECT_EQ(added.error(), busy);
      }
      measuring.store(false);
    });
    while (measuring.load()) {
      const SessionStatus added = session->add_gate("h", {1}, {});
      if (added) {
        ++accepted_gates;
      } else {
        EXPECT_EQ(added.error(), busy);
        ++refused;
      }
    }
    measurer.join();
  }
  EXPECT_GT(refused, 0u);
  const auto records = session->records();
  std::uint64_t gates = 0, measured = 0;
  for (const SessionRecord& record : records) {
    gates += std::holds_alternative<GateRecord>(record);
    measured += std::holds_alternative<MeasureRecord>(record);
  }
  EXPECT_EQ(gates, accepted_gates);
  EXPECT_EQ(measured, accepted_measurements);
  EXPECT_EQ(session->labels().size(), measured);
}

}  // namespace
}  // namespace telm
