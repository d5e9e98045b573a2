/*
 * Exposes a Gaussian state as telm._engine.GaussianState, backed by one PhaseSpaceState. In that
 * state, mode m's x and p quadratures sit at indices 2m and 2m+1 of the means and covariance. Gate
 * and measurement calls first pass writable() and the mode checks, then change state_ in place, so
 * a refused call leaves the state as it was. Long reads (purity, fidelity, fock_prob,
 * threshold_prob, the samplers) hold a Reading guard, which increments readers_, and release the
 * interpreter lock. While a guard is alive, writable() refuses changes. Ctrl-C reaches those reads
 * through signal checks or a SignalCancellation.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <complex>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/ndarray.h>
#include <nanobind/stl/complex.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include "bindings.hpp"
#include "memory_errors.hpp"
#include "numpy_buffer.hpp"
#include "run_control.hpp"
#include "cv/fock_probability.hpp"
#include "cv/gaussian_conditioning.hpp"
#include "cv/gaussian_readouts.hpp"
#include "cv/gaussian_sampling.hpp"
#include "cv/phase_space_state.hpp"
#include "cv/reduced_state.hpp"
#include "cv/shot_stream.hpp"
#include "cv/torontonian.hpp"
#include "core/memory_limit.hpp"

namespace nb = nanobind;

namespace telm::engine {
namespace {

using Vector = nb::ndarray<nb::numpy, double, nb::ndim<1>>;
using Matrix = nb::ndarray<nb::numpy, double, nb::ndim<2>>;
using ComplexMatrixIn = nb::ndarray<const std::complex<double>, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using RealIn = nb::ndarray<const double, nb::c_contig, nb::device::cpu>;

// Reported variances are raised to at least this value: a computed -3e-17 is returned as 1e-12.
constexpr double variance_floor = 1e-12;
// Photon counts beyond this are refused before planning (the reduced matrix is capped far below anyway).
constexpr std::uint64_t max_photons_considered = 1u << 20;

// Sets the Python error and throws python_error so nanobind passes it on; the caller must hold the
// lock, which is why fock_prob takes it back before calling.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw nb::python_error();
}

double floored(double variance) {
  // Without this test NaN would fail the comparison below and come back as the floor; here it
  // passes through unchanged.
  if (std::isnan(variance)) return variance;
  return variance > variance_floor ? variance : variance_floor;
}

// `values` (row-major, as many as the items of `shape`) as a numpy array of `Dims` dimensions.
template <std::size_t Dims>
nb::ndarray<nb::numpy, double, nb::ndim<Dims>> numpy_of(const char* what, const std::vector<double>& values,
                                                        std::initializer_list<std::uint64_t> shape) {
  // values.size() must equal the product of `shape`, since exactly that many doubles are copied
  // into the allocation.
  AlignedArray<double> array = allocate_for_numpy<double>(what, shape);
  std::copy(values.begin(), values.end(), array.get());
  return to_numpy<double, Dims>(std::move(array));
}

// (2n)^2 + 2n doubles, in bytes, written out even where it exceeds 64 bits.
std::string state_size_text(std::uint64_t n_modes) {
  // Computed in double so that large mode counts cannot overflow: one mode gives side 2, 4 + 2 = 6
  // doubles, printed as "48 bytes".
  const double side = 2.0 * static_cast<double>(n_modes);
  char text[64];
  std::snprintf(text, sizeof text, "%.4g bytes", (side * side + side) * sizeof(double));
  return text;
}

// The Gaussian state behind telm.GaussianState. Calls that release the interpreter lock (Fock
// probabilities, fidelity, purity) count as readers; a gate arriving from another thread meanwhile
// is refused rather than waiting, since the reader may need the lock back to check for Ctrl-C.
class EngineGaussianState {
 public:
  explicit EngineGaussianState(std::uint64_t n_modes) : state_(make(n_modes)) {}
  explicit EngineGaussianState(PhaseSpaceState state) : state_(std::move(state)) {}

  // The means must have a non-zero even length 2n, and cov must be 2n x 2n; four means need a 4 x
  // 4 cov. RealIn fixes no dimension count, so ndim is checked here. A refusal from
  // PhaseSpaceState::from_moments becomes a ValueError with its message.
  static EngineGaussianState from_moments(RealIn means, RealIn cov) {
    if (means.ndim() != 1 || means.shape(0) == 0 || means.shape(0) % 2 != 0) {
      raise(PyExc_ValueError, "argument 'means': expected a non-empty 1-d array of even length");
    }
    const std::size_t side = means.shape(0);
    if (cov.ndim() != 2 || cov.shape(0) != side || cov.shape(1) != side) {
      raise(PyExc_ValueError, "argument 'cov': expected a " + std::to_string(side) + " x " + std::to_string(side) + " array");
    }
    // Copies are taken so the new state shares no memory with the numpy inputs.
    std::vector<double> m(means.data(), means.data() + side);
    std::vector<double> v(cov.data(), cov.data() + side * side);
    Result<PhaseSpaceState> state = PhaseSpaceState::from_moments(std::move(m), std::move(v));
    if (!state) raise(PyExc_ValueError, state.error().message());
    return EngineGaussianState(std::move(*state));
  }

  std::uint64_t n_modes() const { return state_.n_modes(); }

  // Every gate runs writable() and its mode checks before touching state_; either one raising
  // leaves the state unchanged.
  void rotate(std::uint64_t mode, double phi) {
    writable();
    state_.rotate(checked_mode("mode", mode), phi);
  }
  void squeeze(std::uint64_t mode, double r, double phi) {
    writable();
    state_.squeeze(checked_mode("mode", mode), r, phi);
  }
  void displace(std::uint64_t mode, std::complex<double> alpha) {
    writable();
    state_.displace(checked_mode("mode", mode), alpha);
  }
  void beamsplitter(std::uint64_t a, std::uint64_t b, double theta, double phi) {
    writable();
    const auto [ma, mb] = two_modes(a, b);
    state_.beamsplitter(ma, mb, theta, phi);
  }
  void two_mode_squeeze(std::uint64_t a, std::uint64_t b, double r, double phi) {
    writable();
    const auto [ma, mb] = two_modes(a, b);
    state_.two_mode_squeeze(ma, mb, r, phi);
  }
  void loss(std::uint64_t mode, double transmissivity, double nbar) {
    writable();
    const std::size_t m = checked_mode("mode", mode);
    // Written as a negated range test so that NaN is refused too.
    if (!(transmissivity >= 0.0 && transmissivity <= 1.0)) {
      raise(PyExc_ValueError, "argument 'transmissivity': " + repr(transmissivity) + " is not in [0, 1]");
    }
    // NaN fails the first test and +inf the second, so only finite values >= 0 get through.
    if (!(nbar >= 0.0) || std::isinf(nbar)) {
      raise(PyExc_ValueError, "argument 'nbar': " + repr(nbar) + " is not a finite number >= 0");
    }
    state_.loss(m, transmissivity, nbar);
  }

  // U is k x k; `modes` lists the k distinct modes it acts on (all modes when absent).
  void interferometer(ComplexMatrixIn u, std::optional<std::vector<std::uint64_t>> modes) {
    writable();
    const std::size_t k = u.shape(0);
    if (u.shape(1) != k || k == 0) {
      raise(PyExc_ValueError, "argument 'U': expected a square matrix, got shape (" + std::to_string(u.shape(0)) + ", " +
                                  std::to_string(u.shape(1)) + ")");
    }
    // Targets come either from `modes`, each checked and distinct, or are 0 .. k-1 when U covers
    // every mode.
    std::vector<std::size_t> targets;
    if (modes) {
      if (modes->size() != k) {
        raise(PyExc_ValueError, "argument 'modes': " + std::to_string(modes->size()) + " modes for a " + std::to_string(k) +
                                    " x " + std::to_string(k) + " unitary");
      }
      for (std::uint64_t m : *modes) {
        const std::size_t checked = checked_mode("modes", m);
        for (std::size_t t : targets) {
          if (t == checked) raise(PyExc_ValueError, "argument 'modes': mode " + std::to_string(m) + " appears twice");
        }
        targets.push_back(checked);
      }
    } else {
      if (k != n_modes()) {
        raise(PyExc_ValueError, "argument 'U': a " + std::to_string(k) + " x " + std::to_string(k) + " unitary for " +
                                    std::to_string(n_modes()) + " modes needs 'modes'");
      }
      for (std::size_t m = 0; m < k; ++m) targets.push_back(m);
    }
    const std::complex<double>* data = u.data();
    // For each i and j, the inner product of rows i and j minus the identity entry; the largest
    // magnitude over all pairs is kept, with NaN counted as infinite. A swap matrix [[0,1],[1,0]]
    // gives 0. The work is k^3 complex products.
    double worst = 0.0;  // max |U U^dag - I|
    for (std::size_t i = 0; i < k; ++i) {
      for (std::size_t j = 0; j < k; ++j) {
        std::complex<double> sum = i == j ? -1.0 : 0.0;
        for (std::size_t l = 0; l < k; ++l) sum += data[i * k + l] * std::conj(data[j * k + l]);
        worst = std::isnan(std::abs(sum)) ? INFINITY : std::max(worst, std::abs(sum));
      }
    }
    // The negated test also refuses the infinite value that stands in for NaN.
    if (!(worst <= 1e-9)) {
      raise(PyExc_ValueError, "argument 'U': not unitary (largest entry of U U^dag - I is " + repr(worst) + ")");
    }
    state_.interferometer(targets, std::span<const std::complex<double>>(data, k * k));
  }

  // The means have length 2n; the covariance is 2n x 2n, row-major.
  Vector means() const { return numpy_of<1>("means", state_.means(), {state_.side()}); }
  Matrix cov() const { return numpy_of<2>("covariance", state_.covariance(), {state_.side(), state_.side()}); }

  std::pair<double, double> homodyne(std::uint64_t mode, const std::string& quadrature) const {
    const std::size_t m = checked_mode("mode", mode);
    std::size_t q = 0;
    if (quadrature == "x" || quadrature == "X") {
      // For mode 1, 'x' reads index 2 and 'p' index 3 of the means and the covariance diagonal.
      q = 2 * m;
    } else if (quadrature == "p" || quadrature == "P") {
      q = 2 * m + 1;
    } else {
      raise(PyExc_ValueError, "argument 'quadrature': unknown quadrature '" + quadrature + "'; use 'x' or 'p'");
    }
    return {state_.means()[q], floored(state_.cov(q, q))};
  }

  std::tuple<double, double, double, double> heterodyne(std::uint64_t mode) const {
    const std::size_t x = 2 * checked_mode("mode", mode), p = x + 1;
    // Both means are returned unchanged; each variance gets 1.0 added before flooring.
    return {state_.means()[x], state_.means()[p], floored(state_.cov(x, x) + 1.0), floored(state_.cov(p, p) + 1.0)};
  }

  double mean_photon(std::uint64_t mode) const { return telm::mean_photon(state_, checked_mode("mode", mode)); }
  Matrix photon_cov() const {
    return numpy_of<2>("photon-number covariance", photon_covariance(state_), {state_.n_modes(), state_.n_modes()});
  }

  double purity() {
    // `reading` is declared before `released`, so the lock is back before the guard's destructor
    // lowers readers_. readers_ is therefore only changed with the lock held.
    Reading reading(*this);
    nb::gil_scoped_release released;
    return telm::purity(state_);
  }

  double fidelity(EngineGaussianState& other) {
    if (other.n_modes() != n_modes()) {
      raise(PyExc_ValueError, "argument 'other': a state of " + std::to_string(other.n_modes()) + " modes, not " +
                                  std::to_string(n_modes()));
    }
    // Both states are guarded, so neither can take a gate while the lock is released. When `other`
    // is this state, readers_ simply reaches 2.
    Reading reading(*this), other_reading(other);
    nb::gil_scoped_release released;
    return telm::fidelity(state_, other.state_);
  }

  double fock_prob(const std::vector<std::uint64_t>& pattern) {
    if (pattern.size() != n_modes()) {
      raise(PyExc_ValueError, "argument 'pattern': " + std::to_string(pattern.size()) + " counts for " +
                                  std::to_string(n_modes()) + " modes");
    }
    std::uint64_t photons = 0;
    for (std::uint64_t s : pattern) {
      // Testing s on its own first stops photons + s from wrapping around: with a cap of 2^20, any
      // single count above it is refused before the sum is formed.
      if (s > max_photons_considered || photons + s > max_photons_considered) {
        raise(PyExc_ValueError, "argument 'pattern': more than " + std::to_string(max_photons_considered) + " photons");
      }
      photons += s;
    }
    const std::uint64_t side = 2 * n_modes();
    // Q (factorised in place), its inverse and A: three complex (2n)^2 matrices, and a copy of Q.
    constexpr std::uint64_t kWorkBytes = 4 * sizeof(std::complex<double>);
    // side^2 entries of 64 bytes each: 1000 modes give side 2000, so 4e6 entries and 256 MB.
    if (!fits_in_memory(side * side, kWorkBytes)) {
      raise(PyExc_MemoryError, "fock_prob on " + std::to_string(n_modes()) + " modes needs " +
                                   bytes_text(static_cast<double>(side) * static_cast<double>(side) * kWorkBytes) +
                                   " of working memory, more than this machine has");
    }
    Reading reading(*this);
    // Called by the library while the lock is released; it takes the lock back only to let Python
    // run its signal handlers.
    const auto interrupted = [] {
      nb::gil_scoped_acquire acquired;
      return PyErr_CheckSignals() != 0;
    };
    std::optional<double> probability;
    {
      nb::gil_scoped_release released;
      const std::optional<PhotonStatistics> stats = photon_statistics(state_, interrupted);
      if (!stats) {
        nb::gil_scoped_acquire acquired;
        throw nb::python_error();  // interrupted: the signal handler's exception is set
      }
      // The size of the matrix the hafnian needs is checked before the long computation starts.
      const FockPlan plan = plan_fock_probability(*stats, pattern);
      if (plan.reduced_size > max_fock_reduced_size) {
        nb::gil_scoped_acquire acquired;
        // The lock is taken back for raise. While the exception unwinds, `acquired` lets the lock
        // go again and `released` then takes it back.
        raise(PyExc_ValueError,
              "argument 'pattern': " + std::to_string(plan.photons) + " photons in a " + (plan.pure ? "pure" : "mixed") +
                  " state need the hafnian of a " + std::to_string(plan.reduced_size) + " x " +
                  std::to_string(plan.reduced_size) + " matrix; at most " + std::to_string(max_fock_reduced_size) +
                  " rows are computed (2^" + std::to_string(max_fock_reduced_size / 2) + " terms)");
      }
      probability = fock_probability(*stats, pattern, interrupted);
    }
    // An empty result means the interrupted callback fired, so the handler's exception is already
    // set.
    if (!probability) throw nb::python_error();  // interrupted: the signal handler's exception is set
    return *probability;
  }

  EngineGaussianState reduced(const std::vector<std::uint64_t>& modes) const {
    if (modes.empty()) raise(PyExc_ValueError, "argument 'modes': empty; a state needs at least one mode");
    // Returns a separate state; the modes must be distinct and are passed in the order given.
    return EngineGaussianState(reduced_state(state_, distinct_modes("modes", modes)));
  }

  double threshold_prob(const std::vector<std::uint64_t>& pattern) {
    if (pattern.size() != n_modes()) {
      raise(PyExc_ValueError, "argument 'pattern': " + std::to_string(pattern.size()) + " entries for " +
                                  std::to_string(n_modes()) + " modes");
    }
    // Each entry must be 0 (dark) or 1 (click); clicking counts the 1s against
    // max_threshold_clicks before any work is done.
    std::vector<std::uint8_t> clicks(pattern.size());
    std::size_t clicking = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      if (pattern[i] > 1) {
        raise(PyExc_ValueError, "argument 'pattern': entry " + std::to_string(i) + " is " + std::to_string(pattern[i]) +
                                    ", not 0 (dark) or 1 (click)");
      }
      clicks[i] = static_cast<std::uint8_t>(pattern[i]);
      clicking += pattern[i];
    }
    if (clicking > max_threshold_clicks) {
      raise(PyExc_ValueError, "argument 'pattern': " + std::to_string(clicking) + " clicks need 2^" +
                                  std::to_string(clicking) + " terms; at most " + std::to_string(max_threshold_clicks) +
                                  " clicks are computed");
    }
    Reading reading(*this);
    SignalCancellation cancel;
    std::optional<double> probability;
    {
      nb::gil_scoped_release released;
      // The callback polls the cancellation that was set up with the lock held.
      probability = threshold_probability(state_, clicks, [&cancel] { return cancel.get()->check(); });
    }
    // Checked before *probability is read, so an interrupted run raises instead.
    cancel.raise_if_stopped();
    return *probability;
  }

  nb::ndarray<nb::numpy, std::int64_t, nb::ndim<2>> sample_photons(std::uint64_t shots, std::uint64_t cutoff,
                                                                   std::optional<std::uint64_t> seed,
                                                                   std::optional<std::int64_t> threads) {
    // The checks all run before the output is allocated or the lock released: cutoff, threads,
    // sample memory, then the memory for the marginals.
    if (cutoff == 0) raise(PyExc_ValueError, "argument 'cutoff': 0; at least 1 (the vacuum alone)");
    const unsigned workers = resolve_threads(threads);
    const std::uint64_t n = n_modes();
    check_samples_fit(shots, sizeof(std::int64_t));
    // The photon statistics of the n prefixes: about (4/3) n^3 complex entries of A.
    const double prefix_entries = 4.0 / 3.0 * static_cast<double>(n) * static_cast<double>(n) * static_cast<double>(n + 2);
    // 1.8e19 is just below 2^64, so the cast to uint64 stays in range; anything larger is refused
    // outright.
    if (prefix_entries > 1.8e19 || !fits_in_memory(static_cast<std::uint64_t>(prefix_entries), sizeof(std::complex<double>))) {
      raise(PyExc_MemoryError, "sample_photons on " + std::to_string(n) + " modes needs " +
                                   bytes_text(prefix_entries * sizeof(std::complex<double>)) +
                                   " for the statistics of its marginals, more than this machine has");
    }
    AlignedArray<std::int64_t> out = allocate_for_numpy<std::int64_t>("samples", {shots, n});
    Reading reading(*this);
    SignalCancellation cancel;
    SamplingOutcome end;
    {
      nb::gil_scoped_release released;
      // The workers write straight into `out`, shots rows by n columns; without a seed, a random
      // one is drawn.
      end = sample_photon_numbers(state_, shots, cutoff, seed_or_random(seed), workers, out.get(), cancel.get());
    }
    cancel.raise_if_stopped();
    // A shot that ran past the hafnian cap ends the sampling, and the result is refused as a
    // ValueError.
    if (end.kind == SamplingOutcome::kTooManyPhotons) {
      raise(PyExc_ValueError, "argument 'cutoff': shot " + std::to_string(end.shot) + " reached " +
                                  std::to_string(end.photons) + " photons, whose probability needs a hafnian beyond " +
                                  std::to_string(max_fock_reduced_size) +
                                  " rows; lower the cutoff to report such shots as rows of -1");
    }
    return to_numpy<std::int64_t, 2>(std::move(out));
  }

  nb::ndarray<nb::numpy, std::uint8_t, nb::ndim<2>> sample_threshold(std::uint64_t shots, std::optional<std::uint64_t> seed,
                                                                     std::optional<std::int64_t> threads) {
    const unsigned workers = resolve_threads(threads);
    // One byte per entry, since each entry is a 0/1 click.
    check_samples_fit(shots, 1);
    AlignedArray<std::uint8_t> out = allocate_for_numpy<std::uint8_t>("samples", {shots, n_modes()});
    Reading reading(*this);
    SignalCancellation cancel;
    SamplingOutcome end;
    {
      nb::gil_scoped_release released;
      end = sample_clicks(state_, shots, seed_or_random(seed), workers, out.get(), cancel.get());
    }
    cancel.raise_if_stopped();
    if (end.kind == SamplingOutcome::kTooManyPhotons) {
      raise(PyExc_ValueError, "argument 'shots': shot " + std::to_string(end.shot) + " reached " +
                                  std::to_string(end.photons) + " clicks; the exact probabilities are computed for at most " +
                                  std::to_string(max_threshold_clicks));
    }
    return to_numpy<std::uint8_t, 2>(std::move(out));
  }

  double measure_homodyne(std::uint64_t mode, const std::string& quadrature, std::optional<std::uint64_t> seed,
                          std::optional<double> select) {
    writable();
    const std::size_t m = checked_mode("mode", mode);
    // quadrature_offset raises for anything but x/X or p/P.
    const std::size_t q = 2 * m + quadrature_offset(quadrature);
    const double variance = state_.cov(q, q);
    // The raw variance is tested, not the floored one: zero, negative, NaN or infinite values are
    // refused before any draw.
    if (!(variance > 0.0) || !std::isfinite(variance)) {
      raise(PyExc_ValueError, "argument 'mode': quadrature " + quadrature + " of mode " + std::to_string(m) +
                                  " has variance " + repr(variance) +
                                  ": an exact eigenstate (or no state) has no density of outcomes to condition on");
    }
    if (select && !std::isfinite(*select)) {
      raise(PyExc_ValueError, "argument 'select': " + repr(*select) + " is not a finite number");
    }
    // A given `select` is used as the outcome. Otherwise the outcome is the mean plus the standard
    // deviation times one normal draw from stream 0 of the seed, so a fixed seed fixes the
    // outcome.
    const double value = select ? *select : state_.means()[q] + std::sqrt(variance) * ShotStream(seed_or_random(seed), 0).normal();
    if (!condition_on_homodyne(state_, q, value)) raise(PyExc_RuntimeError, "the conditioning was refused");
    return value;
  }

  nb::ndarray<nb::numpy, std::int64_t, nb::ndim<1>> measure_photons(const std::vector<std::uint64_t>& modes,
                                                                    std::optional<std::uint64_t> seed) {
    writable();
    if (modes.empty()) raise(PyExc_ValueError, "argument 'modes': empty; name at least one mode");
    const std::vector<std::size_t> measured = distinct_modes("modes", modes);
    // One uniform draw decides the outcome: with p_vacuum 0.8, a draw of 0.5 conditions on vacuum,
    // while 0.9 raises and leaves the state unchanged. A NaN p_vacuum always raises.
    const double p_vacuum = vacuum_probability(state_, measured);
    const double draw = ShotStream(seed_or_random(seed), 0).uniform();
    if (!(draw < p_vacuum)) {
      raise(PyExc_ValueError, "argument 'modes': photons were detected in modes " + modes_text(modes) +
                                  " (probability " + repr(1.0 - p_vacuum) +
                                  "); the state conditioned on photons is not Gaussian, so it is left unchanged "
                                  "(sample_photons draws counts without conditioning)");
    }
    condition_on_vacuum(state_, measured);
    AlignedArray<std::int64_t> out = allocate_for_numpy<std::int64_t>("counts", {measured.size()});
    // Only the vacuum outcome gets this far, so every count is 0.
    std::fill(out.get(), out.get() + measured.size(), 0);
    return to_numpy<std::int64_t, 1>(std::move(out));
  }

  std::string repr_text() const { return "GaussianState(n_modes=" + std::to_string(n_modes()) + ")"; }

 private:
  // An RAII guard: the count goes up on construction and down on destruction. Copying is deleted
  // so that each guard decrements exactly once.
  class Reading {
   public:
    explicit Reading(EngineGaussianState& s) : s_(s) { ++s_.readers_; }
    ~Reading() { --s_.readers_; }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    EngineGaussianState& s_;
  };

  static PhaseSpaceState make(std::uint64_t n_modes) {
    // Zero modes are refused. A byte count of 0 from phase_space_state_bytes is refused together
    // with sizes that do not fit in memory.
    if (n_modes == 0) raise(PyExc_ValueError, "argument 'n_modes': 0; a state needs at least one mode");
    const std::uint64_t bytes = phase_space_state_bytes(n_modes);
    if (bytes == 0 || !fits_in_memory(bytes, 1)) {
      raise(PyExc_MemoryError, "a Gaussian state of " + std::to_string(n_modes) + " modes needs " + state_size_text(n_modes) +
                                   ", more than this machine has");
    }
    return PhaseSpaceState::vacuum(n_modes).value();
  }

  static std::string repr(double value) {
    // The lock is taken here so the helper also works on paths that have released it. The result
    // is Python's float repr, such as "1.5" or "nan".
    nb::gil_scoped_acquire acquired;
    return nb::cast<std::string>(nb::repr(nb::float_(value)));
  }

  static std::uint64_t seed_or_random(std::optional<std::uint64_t> seed) {
    if (seed) return *seed;
    std::random_device device;
    // Without a seed, two random_device draws are combined into 64 bits, the first shifted 32
    // places left.
    return (std::uint64_t{device()} << 32) ^ device();
  }

  static std::size_t quadrature_offset(const std::string& quadrature) {
    if (quadrature == "x" || quadrature == "X") return 0;
    if (quadrature == "p" || quadrature == "P") return 1;
    // raise never returns, so no return value is needed on this path.
    raise(PyExc_ValueError, "argument 'quadrature': unknown quadrature '" + quadrature + "'; use 'x' or 'p'");
  }

  static std::string modes_text(const std::vector<std::uint64_t>& modes) {
    std::string text = "[";
    for (std::size_t i = 0; i < modes.size(); ++i) text += (i ? ", " : "") + std::to_string(modes[i]);
    return text + "]";
  }

  void check_samples_fit(std::uint64_t shots, std::uint64_t bytes_per_entry) const {
    // Each shot needs n_modes() * bytes_per_entry bytes.
    if (!fits_in_memory(shots, n_modes() * bytes_per_entry)) {
      raise(PyExc_MemoryError, std::to_string(shots) + " shots of " + std::to_string(n_modes()) + " modes need " +
                                   bytes_text(static_cast<double>(shots) * static_cast<double>(n_modes() * bytes_per_entry)) +
                                   " for the samples, more than this machine has");
    }
  }

  std::vector<std::size_t> distinct_modes(const char* name, const std::vector<std::uint64_t>& modes) const {
    std::vector<std::size_t> checked;
    for (const std::uint64_t m : modes) {
      const std::size_t mode = checked_mode(name, m);
      // A linear search, so cost grows with the square of the list length; the first repeated mode
      // is the one named in the error.
      if (std::find(checked.begin(), checked.end(), mode) != checked.end()) {
        raise(PyExc_ValueError, std::string("argument '") + name + "': mode " + std::to_string(m) + " appears twice");
      }
      checked.push_back(mode);
    }
    return checked;
  }

  void writable() const {
    // A nonzero count means a Reading guard is alive in a call that has released the lock.
    if (readers_ != 0) raise(PyExc_RuntimeError, "GaussianState is in use by a call in another thread");
  }

  std::size_t checked_mode(const char* name, std::uint64_t mode) const {
    if (mode >= n_modes()) {
      raise(PyExc_ValueError, std::string("argument '") + name + "': mode " + std::to_string(mode) +
                                  " is out of range for " + std::to_string(n_modes()) + " modes");
    }
    return static_cast<std::size_t>(mode);
  }

  std::pair<std::size_t, std::size_t> two_modes(std::uint64_t a, std::uint64_t b) const {
    // mode_a is checked first, so when both are out of range, mode_a is the one reported.
    const std::size_t ma = checked_mode("mode_a", a), mb = checked_mode("mode_b", b);
    if (ma == mb) raise(PyExc_ValueError, "argument 'mode_b': " + std::to_string(b) + " is also mode_a; a two-mode gate needs two modes");
    return {ma, mb};
  }

  PhaseSpaceState state_;
  // Changed only by Reading, with the lock held; read by writable().
  int readers_ = 0;
};

}  // namespace

// means and cov are exposed as methods, not properties. from_moments is static, and
// interferometer's `modes` may be None.
void bind_gaussian_state(nb::module_& m) {
  nb::class_<EngineGaussianState>(m, "GaussianState")
      .def(nb::init<std::uint64_t>(), nb::arg("n_modes"))
      .def_static("from_moments", &EngineGaussianState::from_moments, nb::arg("means"), nb::arg("cov"))
      .def_prop_ro("n_modes", &EngineGaussianState::n_modes)
      .def("rotate", &EngineGaussianState::rotate, nb::arg("mode"), nb::arg("phi"))
      .def("squeeze", &EngineGaussianState::squeeze, nb::arg("mode"), nb::arg("r"), nb::arg("phi"))
      .def("displace", &EngineGaussianState::displace, nb::arg("mode"), nb::arg("alpha"))
      .def("beamsplitter", &EngineGaussianState::beamsplitter, nb::arg("mode_a"), nb::arg("mode_b"), nb::arg("theta"),
           nb::arg("phi"))
      .def("two_mode_squeeze", &EngineGaussianState::two_mode_squeeze, nb::arg("mode_a"), nb::arg("mode_b"), nb::arg("r"),
           nb::arg("phi"))
      .def("interferometer", &EngineGaussianState::interferometer, nb::arg("U"), nb::arg("modes").none())
      .def("loss", &EngineGaussianState::loss, nb::arg("mode"), nb::arg("transmissivity"), nb::arg("nbar"))
      .def("means", &EngineGaussianState::means)
      .def("cov", &EngineGaussianState::cov)
      .def("homodyne", &EngineGaussianState::homodyne, nb::arg("mode"), nb::arg("quadrature"))
      .def("heterodyne", &EngineGaussianState::heterodyne, nb::arg("mode"))
      .def("mean_photon", &EngineGaussianState::mean_photon, nb::arg("mode"))
      .def("photon_cov", &EngineGaussianState::photon_cov)
      .def("purity", &EngineGaussianState::purity)
      .def("fidelity", &EngineGaussianState::fidelity, nb::arg("other"))
      .def("fock_prob", &EngineGaussianState::fock_prob, nb::arg("pattern"))
      .def("reduced", &EngineGaussianState::reduced, nb::arg("modes"))
      .def("threshold_prob", &EngineGaussianState::threshold_prob, nb::arg("pattern"))
      .def("sample_photons", &EngineGaussianState::sample_photons, nb::arg("shots"), nb::arg("cutoff"),
           nb::arg("seed").none(), nb::arg("threads").none())
      .def("sample_threshold", &EngineGaussianState::sample_threshold, nb::arg("shots"), nb::arg("seed").none(),
           nb::arg("threads").none())
      .def("measure_homodyne", &EngineGaussianState::measure_homodyne, nb::arg("mode"), nb::arg("quadrature"),
           nb::arg("seed").none(), nb::arg("select").none())
      .def("measure_photons", &EngineGaussianState::measure_photons, nb::arg("modes"), nb::arg("seed").none())
      .def("__repr__", &EngineGaussianState::repr_text);
}

}  // namespace telm::engine
