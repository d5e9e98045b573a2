#include <algorithm>
#include <array>
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nanobind/ndarray.h>
#include <nanobind/stl/complex.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/unique_ptr.h>
#include <nanobind/stl/vector.h>

#include "bindings.hpp"
#include "errors.hpp"
#include "memory_errors.hpp"
#include "numpy_buffer.hpp"
#include "run_control.hpp"
#include "mps_chain.hpp"
#include "gates/gate_table.hpp"
#include "mps/qubit_gates.hpp"
#include "mps/readout.hpp"
#include "mps/chain.hpp"
#include "core/ascii_case.hpp"
#include "core/complex.hpp"
#include "core/memory_limit.hpp"
#include "core/pauli_letters.hpp"

namespace nb = nanobind;

namespace telm::engine {
namespace {

using Element = std::complex<double>;
using MatrixArray = nb::ndarray<const Element, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
// A saved site: left extent, right extent, elements as bytes (left × 2 × right complex numbers).
using SavedSite = std::tuple<std::uint64_t, std::uint64_t, nb::bytes>;
// n_qubits, chi_max, cutoff, svd, centre, discarded weight, sites.
using SavedChain = std::tuple<std::uint64_t, std::uint64_t, double, std::string, std::uint64_t, double,
                              std::vector<SavedSite>>;

// Most qubits whose state vector `statevector()` writes out: 2**26 amplitudes are 1 GiB.
constexpr std::uint64_t kMaxStatevectorQubits = 26;
constexpr std::uint64_t kMaxQubits = Mps::kMaxSites;

MpsConfig config_for(std::uint64_t chi_max, double cutoff, const std::string& svd) {
  if (chi_max == 0) refuse("chi_max", "0 keeps nothing; give at least 1");
  if (!(cutoff >= 0.0)) refuse("cutoff", std::to_string(cutoff) + " is not a non-negative number");
  MpsConfig config{chi_max, cutoff, MpsConfig::kAlwaysExact, 10};
  if (svd == "randomized") {
    config.randomized_svd_min_rows = MpsConfig{}.randomized_svd_min_rows;
  } else if (svd != "exact") {
    refuse("svd", "'" + svd + "' is neither 'exact' nor 'randomized'");
  }
  return config;
}

std::vector<PauliFactor> pauli_factors(const std::string& pauli, const std::vector<std::uint64_t>& targets,
                                       std::uint64_t n_qubits) {
  auto letters = parse_pauli_letters(pauli, targets.size());
  const auto refuse_letters = [&] { refuse("pauli", "'" + pauli + "' " + letters.error().detail); };
  if (!letters && letters.error().kind == PauliLettersError::kCount) refuse_letters();
  check_targets("targets", targets, n_qubits);
  if (!letters) refuse_letters();
  std::vector<PauliFactor> factors;
  for (std::size_t i = 0; i < letters->size(); ++i) {
    if ((*letters)[i] != PauliLetter::I) factors.push_back({targets[i], (*letters)[i]});
  }
  return factors;
}

// A chain of qubits as a matrix product state. Every call releases the interpreter lock while it
// works; the mutex keeps calls from several threads on one chain apart.
class EngineMps {
 public:
  EngineMps(std::uint64_t n_qubits, std::uint64_t chi_max, double cutoff, const std::string& svd)
      : svd_(svd), mps_(make(n_qubits, config_for(chi_max, cutoff, svd))) {}

  EngineMps(Mps mps, std::string svd) : svd_(std::move(svd)), mps_(std::move(mps)) {}

  // |0...0> on n_qubits qubits, the arguments refused as the constructor refuses them.
  static Mps zero_chain(std::uint64_t n_qubits, std::uint64_t chi_max, double cutoff, const std::string& svd) {
    return make(n_qubits, config_for(chi_max, cutoff, svd));
  }

  std::uint64_t n_qubits() const { return mps_.n_sites(); }
  std::uint64_t chi_max() const { return mps_.config().chi_max; }
  double cutoff() const { return mps_.config().singular_value_eps; }
  const std::string& svd() const { return svd_; }

  void gate(const std::string& name, std::vector<std::uint64_t> targets, std::vector<double> angles) {
    const gates::GateRow* row = gates::find_gate(ascii_lower(name), gates::kPackage);
    if (row == nullptr) refuse("name", "unknown gate '" + name + "'");
    if (row->n_targets > 2) {
      refuse("name", "gate '" + std::string(row->name()) + "' acts on " + std::to_string(row->n_targets) +
                         " qubits; an MPS applies gates on one or two qubits (decompose it first)");
    }
    if (targets.size() != row->n_targets) {
      refuse("targets", "gate '" + std::string(row->name()) + "' acts on " + std::to_string(row->n_targets) +
                            " qubit(s), " + std::to_string(targets.size()) + " given");
    }
    check_targets("targets", targets, n_qubits());
    if (angles.size() != row->n_angles) {
      refuse("angles", "gate '" + std::string(row->name()) + "' takes " + std::to_string(row->n_angles) +
                           " angle(s), " + std::to_string(angles.size()) + " given");
    }
    std::array<Complex, 16> entries{};
    row->matrix(angles, entries);
    std::array<Element, 16> matrix{};
    for (std::size_t i = 0; i < entries.size(); ++i) matrix[i] = to_std(entries[i]);
    apply(targets, std::span<const Element>(matrix.data(), row->dim() * row->dim()));
  }

  void unitary(MatrixArray matrix, std::vector<std::uint64_t> targets) {
    if (targets.empty() || targets.size() > 2) {
      refuse("targets", std::to_string(targets.size()) + " qubit(s) given; an MPS applies unitaries on 1 or 2");
    }
    check_targets("targets", targets, n_qubits());
    const std::size_t dim = std::size_t{1} << targets.size();
    if (matrix.shape(0) != dim || matrix.shape(1) != dim) {
      refuse("matrix", "shape (" + std::to_string(matrix.shape(0)) + ", " + std::to_string(matrix.shape(1)) +
                           ") for " + std::to_string(targets.size()) + " target(s), expected (" +
                           std::to_string(dim) + ", " + std::to_string(dim) + ")");
    }
    const std::vector<Element> copy(matrix.data(), matrix.data() + dim * dim);
    apply(targets, copy);
  }

  double expval(const std::string& pauli, const std::vector<std::uint64_t>& targets) {
    const std::vector<PauliFactor> factors = pauli_factors(pauli, targets, n_qubits());
    nb::gil_scoped_release released;
    std::lock_guard lock(mutex_);
    return pauli_expectation(mps_, factors).real();
  }

  Element amplitude_of(const std::vector<std::uint64_t>& bits) {
    if (bits.size() != n_qubits()) {
      refuse("bits", std::to_string(bits.size()) + " value(s) given for " + std::to_string(n_qubits()) + " qubit(s)");
    }
    std::vector<std::uint8_t> values(bits.size());
    for (std::size_t i = 0; i < bits.size(); ++i) {
      if (bits[i] > 1) refuse("bits", "entry " + std::to_string(i) + " is " + std::to_string(bits[i]) + ", not 0 or 1");
      values[i] = static_cast<std::uint8_t>(bits[i]);
    }
    nb::gil_scoped_release released;
    std::lock_guard lock(mutex_);
    return amplitude(mps_, values);
  }

  nb::ndarray<nb::numpy, std::uint8_t, nb::ndim<2>> sample(std::uint64_t shots, std::optional<std::uint64_t> seed) {
    const std::uint64_t n = n_qubits();
    if (!fits_in_memory(shots, n)) {
      raise_memory_error(std::to_string(shots) + " shots of " + std::to_string(n) + " qubits need " +
                         bytes_text(static_cast<double>(shots) * static_cast<double>(n)) + " for the samples");
    }
    const std::uint64_t key = seed ? *seed : (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
    AlignedArray<std::uint8_t> out = allocate_for_numpy<std::uint8_t>("samples", {shots, n});
    SignalCancellation cancel;
    SamplingEnd end;
    {
      nb::gil_scoped_release released;
      std::lock_guard lock(mutex_);
      end = sample_bits(mps_, shots, key, out.get(), cancel.get());
    }
    cancel.raise_if_stopped();
    if (end.kind == SamplingEnd::kNoWeight) {
      throw nb::value_error(("the state has norm " + nb::cast<std::string>(nb::str(nb::float_(end.norm_sq))) +
                             ", nothing to sample")
                                .c_str());
    }
    return to_numpy<std::uint8_t, 2>(std::move(out));
  }

  nb::ndarray<nb::numpy, double, nb::ndim<1>> schmidt(std::uint64_t bond) {
    check_bond(bond);
    Eigen::VectorXd values;
    {
      nb::gil_scoped_release released;
      std::lock_guard lock(mutex_);
      values = schmidt_values(mps_, bond);
    }
    AlignedArray<double> out =
        allocate_for_numpy<double>("Schmidt values", {static_cast<std::uint64_t>(values.size())});
    std::copy(values.begin(), values.end(), out.get());
    return to_numpy<double, 1>(std::move(out));
  }

  double entropy(std::uint64_t bond) {
    check_bond(bond);
    nb::gil_scoped_release released;
    std::lock_guard lock(mutex_);
    return entanglement_entropy(schmidt_values(mps_, bond));
  }

  // Every call waits for the mutex without the interpreter lock: a call holding the mutex (a
  // sample) takes the interpreter lock now and then to look for Ctrl-C.
  std::vector<std::uint64_t> bond_dims() {
    nb::gil_scoped_release released;
    std::lock_guard lock(mutex_);
    std::vector<std::uint64_t> dims;
    for (std::uint64_t site = 0; site + 1 < mps_.n_sites(); ++site) dims.push_back(mps_.tensor(site).right_dim);
    return dims;
  }

  double discarded_weight() {
    nb::gil_scoped_release released;
    std::lock_guard lock(mutex_);
    return mps_.discarded_weight();
  }

  double norm_sq() {
    nb::gil_scoped_release released;
    std::lock_guard lock(mutex_);
    return mps_.norm_sq();
  }

  nb::ndarray<nb::numpy, Element, nb::ndim<1>> statevector() {
    const std::uint64_t n = n_qubits();
    if (n > kMaxStatevectorQubits) {
      throw nb::value_error(("statevector() writes at most " + std::to_string(kMaxStatevectorQubits) +
                             " qubits (2**" + std::to_string(kMaxStatevectorQubits) + " amplitudes, 1 GiB); this MPS has " +
                             std::to_string(n) + " (2**" + std::to_string(n) + " amplitudes)")
                                .c_str());
    }
    check_state_fits(n, 4);  // the result and a scratch vector of the same size
    const std::uint64_t dim = std::uint64_t{1} << n;
    AlignedArray<Element> out = allocate_for_numpy<Element>("state vector", {dim});
    {
      nb::gil_scoped_release released;
      std::vector<Element> scratch(dim);
      std::lock_guard lock(mutex_);
      write_statevector(mps_, out.get(), scratch.data());
    }
    return to_numpy<Element, 1>(std::move(out));
  }

  SavedChain state() {
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::vector<Element>>> copies;
    std::uint64_t center = 0;
    double discarded = 0.0;
    {
      nb::gil_scoped_release released;
      std::lock_guard lock(mutex_);
      for (const SiteTensor& t : mps_.tensors()) {
        copies.emplace_back(t.left_dim, t.right_dim, std::vector<Element>(t.data.begin(), t.data.end()));
      }
      center = mps_.center();
      discarded = mps_.discarded_weight();
    }
    std::vector<SavedSite> sites;
    for (const auto& [left, right, data] : copies) {
      sites.emplace_back(left, right, nb::bytes(data.data(), data.size() * sizeof(Element)));
    }
    return {n_qubits(), chi_max(), cutoff(), svd_, center, discarded, std::move(sites)};
  }

  static std::unique_ptr<EngineMps> from_state(const SavedChain& saved) {
    const auto& [n_qubits, chi_max, cutoff, svd, center, discarded, sites] = saved;
    if (sites.size() != n_qubits) refuse("state", std::to_string(sites.size()) + " sites for " + std::to_string(n_qubits) + " qubits");
    std::vector<SiteTensorBuffer> buffers;
    for (const auto& [left, right, bytes] : sites) {
      SiteTensorBuffer b;
      b.left_dim = left;
      b.phys_dim = 2;
      b.right_dim = right;
      if (bytes.size() % sizeof(Element) != 0) refuse("state", "site data is not a whole number of amplitudes");
      b.data.resize(bytes.size() / sizeof(Element));
      if (!b.data.empty()) std::memcpy(b.data.data(), bytes.c_str(), bytes.size());  // empty: no buffer to copy into
      buffers.push_back(std::move(b));
    }
    if (const std::optional<std::string> problem = Mps::saved_sites_problem(buffers, center, discarded)) {
      refuse("state", *problem);
    }
    Result<Mps> mps = Mps::from_sites(std::move(buffers), center, discarded, config_for(chi_max, cutoff, svd));
    if (!mps) refuse("state", mps.error().message());
    return std::make_unique<EngineMps>(std::move(*mps), svd);
  }

 private:
  static Mps make(std::uint64_t n_qubits, const MpsConfig& config) {
    if (n_qubits == 0) refuse("n_qubits", "0; an MPS needs at least 1 qubit");
    if (n_qubits > kMaxQubits) refuse("n_qubits", std::to_string(n_qubits) + " is more than " + std::to_string(kMaxQubits));
    // Per site: the tensor (2 amplitudes), its arena slot, extents and bookkeeping.
    constexpr std::uint64_t kBytesPerSite = 4 * sizeof(Element) + 64;
    if (!fits_in_memory(n_qubits, kBytesPerSite)) {
      raise_memory_error(std::to_string(n_qubits) + " qubits need " +
                         bytes_text(static_cast<double>(n_qubits) * kBytesPerSite) +
                         " for the chain, more than this machine's memory");
    }
    return unwrap(Mps::zero_state(std::vector<std::uint64_t>(n_qubits, 2), config));
  }

  void check_bond(std::uint64_t bond) const {
    if (bond + 1 >= n_qubits() || bond + 1 == 0) {
      refuse("bond", std::to_string(bond) + " out of range: bonds are 0 to " + std::to_string(n_qubits()) +
                         " - 2 (bond b lies between qubits b and b + 1)");
    }
  }

  void apply(const std::vector<std::uint64_t>& targets, std::span<const Element> matrix) {
    Status status;
    {
      nb::gil_scoped_release released;
      std::lock_guard lock(mutex_);
      status = apply_qubit_gate(mps_, targets, matrix);
    }
    unwrap(status);
  }

  std::string svd_;
  Mps mps_;
  std::mutex mutex_;
};

}  // namespace

Mps zero_chain(std::uint64_t n_qubits, std::uint64_t chi_max, double cutoff, const std::string& svd) {
  return EngineMps::zero_chain(n_qubits, chi_max, cutoff, svd);
}

void bind_mps(nb::module_& m) {
  nb::class_<EngineMps>(m, "MPS")
      .def(nb::init<std::uint64_t, std::uint64_t, double, const std::string&>(), nb::arg("n_qubits"),
           nb::arg("chi_max"), nb::arg("cutoff"), nb::arg("svd"))
      .def_prop_ro("n_qubits", &EngineMps::n_qubits)
      .def_prop_ro("chi_max", &EngineMps::chi_max)
      .def_prop_ro("cutoff", &EngineMps::cutoff)
      .def_prop_ro("svd", &EngineMps::svd)
      .def("gate", &EngineMps::gate, nb::arg("name"), nb::arg("targets"), nb::arg("angles"))
      .def("unitary", &EngineMps::unitary, nb::arg("matrix"), nb::arg("targets"))
      .def("expval", &EngineMps::expval, nb::arg("pauli"), nb::arg("targets"))
      .def("amplitude", &EngineMps::amplitude_of, nb::arg("bits"))
      .def("sample", &EngineMps::sample, nb::arg("shots"), nb::arg("seed").none())
      .def("schmidt_values", &EngineMps::schmidt, nb::arg("bond"))
      .def("entropy", &EngineMps::entropy, nb::arg("bond"))
      .def("bond_dims", &EngineMps::bond_dims)
      .def("discarded_weight", &EngineMps::discarded_weight)
      .def("norm_sq", &EngineMps::norm_sq)
      .def("statevector", &EngineMps::statevector)
      .def("state", &EngineMps::state);
  m.def("mps_from_state", &EngineMps::from_state, nb::arg("state"));
}

}  // namespace telm::engine
