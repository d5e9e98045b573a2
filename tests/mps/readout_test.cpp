#include "mps/readout.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gates/gate_table.hpp"
#include "mps/qubit_gates.hpp"

namespace telm {
namespace {

using C = std::complex<double>;
using Dense = std::vector<C>;

// A dense reference simulator, qubit 0 most significant.
struct DenseState {
  std::uint64_t n;
  Dense amplitudes;

  explicit DenseState(std::uint64_t qubits) : n(qubits), amplitudes(std::uint64_t{1} << qubits) { amplitudes[0] = 1.0; }

  void apply(const std::vector<std::uint64_t>& targets, const std::vector<C>& matrix) {
    const std::uint64_t k = targets.size(), dim = std::uint64_t{1} << k;
    Dense next(amplitudes.size());
    for (std::uint64_t index = 0; index < amplitudes.size(); ++index) {
      std::uint64_t row = 0;
      for (std::uint64_t i = 0; i < k; ++i) row = (row << 1) | ((index >> (n - 1 - targets[i])) & 1);
      for (std::uint64_t col = 0; col < dim; ++col) {
        std::uint64_t source = index;
        for (std::uint64_t i = 0; i < k; ++i) {
          const std::uint64_t bit = std::uint64_t{1} << (n - 1 - targets[i]);
          source = ((col >> (k - 1 - i)) & 1) ? (source | bit) : (source & ~bit);
        }
        next[index] += matrix[row * dim + col] * amplitudes[source];
      }
    }
    amplitudes = std::move(next);
  }

  C pauli_expectation(const std::vector<PauliFactor>& factors) const {
    C sum = 0.0;
    for (std::uint64_t index = 0; index < amplitudes.size(); ++index) {
      std::uint64_t flipped = index;
      C phase = 1.0;
      for (const PauliFactor& f : factors) {
        const std::uint64_t bit = std::uint64_t{1} << (n - 1 - f.site);
        const bool one = (index & bit) != 0;
        if (f.letter == PauliLetter::X || f.letter == PauliLetter::Y) flipped ^= bit;
        if (f.letter == PauliLetter::Z && one) phase = -phase;
        // Y|0> = i|1>, Y|1> = -i|0>: <index| ... picks the phase of the source bit.
        if (f.letter == PauliLetter::Y) phase *= one ? C(0, 1) : C(0, -1);
      }
      sum += std::conj(amplitudes[index]) * phase * amplitudes[flipped];
    }
    return sum;
  }
};

std::vector<C> catalogue_matrix(const gates::GateRow& row, const std::vector<double>& angles) {
  std::vector<Complex> entries(row.dim() * row.dim());
  row.matrix(angles, entries);
  std::vector<C> m;
  for (const Complex& e : entries) m.emplace_back(e.re, e.im);
  return m;
}

Dense statevector(const Mps& mps) {
  Dense out(std::uint64_t{1} << mps.n_sites()), scratch(out.size());
  write_statevector(mps, out.data(), scratch.data());
  return out;
}

double distance(const Dense& a, const Dense& b) {
  double d = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

Mps qubits(std::uint64_t n, std::uint64_t chi_max = 1024, double eps = 1e-14) {
  MpsConfig config{chi_max, eps, MpsConfig::kAlwaysExact, 10};
  return std::move(Mps::zero_state(std::vector<std::uint64_t>(n, 2), config)).value();
}

// A random circuit of catalogue gates on random targets (distant and reversed pairs included),
// applied to both the chain and the dense reference.
void random_circuit(Mps& mps, DenseState& dense, std::uint64_t n_gates, std::mt19937_64& rng) {
  std::vector<const gates::GateRow*> rows;
  for (const gates::GateRow& row : gates::kGateTable) {
    if (row.n_targets <= std::min<std::uint64_t>(2, dense.n)) rows.push_back(&row);
  }
  std::uniform_real_distribution<double> angle(-std::numbers::pi, std::numbers::pi);
  for (std::uint64_t g = 0; g < n_gates; ++g) {
    const gates::GateRow& row = *rows[rng() % rows.size()];
    std::vector<std::uint64_t> targets{rng() % dense.n};
    while (targets.size() < row.n_targets) {
      const std::uint64_t t = rng() % dense.n;
      if (std::find(targets.begin(), targets.end(), t) == targets.end()) targets.push_back(t);
    }
    std::vector<double> angles;
    for (int a = 0; a < row.n_angles; ++a) angles.push_back(angle(rng));
    const std::vector<C> m = catalogue_matrix(row, angles);
    ASSERT_TRUE(apply_qubit_gate(mps, targets, m)) << row.name();
    dense.apply(targets, m);
  }
}

TEST(MpsQubitGates, EveryCatalogueGateOnEveryPairMatchesDense) {
  std::mt19937_64 rng(11);
  for (const gates::GateRow& row : gates::kGateTable) {
    if (row.n_targets > 2) continue;
    for (const std::vector<std::uint64_t>& targets : std::vector<std::vector<std::uint64_t>>{
             {0}, {3}, {4}, {0, 1}, {1, 0}, {0, 4}, {4, 1}, {2, 3}}) {
      if (targets.size() != row.n_targets) continue;
      Mps mps = qubits(5);
      DenseState dense(5);
      random_circuit(mps, dense, 12, rng);  // an entangled start, so that every entry matters
      std::vector<double> angles(row.n_angles, 0.7);
      const std::vector<C> m = catalogue_matrix(row, angles);
      ASSERT_TRUE(apply_qubit_gate(mps, targets, m));
      dense.apply(targets, m);
      EXPECT_LT(distance(statevector(mps), dense.amplitudes), 1e-12) << row.name() << " on " << targets[0];
    }
  }
}

TEST(MpsQubitGates, RefusesThreeTargetsAndBadSites) {
  Mps mps = qubits(4);
  const std::vector<C> eight(64, 0.0);
  const std::vector<std::uint64_t> three{0, 1, 2};
  EXPECT_EQ(apply_qubit_gate(mps, three, eight).error().kind(), ErrorKind::NotImplemented);
  const std::vector<std::uint64_t> out_of_range{0, 4};
  EXPECT_EQ(apply_qubit_gate(mps, out_of_range, std::vector<C>(16)).error(),
            TelmError(errors::SubsystemOutOfRange{4, 4}));
  const std::vector<std::uint64_t> pair{0, 2};
  EXPECT_EQ(apply_qubit_gate(mps, pair, std::vector<C>(15)).error().kind(), ErrorKind::DimensionMismatch);
}

TEST(MpsReadout, RandomCircuitsWithoutTruncationAreExact) {
  std::mt19937_64 rng(5);
  for (const std::uint64_t n : {1u, 2u, 5u, 9u}) {
    Mps mps = qubits(n);
    DenseState dense(n);
    random_circuit(mps, dense, 60, rng);
    EXPECT_LT(distance(statevector(mps), dense.amplitudes), 1e-11) << n;
    EXPECT_NEAR(mps.discarded_weight(), 0.0, 1e-20);

    std::vector<std::uint8_t> bits(n);
    for (std::uint64_t index : {std::uint64_t{0}, (std::uint64_t{1} << n) - 1, std::uint64_t{5} % (1u << n)}) {
      for (std::uint64_t q = 0; q < n; ++q) bits[q] = (index >> (n - 1 - q)) & 1;
      EXPECT_LT(std::abs(amplitude(mps, bits) - dense.amplitudes[index]), 1e-12);
    }
    for (int trial = 0; trial < 20; ++trial) {
      std::vector<PauliFactor> factors;
      for (std::uint64_t q = 0; q < n; ++q) {
        if (rng() % 2) factors.push_back({q, static_cast<PauliLetter>(rng() % 4)});
      }
      std::shuffle(factors.begin(), factors.end(), rng);
      const C expected = dense.pauli_expectation(factors);
      const C got = pauli_expectation(mps, factors);
      EXPECT_NEAR(got.real(), expected.real(), 1e-11);
      EXPECT_NEAR(got.imag(), 0.0, 1e-11);
    }
  }
}

TEST(MpsReadout, TruncationReportsWhatItDropped) {
  std::mt19937_64 rng(9);
  Mps mps = qubits(10, 4, 1e-12);
  DenseState dense(10);
  random_circuit(mps, dense, 150, rng);
  EXPECT_LE(mps.max_bond_dim(), 4u);
  EXPECT_GT(mps.discarded_weight(), 1e-3);
  EXPECT_NEAR(mps.discarded_weight(), 1.0 - mps.norm_sq(), 1e-10);
  // Expectation values are those of the normalised kept state.
  Dense kept = statevector(mps);
  double norm = 0.0;
  for (const C& a : kept) norm += std::norm(a);
  DenseState normalised(10);
  for (std::size_t i = 0; i < kept.size(); ++i) normalised.amplitudes[i] = kept[i] / std::sqrt(norm);
  const std::vector<PauliFactor> zz{{1, PauliLetter::Z}, {8, PauliLetter::Z}};
  EXPECT_NEAR(pauli_expectation(mps, zz).real(), normalised.pauli_expectation(zz).real(), 1e-10);
}

TEST(MpsReadout, RandomizedDecompositionAlsoCountsItsLoss) {
  std::mt19937_64 rng(3);
  MpsConfig config{8, 1e-12, 4, 10};  // randomized from 4 rows on, rank 8
  Mps mps = std::move(Mps::zero_state(std::vector<std::uint64_t>(10, 2), config)).value();
  DenseState dense(10);
  random_circuit(mps, dense, 150, rng);
  EXPECT_GT(mps.discarded_weight(), 1e-3);
  EXPECT_NEAR(mps.discarded_weight(), 1.0 - mps.norm_sq(), 1e-9);
}

TEST(MpsReadout, EntropyOfBellPairAndProductStates) {
  const gates::GateRow& h = gates::gate_named("h");
  const gates::GateRow& cx = gates::gate_named("cnot");
  Mps mps = qubits(4);
  const std::vector<std::uint64_t> q1{1}, pair{1, 2};
  ASSERT_TRUE(apply_qubit_gate(mps, q1, catalogue_matrix(h, {})));
  for (std::uint64_t bond = 0; bond < 3; ++bond) EXPECT_EQ(entanglement_entropy(schmidt_values(mps, bond)), 0.0);
  ASSERT_TRUE(apply_qubit_gate(mps, pair, catalogue_matrix(cx, {})));
  EXPECT_NEAR(entanglement_entropy(schmidt_values(mps, 1)), std::log(2.0), 1e-14);
  EXPECT_NEAR(entanglement_entropy(schmidt_values(mps, 0)), 0.0, 1e-14);
  EXPECT_NEAR(entanglement_entropy(schmidt_values(mps, 2)), 0.0, 1e-14);
  const Eigen::VectorXd s = schmidt_values(mps, 1);
  ASSERT_EQ(s.size(), 2);
  EXPECT_NEAR(s[0], std::sqrt(0.5), 1e-15);
}

TEST(MpsReadout, SamplesFollowTheProbabilities) {
  std::mt19937_64 rng(21);
  Mps mps = qubits(4);
  DenseState dense(4);
  random_circuit(mps, dense, 25, rng);
  const std::uint64_t shots = 40000;
  std::vector<std::uint8_t> bits(shots * 4);
  sample_bits(mps, shots, 17, bits.data());
  std::vector<double> counts(16, 0.0);
  for (std::uint64_t j = 0; j < shots; ++j) {
    std::uint64_t index = 0;
    for (int q = 0; q < 4; ++q) index = (index << 1) | bits[j * 4 + q];
    counts[index] += 1;
  }
  // Chi-square with 15 degrees of freedom: 37.7 is its 0.999 quantile.
  double chi_square = 0.0;
  for (std::size_t i = 0; i < 16; ++i) {
    const double expected = std::norm(dense.amplitudes[i]) * shots;
    if (expected > 0) chi_square += (counts[i] - expected) * (counts[i] - expected) / expected;
  }
  EXPECT_LT(chi_square, 37.7);

  // The seed alone decides: again, and with the centre elsewhere, the same samples.
  ASSERT_TRUE(apply_qubit_gate(mps, std::vector<std::uint64_t>{2, 3}, catalogue_matrix(gates::gate_named("swap"), {})));
  ASSERT_TRUE(apply_qubit_gate(mps, std::vector<std::uint64_t>{2, 3}, catalogue_matrix(gates::gate_named("swap"), {})));
  std::vector<std::uint8_t> again(shots * 4);
  sample_bits(mps, shots, 17, again.data());
  EXPECT_EQ(again, bits);
}

// A state without weight is refused, wherever along the chain its NaN or zero lies; a stop
// asked for at the first check leaves every row unwritten, and the chain samples as before.
TEST(MpsReadout, SamplingRefusesAStateWithoutWeightAndStopsWhenAsked) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    double angle;  // of an Rx on qubit 1 (after a Hadamard and before a CNOT)
    double scale;  // applied to qubit 0 as a diagonal gate
  };
  for (const Case& c : {Case{"a NaN angle", nan, 1.0}, Case{"norm 0", 0.3, 0.0}, Case{"an infinite entry", 0.3, INFINITY}}) {
    Mps mps = qubits(3);
    ASSERT_TRUE(apply_qubit_gate(mps, std::vector<std::uint64_t>{0}, catalogue_matrix(gates::gate_named("h"), {})));
    ASSERT_TRUE(apply_qubit_gate(mps, std::vector<std::uint64_t>{1}, catalogue_matrix(gates::gate_named("rx"), {c.angle})));
    ASSERT_TRUE(apply_qubit_gate(mps, std::vector<std::uint64_t>{0}, std::vector<C>{c.scale, 0.0, 0.0, c.scale}));
    ASSERT_TRUE(apply_qubit_gate(mps, std::vector<std::uint64_t>{0, 1}, catalogue_matrix(gates::gate_named("cnot"), {})));
    std::vector<std::uint8_t> bits(30, 7);
    const SamplingEnd end = sample_bits(mps, 10, 1, bits.data());
    EXPECT_EQ(end.kind, SamplingEnd::kNoWeight) << c.what;
    EXPECT_FALSE(end.norm_sq > 0.0 && std::isfinite(end.norm_sq)) << c.what;
  }
  // A NaN on the last site of a chain whose centre is at site 0: met only on the way along.
  Mps far = qubits(4);
  ASSERT_TRUE(apply_qubit_gate(far, std::vector<std::uint64_t>{0}, catalogue_matrix(gates::gate_named("h"), {})));
  ASSERT_TRUE(apply_qubit_gate(far, std::vector<std::uint64_t>{3}, catalogue_matrix(gates::gate_named("rx"), {nan})));
  std::vector<std::uint8_t> far_bits(40);
  EXPECT_EQ(sample_bits(far, 10, 1, far_bits.data()).kind, SamplingEnd::kNoWeight);

  std::mt19937_64 rng(3);
  Mps mps = qubits(5);
  DenseState dense(5);
  random_circuit(mps, dense, 30, rng);
  Cancellation cancel;
  cancel.poll = [] { return true; };
  cancel.poll_every_ns = 0;
  std::vector<std::uint8_t> bits(5000 * 5, 7);
  EXPECT_EQ(sample_bits(mps, 5000, 1, bits.data(), &cancel).kind, SamplingEnd::kStopped);
  EXPECT_EQ(bits, std::vector<std::uint8_t>(5000 * 5, 7));
  std::vector<std::uint8_t> first(5000 * 5), again(5000 * 5);
  EXPECT_EQ(sample_bits(mps, 5000, 1, first.data()).kind, SamplingEnd::kComplete);
  EXPECT_EQ(sample_bits(mps, 5000, 1, again.data()).kind, SamplingEnd::kComplete);
  EXPECT_EQ(first, again);
}

TEST(MpsSaved, FromSitesRestoresAChainThatEvolvesBitForBit) {
  std::mt19937_64 rng(4);
  Mps mps = qubits(6, 3, 1e-12);
  DenseState dense(6);
  random_circuit(mps, dense, 30, rng);
  std::vector<SiteTensorBuffer> sites;
  for (const SiteTensor& t : mps.tensors()) {
    SiteTensorBuffer b;
    static_cast<SiteExtents&>(b) = t;
    b.data.assign(t.data.begin(), t.data.end());
    sites.push_back(std::move(b));
  }
  Mps copy = std::move(Mps::from_sites(sites, mps.center(), mps.discarded_weight(), mps.config())).value();
  DenseState scratch(6);
  std::mt19937_64 again = rng;
  random_circuit(mps, dense, 20, rng);
  random_circuit(copy, scratch, 20, again);
  EXPECT_EQ(statevector(copy), statevector(mps));
  EXPECT_EQ(copy.discarded_weight(), mps.discarded_weight());

  // Extents that do not chain up, and centres off the chain, are refused.
  std::vector<SiteTensorBuffer> broken = sites;
  broken[2].right_dim += 1;
  EXPECT_FALSE(Mps::from_sites(broken, 0, 0.0, {}));
  EXPECT_FALSE(Mps::from_sites(sites, 6, 0.0, {}));
  EXPECT_FALSE(Mps::from_sites({}, 0, 0.0, {}));
}

// Saved chains whose numbers cannot describe a state of their sites: each is refused with the
// reason, and the widest bonds a chain can have are accepted.
TEST(MpsSaved, FromSitesRefusesBondsWiderThanTheChainAllows) {
  // A chain of qubits with the given inner bonds; every element 1/2 (the values do not matter).
  const auto chain = [](const std::vector<std::uint64_t>& bonds) {
    std::vector<SiteTensorBuffer> sites;
    for (std::size_t i = 0; i <= bonds.size(); ++i) {
      SiteTensorBuffer b;
      b.left_dim = i == 0 ? 1 : bonds[i - 1];
      b.phys_dim = 2;
      b.right_dim = i == bonds.size() ? 1 : bonds[i];
      b.data.assign(b.element_count(), C(0.5, 0.0));
      sites.push_back(std::move(b));
    }
    return sites;
  };
  struct Case {
    std::vector<std::uint64_t> bonds;
    bool accepted;
    const char* reason;  // part of the message when refused
  };
  const std::vector<Case> cases = {
      {{2}, true, ""},
      {{2, 4, 2}, true, ""},
      {{2, 4, 8, 4, 2}, true, ""},
      {{4096}, false, "site 0: right bond 4096 is wider than 2"},
      {{3}, false, "site 0: right bond 3 is wider than 2"},
      {{2, 4, 4}, false, "site 2: right bond 4 is wider than 2"},
      {{2, 8, 2}, false, "site 1: right bond 8 is wider than 4"},
      {{4, 4, 2}, false, "site 0: right bond 4 is wider than 2"},
  };
  for (const Case& c : cases) {
    const Result<Mps> mps = Mps::from_sites(chain(c.bonds), 0, 0.0, {});
    ASSERT_EQ(static_cast<bool>(mps), c.accepted) << c.reason;
    if (!c.accepted) {
      EXPECT_NE(mps.error().message().find(c.reason), std::string::npos) << mps.error().message();
    }
  }

  std::vector<SiteTensorBuffer> short_data = chain({2, 4, 2});
  short_data[2].data.pop_back();
  EXPECT_FALSE(Mps::from_sites(short_data, 0, 0.0, {}));
  for (const double discarded : {-1e-3, -double{INFINITY}}) {
    const Result<Mps> mps = Mps::from_sites(chain({2}), 0, discarded, {});
    ASSERT_FALSE(mps) << discarded;
    EXPECT_NE(mps.error().message().find("discarded weight"), std::string::npos) << mps.error().message();
  }
  // A chain that met NaN angles carries a NaN weight; it is restored as it was.
  EXPECT_TRUE(Mps::from_sites(chain({2}), 0, std::nan(""), {}));
}

}  // namespace
}  // namespace telm
