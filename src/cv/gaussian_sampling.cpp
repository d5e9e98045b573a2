/*
 * Draws exact detector samples mode by mode with the chain rule, spreading the shots over
 * parallel_for. Each shot owns a ShotStream keyed by the seed and the shot index, and writes only
 * its own row of `out`. Refused shots report to a shared FirstRefusal, which keeps the lowest shot
 * index under a mutex. The photon-number sampler first builds the PhotonStatistics of every prefix
 * of modes, which all shots then read without changing. The click sampler evaluates
 * click_pattern_probability on the full state at every step.
 */
#include "cv/gaussian_sampling.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "core/thread_pool.hpp"
#include "cv/fock_probability.hpp"
#include "cv/reduced_state.hpp"
#include "cv/shot_stream.hpp"
#include "cv/torontonian.hpp"

namespace telm {
namespace {

enum class ShotEnd { kDrawn, kStopped, kTooManyPhotons };

std::function<bool()> stop_check(Cancellation* cancel) {
  // An empty function stands for "never stop", which is why callers test `stop &&` before calling
  // it.
  if (cancel == nullptr) return {};
  return [cancel] { return cancel->check(); };
}

// The refused shot with the smallest index, whichever thread meets it first: the report depends on
// the seed only.
class FirstRefusal {
 public:
  void note(std::uint64_t shot, std::uint64_t photons) {
    const std::lock_guard lock(mutex_);
    // Keeping the lowest index makes the report independent of which thread arrives first.
    if (shot < shot_) {
      shot_ = shot;
      photons_ = photons;
    }
  }
  [[nodiscard]] SamplingOutcome outcome(Cancellation* cancel) const {
    // A requested stop overrides any refusal.
    if (cancel != nullptr && cancel->requested()) return {SamplingOutcome::kStopped, 0, 0};
    if (shot_ == kNone) return {};
    return {SamplingOutcome::kTooManyPhotons, shot_, photons_};
  }

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::mutex mutex_;
  std::uint64_t shot_ = kNone, photons_ = 0;
};

// The photon statistics of the reduced states of modes 0 .. k for every k: what the chain rule
// reads at step k. Nothing when stopped.
std::optional<std::vector<PhotonStatistics>> prefix_statistics(const PhaseSpaceState& state, unsigned threads,
                                                               Cancellation* cancel) {
  const std::size_t n = state.n_modes();
  std::vector<PhotonStatistics> prefixes(n);
  std::vector<std::size_t> modes(n);
  for (std::size_t k = 0; k < n; ++k) modes[k] = k;
  const std::function<bool()> stop = stop_check(cancel);
  // The largest prefixes cost the most: hand them out first.
  parallel_for(n, threads, [&](std::uint64_t task) {
    // Task 0 takes k = n - 1, the full state.
    const std::size_t k = n - 1 - static_cast<std::size_t>(task);
    const PhaseSpaceState prefix = reduced_state(state, std::span<const std::size_t>(modes).first(k + 1));
    std::optional<PhotonStatistics> stats = photon_statistics(prefix, stop);
    // An interrupted computation leaves its entry default-constructed.
    if (stats) prefixes[k] = std::move(*stats);
  }, cancel);
  if (cancel != nullptr && cancel->requested()) return std::nullopt;
  return prefixes;
}

// One shot of the photon-number sampler into `row` (n entries).
ShotEnd draw_photon_numbers(const std::vector<PhotonStatistics>& prefixes, std::uint64_t cutoff,
                            std::size_t max_reduced_size, ShotStream stream, std::int64_t* row, std::uint64_t& photons,
                            const std::function<bool()>& stop) {
  const std::size_t n = prefixes.size();
  std::vector<std::uint64_t> pattern;
  pattern.reserve(n);
  double prefix_probability = 1.0;
  photons = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (stop && stop()) return ShotEnd::kStopped;
    // The joint probabilities P(s_0..s_k) summed over s_k give P(s_0..s_{k-1}). Scaling the
    // uniform draw by that prefix therefore samples the conditional distribution without any
    // division. For example, with prefix 0.2 and uniform 0.5 the target is 0.1; joints of 0.06,
    // 0.03 and 0.02 accumulate to 0.06, 0.09 and 0.11, so the count drawn is 2.
    const double target = stream.uniform() * prefix_probability;
    double cumulative = 0.0;
    pattern.push_back(0);
    bool drawn = false;
    for (std::uint64_t count = 0; count < cutoff; ++count) {
      pattern.back() = count;
      // The plan is checked before fock_probability, so an oversized hafnian is refused without
      // any work.
      const FockPlan plan = plan_fock_probability(prefixes[k], pattern);
      if (plan.reduced_size > max_reduced_size) {
        photons = plan.photons;
        return ShotEnd::kTooManyPhotons;
      }
      const std::optional<double> p = fock_probability(prefixes[k], pattern, stop);
      if (!p) return ShotEnd::kStopped;
      cumulative += *p;
      if (target < cumulative) {
        // From here on this is the joint probability of the whole pattern drawn so far.
        prefix_probability = *p;
        drawn = true;
        break;
      }
    }
    if (!drawn) {
      // The whole row is overwritten, including modes already drawn.
      std::fill(row, row + n, std::int64_t{-1});
      return ShotEnd::kDrawn;
    }
    photons += pattern.back();
    row[k] = static_cast<std::int64_t>(pattern.back());
  }
  return ShotEnd::kDrawn;
}

// One shot of the threshold sampler into `row` (n entries).
ShotEnd draw_clicks(const PhaseSpaceState& state, ShotStream stream, std::uint8_t* row, std::uint64_t& clicks_seen,
                    const std::function<bool()>& stop) {
  const std::size_t n = state.n_modes();
  std::vector<std::size_t> dark, clicks;
  double prefix_probability = 1.0;
  for (std::size_t k = 0; k < n; ++k) {
    if (stop && stop()) return ShotEnd::kStopped;
    // `clicks` counts only the earlier modes, so the refusal comes at the step after the limit is
    // exceeded.
    if (clicks.size() > max_threshold_clicks) {
      clicks_seen = clicks.size();
      return ShotEnd::kTooManyPhotons;
    }
    dark.push_back(k);
    const std::optional<double> dark_here = click_pattern_probability(state, dark, clicks, stop);
    if (!dark_here) return ShotEnd::kStopped;
    // The ratio is the probability that mode k stays dark given the earlier outcomes. Clamping
    // absorbs rounding, and a zero prefix makes mode k dark.
    const double p_dark = prefix_probability > 0.0 ? std::clamp(*dark_here / prefix_probability, 0.0, 1.0) : 1.0;
    if (stream.uniform() < p_dark) {
      prefix_probability = *dark_here;
      row[k] = 0;
    } else {
      dark.pop_back();
      clicks.push_back(k);
      // Dark and click partition the outcomes of mode k, so the remainder is the joint probability
      // with mode k clicking.
      prefix_probability -= *dark_here;
      row[k] = 1;
    }
  }
  return ShotEnd::kDrawn;
}

}  // namespace

SamplingOutcome sample_photon_numbers(const PhaseSpaceState& state, std::uint64_t shots, std::uint64_t cutoff,
                                      std::uint64_t seed, unsigned threads, std::int64_t* out, Cancellation* cancel,
                                      std::size_t max_reduced_size) {
  // With no shots, the call returns kDone before the O(n^4) statistics are computed.
  if (shots == 0) return {};
  const std::optional<std::vector<PhotonStatistics>> prefixes = prefix_statistics(state, threads, cancel);
  if (!prefixes) return {SamplingOutcome::kStopped, 0, 0};
  const std::size_t n = state.n_modes();
  const std::function<bool()> stop = stop_check(cancel);
  FirstRefusal refusal;
  parallel_for(shots, threads, [&](std::uint64_t shot) {
    std::uint64_t photons = 0;
    // The cap is the smaller of the caller's bound and max_fock_reduced_size.
    const ShotEnd end = draw_photon_numbers(*prefixes, cutoff, std::min(max_reduced_size, max_fock_reduced_size), ShotStream(seed, shot), out + shot * n, photons, stop);
    if (end == ShotEnd::kTooManyPhotons) refusal.note(shot, photons);
  }, cancel);
  return refusal.outcome(cancel);
}

SamplingOutcome sample_clicks(const PhaseSpaceState& state, std::uint64_t shots, std::uint64_t seed, unsigned threads,
                              std::uint8_t* out, Cancellation* cancel) {
  const std::size_t n = state.n_modes();
  const std::function<bool()> stop = stop_check(cancel);
  FirstRefusal refusal;
  parallel_for(shots, threads, [&](std::uint64_t shot) {
    std::uint64_t clicks = 0;
    const ShotEnd end = draw_clicks(state, ShotStream(seed, shot), out + shot * n, clicks, stop);
    if (end == ShotEnd::kTooManyPhotons) refusal.note(shot, clicks);
  }, cancel);
  return refusal.outcome(cancel);
}

}  // namespace telm
