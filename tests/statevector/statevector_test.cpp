/*
 * Exercises the statevector backend through its public calls: the starting zero state, gate
 * application with its ordered input checks, expectation values, deterministic sampling, fidelity,
 * snapshots, cloning and reset. Test states are built by applying random, non-unitary 2x2 matrices
 * through MatrixOperator, so they have distinct amplitudes and are in general not normalised.
 * Several tests rely on this when they compare exact doubles. Every refusal test also checks that
 * the amplitudes are bit-identical afterwards. Qubit 0 is the most significant bit of a basis
 * index, as the Cnot test and the index arithmetic in sample_reference show.
 */
#include "statevector/statevector.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "core/invariant.hpp"
#include "gates/catalogue_gates.hpp"
#include "statevector/observables.hpp"

namespace telm {
namespace {

using Targets = std::vector<std::uint64_t>;
using Params = std::vector<double>;
using Amplitudes = std::vector<Complex>;

// Value of each nonzero amplitude after one Hadamard on a basis state; tests compare against it
// with EXPECT_EQ, so the backend must produce exactly this double.
const double s = 0.7071067811865476;

// Unwraps with value(), so it is only for counts the description accepts.
SystemDescription qubits(std::uint64_t n) { return SystemDescription::from_qubits(n).value(); }

// Applies whatever matrix it was given, counting how often it was asked for it.
class MatrixOperator final : public Operator {
 public:
  // The binding defaults to an empty ParamSpec, which the "too many parameters" case shows expects
  // zero parameters.
  MatrixOperator(ComplexMatrix m, std::uint64_t n_targets, ParamSpec binding = {})
      : m_(std::move(m)), n_targets_(n_targets), binding_(std::move(binding)) {}
  std::uint64_t n_targets() const override { return n_targets_; }
  Result<ComplexMatrix> matrix(const SystemDescription&, std::span<const std::uint64_t>,
                               std::span<const double>) const override {
    ++calls;
    // Returns the stored matrix whatever the system, targets or parameters, so a size that
    // disagrees with n_targets reaches the backend's own dimension check.
    return m_;
  }
  const ParamSpec& param_spec() const override { return binding_; }
  // Mutable so the const matrix() can count; tests read it to learn whether a failing application
  // got as far as asking for the matrix.
  mutable int calls = 0;

 private:
  ComplexMatrix m_;
  std::uint64_t n_targets_;
  ParamSpec binding_;
};

// Both parts of every entry are drawn uniformly from [-1, 1), so the result is in general neither
// unitary nor norm-preserving.
ComplexMatrix random_matrix(std::mt19937_64& rng, std::uint64_t dim) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  ComplexMatrix m = ComplexMatrix::zeros(dim);
  for (auto& z : m.data) z = {u(rng), u(rng)};
  return m;
}

// A state with distinct amplitudes, prepared through gates only.
StateVector prepared(std::uint64_t n, std::uint64_t seed) {
  // A fixed seed gives the same (n, seed) bit-identical states, which lets tests build two copies
  // and compare them exactly.
  std::mt19937_64 rng(seed);
  StateVector state(qubits(n));
  for (std::uint64_t q = 0; q < n; ++q) {
    MatrixOperator op(random_matrix(rng, 2), 1);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE(state.apply_operator(op, Targets{q}));
  }
  return state;
}

// Copies the amplitudes into a vector so whole states compare with ==.
Amplitudes amplitudes(const StateVector& state) { return state.amplitudes().to_vec(); }

TEST(StateVector, StartsInTheZeroStateForAnySystem) {
  EXPECT_EQ(amplitudes(StateVector(qubits(2))), (Amplitudes{{1, 0}, {0, 0}, {0, 0}, {0, 0}}));
  // A single three-level subsystem, so the state has three amplitudes.
  const std::uint64_t qutrit[] = {3};
  StateVector state(SystemDescription::from_dims(qutrit).value());
  EXPECT_EQ(amplitudes(state), (Amplitudes{{1, 0}, {0, 0}, {0, 0}}));
  EXPECT_EQ(state.dims(), (Targets{3}));

  // Every operation on a non-qubit system fails with this error, and the last check shows the
  // amplitudes stay as they were.
  const TelmError qubits_only = errors::NotImplemented{"statevector backend currently supports qubit systems only"};
  EXPECT_EQ(state.apply_operator(Hadamard(), Targets{0}).error(), qubits_only);
  // Cnot needs two targets but gets one; the qubit-only error still wins, so that check runs
  // before the target count.
  EXPECT_EQ(state.apply_operator(Cnot(), Targets{0}).error(), qubits_only);  // before the count check
  EXPECT_EQ(state.expectation_value(PauliZ(), Targets{0}).error(), qubits_only);
  EXPECT_EQ(state.sample(Targets{}, 3).error(), qubits_only);
  EXPECT_EQ(amplitudes(state), (Amplitudes{{1, 0}, {0, 0}, {0, 0}}));
}

TEST(StateVector, HadamardThenCnotMakesABellState) {
  StateVector state(qubits(2));
  ASSERT_TRUE(state.apply_operator(Hadamard(), Targets{0}));
  // Qubit 0 is the most significant bit, so H on it moves weight to index 2 (binary 10), not index
  // 1.
  EXPECT_EQ(amplitudes(state), (Amplitudes{{s, 0}, {0, 0}, {s, 0}, {0, 0}}));
  ASSERT_TRUE(state.apply_operator(Cnot(), Targets{0, 1}));
  // Control qubit 0 is set in index 2, so qubit 1 flips: index 2 becomes 3, leaving equal weight
  // on indices 0 and 3.
  EXPECT_EQ(amplitudes(state), (Amplitudes{{s, 0}, {0, 0}, {0, 0}, {s, 0}}));
  // ZZ is +1 on both index 0 and index 3, so the expectation is 1 up to rounding.
  EXPECT_NEAR(state.expectation_value(PauliZZ(), Targets{0, 1}).value(), 1.0, 1e-15);
}

TEST(StateVector, CnotControlIsTheFirstTarget) {
  StateVector state(qubits(2));
  ASSERT_TRUE(state.apply_operator(XGate(), Targets{1}));  // index 1
  ASSERT_TRUE(state.apply_operator(Cnot(), Targets{0, 1}));
  // The control (qubit 0) reads 0, so nothing flips and index 1 (only qubit 1 set) keeps the
  // amplitude.
  EXPECT_EQ(state.amplitudes().get(1), (Complex{1, 0}));
  // Now qubit 1 is the control and is set, so qubit 0 flips: index 1 becomes index 3.
  ASSERT_TRUE(state.apply_operator(Cnot(), Targets{1, 0}));
  EXPECT_EQ(amplitudes(state), (Amplitudes{{0, 0}, {0, 0}, {0, 0}, {1, 0}}));
}

TEST(StateVector, UnsortedTargetsMatchTheReorderedMatrix) {
  std::mt19937_64 rng(11);
  const auto m = random_matrix(rng, 4);
  // The same operator in the basis with the targets swapped: indices 1 and 2 trade places.
  const std::uint64_t swap_bits[4] = {0, 2, 1, 3};
  // Worked: local index 1 (first target 0, second 1) becomes 2 under the swap, while 0 and 3 read
  // the same either way.
  ComplexMatrix swapped = ComplexMatrix::zeros(4);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) swapped.set(r, c, m.get(swap_bits[r], swap_bits[c]));

  // Every pair lists the higher qubit first, so the backend must reorder the matrix itself; the
  // other run applies the pre-swapped matrix to the ascending pair.
  for (const Targets& pair : {Targets{2, 0}, Targets{3, 1}, Targets{1, 0}}) {
    // Both copies start from the same seed, so they begin bit-identical and EXPECT_EQ can demand
    // the same doubles afterwards.
    StateVector reversed = prepared(4, 5);
    StateVector sorted = prepared(4, 5);
    ASSERT_TRUE(reversed.apply_operator(MatrixOperator(m, 2), pair));
    ASSERT_TRUE(sorted.apply_operator(MatrixOperator(swapped, 2), Targets{pair[1], pair[0]}));
    EXPECT_EQ(amplitudes(reversed), amplitudes(sorted));
  }
}

TEST(PermuteGateForSortedTargets, ReordersBasisAndRefusesBadInput) {
  // Three targets (2, 0, 1): sorted (0, 1, 2) sit at caller positions (1, 2, 0).
  std::vector<Complex> m(64);
  // Entry i of the 8x8 input holds the real value i, so each output entry shows which input entry
  // it came from.
  for (int i = 0; i < 64; ++i) m[i] = {double(i), 0};
  const Targets targets = {2, 0, 1};
  const Targets sorted = {0, 1, 2};
  const auto out = permute_gate_for_sorted_targets(m, targets, sorted).value();
  // Sorted index x = (b0 b1 b2); caller index has b0 at position 1, b1 at 2, b2 at 0.
  auto to_caller = [](std::uint64_t x) {
    // Example: sorted x = 4 (b0 = 1) maps to caller index 2, so out[4*8+4] must hold m[2*8+2] =
    // 18.
    const std::uint64_t b0 = (x >> 2) & 1, b1 = (x >> 1) & 1, b2 = x & 1;
    return (b2 << 2) | (b0 << 1) | b1;
  };
  for (std::uint64_t i = 0; i < 8; ++i)
    for (std::uint64_t j = 0; j < 8; ++j) EXPECT_EQ(out[i * 8 + j].re, double(to_caller(i) * 8 + to_caller(j)));

  // With no targets the matrix comes back at its original size, even a length of 3.
  EXPECT_EQ(permute_gate_for_sorted_targets(std::vector<Complex>(3), {}, {}).value().size(), 3u);
  const TelmError non_qubit = errors::NotImplemented{"non-qubit subspace gate permutation not supported"};
  // Nine entries make a 3x3 matrix, not a power-of-two qubit gate, so it is refused.
  EXPECT_EQ(permute_gate_for_sorted_targets(std::vector<Complex>(9), Targets{1, 0}, Targets{0, 1}).error(), non_qubit);
  // {0, 2} is not the sorted form of {1, 0}; that mismatch gives the permutation failure.
  EXPECT_EQ(permute_gate_for_sorted_targets(std::vector<Complex>(16), Targets{1, 0}, Targets{0, 2}).error(),
            TelmError(errors::NotImplemented{"target permutation failed"}));
}

TEST(StateVector, GateApplicationChecksInOrderAndLeavesStateOnFailure) {
  // A 2-level and a 3-level subsystem, used below to show the qubit-only refusal precedes every
  // per-case check.
  const std::uint64_t mixed[] = {2, 3};
  StateVector qudit_state(SystemDescription::from_dims(mixed).value());
  struct Case {
    const char* what;
    std::unique_ptr<Operator> op;
    Targets targets;
    Params params;
    TelmError error;
    // Whether the spy's matrix() should have been reached before the failure.
    bool matrix_called;
  };
  // One entry, so an operator bound this way expects exactly one parameter.
  const ParamSpec one_param(std::vector<std::uint64_t>{0});
  std::vector<Case> cases;
  // Case order follows the backend's check order: target count, range, duplicates, parameter
  // count, then matrix() and its size. Cases labelled "before" break two rules, so the expected
  // error shows which one is checked first.
  cases.push_back({"count before range", std::make_unique<MatrixOperator>(ComplexMatrix::zeros(2), 1), {0, 9}, {},
                   errors::TargetCountMismatch{1, 2}, false});
  // The error carries the offending index and the subsystem count, 3.
  cases.push_back({"range", std::make_unique<MatrixOperator>(ComplexMatrix::zeros(2), 1), {5}, {},
                   errors::SubsystemOutOfRange{5, 3}, false});
  cases.push_back({"range before duplicates", std::make_unique<MatrixOperator>(ComplexMatrix::zeros(4), 2), {7, 7},
                   {}, errors::SubsystemOutOfRange{7, 3}, false});
  cases.push_back({"duplicates", std::make_unique<MatrixOperator>(ComplexMatrix::zeros(4), 2), {0, 0}, {},
                   errors::NotImplemented{"duplicate targets are not supported for statevector gate application"},
                   false});
  cases.push_back({"duplicates before parameters",
                   std::make_unique<MatrixOperator>(ComplexMatrix::zeros(4), 2, one_param), {1, 1}, {},
                   errors::NotImplemented{"duplicate targets are not supported for statevector gate application"},
                   false});
  cases.push_back({"parameters before matrix", std::make_unique<MatrixOperator>(ComplexMatrix::zeros(2), 1, one_param),
                   {0}, {}, errors::ParameterCountMismatch{1, 0}, false});
  cases.push_back({"too many parameters", std::make_unique<MatrixOperator>(ComplexMatrix::zeros(2), 1), {0}, {0.5},
                   errors::ParameterCountMismatch{0, 1}, false});
  // Claims two targets but returns a 2x2 matrix; the only case that calls matrix(), failing on
  // dimension 2 against the expected 4.
  cases.push_back({"matrix size", std::make_unique<MatrixOperator>(ComplexMatrix::zeros(2), 2), {0, 2}, {},
                   errors::DimensionMismatch{2, 4}, true});
  // A real gate rather than the spy; with no parameter it is expected to fail with the same
  // parameter-count error.
  cases.push_back({"matrix error passed on", std::make_unique<RxGate>(0), {0}, {},
                   errors::ParameterCountMismatch{1, 0}, false});
  for (Case& c : cases) {
    // A fresh state per case, so one case cannot affect the next.
    StateVector state = prepared(3, 1);
    const auto before = amplitudes(state);
    const auto result = state.apply_operator_with_params(*c.op, c.targets, c.params);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what << ": " << result.error().message();
    // A failure must leave every amplitude bit-identical.
    EXPECT_EQ(amplitudes(state), before) << c.what;
    // Only the spy counts calls, so RxGate is skipped here.
    if (auto* spy = dynamic_cast<MatrixOperator*>(c.op.get())) {
      EXPECT_EQ(spy->calls > 0, c.matrix_called) << c.what;
    }
    // The same operator on the mixed-dimension state: whatever the case, the qubit-only refusal
    // comes first.
    EXPECT_EQ(qudit_state.apply_operator_with_params(*c.op, c.targets, c.params).error(),
              TelmError(errors::NotImplemented{"statevector backend currently supports qubit systems only"}));
  }
  // A one-parameter rotation through apply_operator never reaches its own matrix().
  StateVector state(qubits(2));
  // apply_operator supplies no parameters, so the one-parameter binding fails the count check and
  // matrix() is never reached.
  MatrixOperator rotation(ComplexMatrix::zeros(2), 1, one_param);
  EXPECT_EQ(state.apply_operator(rotation, Targets{0}).error(), TelmError(errors::ParameterCountMismatch{1, 0}));
  EXPECT_EQ(rotation.calls, 0);
  // The same rotation type succeeds once its one parameter is supplied.
  EXPECT_TRUE(state.apply_operator_with_params(RxGate(0), Targets{1}, Params{0.25}));
  // No invariant violation is expected to have been recorded by the calls above.
  EXPECT_FALSE(take_invariant_violation());
}

TEST(StateVector, ExpectationValuesCheckInOrderWithoutDuplicateCheck) {
  StateVector state = prepared(3, 2);
  // Count comes before range: the two targets are also in range, yet the count error is reported.
  EXPECT_EQ(state.expectation_value(PauliZ(), Targets{0, 1}).error(), TelmError(errors::TargetCountMismatch{1, 2}));
  EXPECT_EQ(state.expectation_value(PauliZ(), Targets{3}).error(), TelmError(errors::SubsystemOutOfRange{3, 3}));
  // With an out-of-range target and a surplus parameter, the range error wins over the parameter
  // count.
  EXPECT_EQ(state.expectation_value_with_params(PauliZ(), Targets{3}, Params{1.0}).error(),
            TelmError(errors::SubsystemOutOfRange{3, 3}));
  EXPECT_EQ(state.expectation_value_with_params(PauliZ(), Targets{1}, Params{1.0}).error(),
            TelmError(errors::ParameterCountMismatch{0, 1}));
  // Prepared states are not normalised, so the reference is the squared norm itself, summed in
  // index order.
  double norm = 0.0;
  for (const Complex& z : amplitudes(state)) norm = norm + (z.re * z.re + z.im * z.im);
  // A repeated target is accepted here; ZZ on one qubit acts as Z squared, the identity, so the
  // value equals the squared norm exactly.
  EXPECT_EQ(state.expectation_value(PauliZZ(), Targets{2, 2}).value(), norm);
}

// The sampling procedure written out over the full table of 2^k entries, repeated targets and all.
std::vector<std::vector<std::uint64_t>> sample_reference(const Amplitudes& a, std::uint64_t n, const Targets& targets,
                                                         std::uint64_t shots) {
  // k counts targets with repeats, so the table has 2^k entries even when fewer distinct qubits
  // are read.
  const std::uint64_t k = targets.size();
  std::vector<double> table(std::uint64_t{1} << k, 0.0);
  for (std::uint64_t j = 0; j < a.size(); ++j) {
    std::uint64_t m = 0;
    // The first target becomes the most significant bit of m, and qubit t is bit n-1-t of j.
    // Example: n = 3, targets {2, 0}, j = 4 (qubit 0 set) gives m = 1.
    for (auto t : targets) m = (m << 1) | ((j >> (n - 1 - t)) & 1);
    table[m] += a[j].re * a[j].re + a[j].im * a[j].im;
  }
  // Prefix sums turn the table into a cumulative distribution.
  for (std::size_t m = 1; m < table.size(); ++m) table[m] += table[m - 1];
  // Forcing the last entry to 1.0 lets every u below 1 find an entry even when the state's norm
  // differs from 1; earlier entries keep their unscaled values.
  table.back() = 1.0;
  // The seed depends only on the target count and shot count, never on the amplitudes, so repeated
  // calls with the same arguments repeat their outcomes.
  std::uint64_t state = k + shots * 0x9E3779B97F4A7C15ull;
  std::vector<std::vector<std::uint64_t>> outcomes;
  for (std::uint64_t shot = 0; shot < shots; ++shot) {
    // Unsigned multiply-add, wrapping modulo 2^64.
    state = state * 6364136223846793005ull + 1;
    // The top 53 bits scaled by 2^-53 give u in [0, 1), each value exactly representable as a
    // double.
    const double u = double(state >> 11) * 0x1.0p-53;
    std::uint64_t index = table.size() - 1;
    // The first cumulative entry at or above u is the drawn index; the default above only applies
    // if none qualifies.
    for (std::uint64_t m = 0; m < table.size(); ++m) {
      if (table[m] >= u) {
        index = m;
        break;
      }
    }
    std::vector<std::uint64_t> values;
    // Bits are unpacked most significant first, so values[i] is the reading of targets[i].
    for (std::uint64_t i = 0; i < k; ++i) values.push_back((index >> (k - 1 - i)) & 1);
    outcomes.push_back(values);
  }
  return outcomes;
}

TEST(StateVector, SamplingIsDeterministicAndMatchesTheFullTableProcedure) {
  StateVector zero(qubits(2));
  // The zero state reads 0 on every shot.
  const auto only_zero = zero.sample(Targets{0}, 5).value();
  EXPECT_EQ(only_zero.targets, (Targets{0}));
  EXPECT_EQ(only_zero.shots, 5u);
  EXPECT_EQ(only_zero.outcomes, (std::vector<std::vector<std::uint64_t>>(5, {0})));
  // Zero shots yield no outcomes.
  EXPECT_TRUE(zero.sample(Targets{1}, 0).value().outcomes.empty());
  // An empty target list still yields one outcome per shot, each empty.
  const auto empty = zero.sample(Targets{}, 3).value();
  EXPECT_EQ(empty.outcomes, (std::vector<std::vector<std::uint64_t>>(3)));
  EXPECT_TRUE(empty.targets.empty());
  // Target 2 is out of range for two qubits; the error gives the index and the count.
  EXPECT_EQ(zero.sample(Targets{0, 2}, 1).error(), TelmError(errors::SubsystemOutOfRange{2, 2}));

  // Unnormalised states too: the last cumulative entry is forced to 1.0.
  std::mt19937_64 rng(3);
  StateVector scaled = prepared(3, 4);
  // A random non-unitary two-qubit matrix on unsorted targets moves the norm away from 1.
  ASSERT_TRUE(scaled.apply_operator(MatrixOperator(random_matrix(rng, 4), 2), Targets{2, 0}));
  for (StateVector* state : {&scaled}) {
    // Includes repeated targets, {1, 1} and {2, 0, 2, 1}, whose repeated readings must agree.
    for (const Targets& targets : {Targets{0}, Targets{2, 0}, Targets{1, 1}, Targets{2, 0, 2, 1}, Targets{0, 1, 2}}) {
      const auto first = state->sample(targets, 200).value();
      EXPECT_EQ(first, state->sample(targets, 200).value());
      EXPECT_EQ(first.outcomes, sample_reference(amplitudes(*state), 3, targets, 200));
      EXPECT_EQ(first.targets, targets);
    }
  }
  // Many repetitions of one target: no table of 2^k entries is needed.
  StateVector plus(qubits(1));
  ASSERT_TRUE(plus.apply_operator(Hadamard(), Targets{0}));
  // Seventy copies of qubit 0 would need a table of 2^70 entries; each outcome must instead be 70
  // equal bits.
  const auto wide = plus.sample(Targets(70, 0), 4).value();
  for (const auto& outcome : wide.outcomes) {
    ASSERT_EQ(outcome.size(), 70u);
    EXPECT_EQ(std::count(outcome.begin(), outcome.end(), outcome[0]), 70);
  }
  // Sampling leaves the amplitudes unchanged.
  EXPECT_EQ(amplitudes(plus), (Amplitudes{{s, 0}, {s, 0}}));
}

// A backend that only hands out a fixed snapshot.
class SnapshotBackend final : public Backend {
 public:
  // A zero-qubit system; only state_snapshot and partial_trace return the held snapshot, every
  // other member returns an empty, zero or error result.
  explicit SnapshotBackend(StateSnapshot snapshot) : system_(qubits(0)), snapshot_(std::move(snapshot)) {}
  const SystemDescription& system() const override { return system_; }
  Status apply_operator_with_params(const Operator&, std::span<const std::uint64_t>, std::span<const double>) override {
    return {};
  }
  Result<double> expectation_value_with_params(const Observable&, std::span<const std::uint64_t>,
                                               std::span<const double>) const override {
    return 0.0;
  }
  Result<SampleResult> sample(std::span<const std::uint64_t>, std::uint64_t) const override { return SampleResult{}; }
  Result<StateSnapshot> state_snapshot() const override { return snapshot_; }
  Status reset_to_zero() override { return {}; }
  Result<std::unique_ptr<Backend>> clone_state() const override { return fail(errors::NotImplemented{"clone"}); }
  Status apply_channel(const Channel&, std::span<const std::uint64_t>) override { return {}; }
  Result<StateSnapshot> partial_trace(std::span<const std::uint64_t>) const override { return snapshot_; }
  Result<double> fidelity(const Backend&) const override { return 0.0; }

 private:
  SystemDescription system_;
  StateSnapshot snapshot_;
};

TEST(StateVector, Fidelity) {
  StateVector a = prepared(3, 8);
  StateVector b = prepared(3, 9);
  StateVector normalised(qubits(3));
  ASSERT_TRUE(normalised.apply_operator(Hadamard(), Targets{1}));
  // One Hadamard keeps the norm at 1, so self-fidelity is 1 up to rounding.
  EXPECT_NEAR(normalised.fidelity(normalised).value(), 1.0, 1e-15);

  StateVector zero(qubits(3));
  StateVector one(qubits(3));
  ASSERT_TRUE(one.apply_operator(XGate(), Targets{2}));
  // Index 0 and index 1 (qubit 2 set) are orthogonal, giving exactly 0.
  EXPECT_EQ(zero.fidelity(one).value(), 0.0);

  // Read in place or through a snapshot: the same number, bit for bit.
  const double direct = a.fidelity(b).value();
  // Exact equality: the snapshot path must use the same arithmetic in the same order as the direct
  // one.
  EXPECT_EQ(direct, a.fidelity(SnapshotBackend(b.state_snapshot().value())).value());
  Complex overlap;
  const auto x = amplitudes(a), y = amplitudes(b);
  for (std::size_t i = 0; i < x.size(); ++i) {
    // The overlap is the sum of conj(x_i) * y_i, accumulated in index order.
    overlap.re = overlap.re + (x[i].re * y[i].re + x[i].im * y[i].im);
    overlap.im = overlap.im + (x[i].re * y[i].im - x[i].im * y[i].re);
  }
  // Fidelity is the squared modulus of the overlap with no division by the norms, which matters
  // because prepared states are unnormalised.
  EXPECT_EQ(direct, overlap.re * overlap.re + overlap.im * overlap.im);

  // 8 amplitudes against 4.
  EXPECT_EQ(a.fidelity(StateVector(qubits(2))).error(), TelmError(errors::DimensionMismatch{8, 4}));
  EXPECT_EQ(a.fidelity(SnapshotBackend(StateSnapshot{Amplitudes(16)})).error(),
            TelmError(errors::DimensionMismatch{8, 16}));
  // A snapshot of real values rather than amplitudes is refused, even though its length of 8
  // matches.
  EXPECT_EQ(a.fidelity(SnapshotBackend(StateSnapshot{std::vector<double>(8)})).error(),
            TelmError(errors::NotImplemented{"fidelity across backend snapshot types"}));
  // Only lengths are compared, not dims.
  const std::uint64_t dims8[] = {8};
  // One 8-level subsystem against three qubits: both have 8 entries and both are zero states, so
  // fidelity is 1.
  EXPECT_EQ(zero.fidelity(StateVector(SystemDescription::from_dims(dims8).value())).value(), 1.0);
}

TEST(StateVector, SnapshotResetCloneAndRefusals) {
  StateVector state = prepared(2, 6);
  const auto before = amplitudes(state);
  // The snapshot holds the same amplitudes as the live state.
  EXPECT_EQ(*state.state_snapshot().value().amplitudes(), before);

  auto clone = state.clone_state().value();
  // Changing the clone leaves the original untouched, so the clone holds its own amplitudes.
  ASSERT_TRUE(clone->apply_operator(XGate(), Targets{0}));
  EXPECT_EQ(amplitudes(state), before);
  EXPECT_NE(*clone->state_snapshot().value().amplitudes(), before);
  EXPECT_EQ(clone->system(), state.system());

  // Channels and partial traces are refused, and the state stays bit-identical.
  EXPECT_EQ(state.apply_channel(Channel{}, Targets{0}).error(), TelmError(errors::ChannelsUnsupported{}));
  EXPECT_EQ(state.partial_trace(Targets{0}).error(),
            TelmError(errors::NotImplemented{"partial trace for statevector backend"}));
  EXPECT_EQ(amplitudes(state), before);

  ASSERT_TRUE(state.reset_to_zero());
  EXPECT_EQ(amplitudes(state), (Amplitudes{{1, 0}, {0, 0}, {0, 0}, {0, 0}}));
  // Reset writes +0.0, never -0.0, into every real and imaginary slot; signbit catches negative
  // zeros that == would miss.
  for (double x : state.amplitudes().data()) EXPECT_FALSE(std::signbit(x));
}

}  // namespace
}  // namespace telm
