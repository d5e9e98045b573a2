#pragma once

#include <cstdint>

#include "core/interrupt.hpp"
#include "cv/fock_probability.hpp"
#include "cv/phase_space_state.hpp"

namespace telm {

// How a sampling call ended. kTooManyPhotons: shot `shot` reached a pattern the exact computation
// refuses (`photons` photons, a hafnian beyond max_fock_reduced_size rows; or `photons` clicks, beyond
// max_threshold_clicks); the other shots are drawn but the call as a whole is refused by the caller.
struct SamplingOutcome {
  enum Kind { kDone, kStopped, kTooManyPhotons };
  Kind kind = kDone;
  std::uint64_t shot = 0;
  std::uint64_t photons = 0;
};

// Photon-number-resolving detectors on every mode, `shots` exact samples into `out` (shots x n,
// row-major). Each shot follows the chain rule over the modes: the count of mode k is drawn from its
// distribution conditioned on the counts of modes 0 .. k-1, i.e. from the Fock probabilities of the
// reduced state of modes 0 .. k (a hafnian, or a loop hafnian for displaced states; fock_probability),
// walking the counts 0, 1, ..., cutoff - 1 until their cumulative probability passes a uniform draw.
// The statistics of the n reduced states are computed once per call (O(n^4), on `threads` threads).
//
// Remainder: when the counts below `cutoff` leave the draw unmatched (the mode would hold cutoff or
// more photons), the shot's whole row is -1: such shots are reported, never folded into a count, so
// the frequencies of the other patterns stay exact. Their share is 1 - (sum of the probabilities of
// all patterns below the cutoff).
//
// Shot s draws from ShotStream(seed, s): the samples depend on the seed only, not on `threads`. Shots
// run one per task on the thread pool; `cancel` (may be null) is asked between modes and inside
// the hafnians, and a stop leaves `out` partly written. `max_reduced_size` (at most
// max_fock_reduced_size) bounds the hafnians computed.
[[nodiscard]] SamplingOutcome sample_photon_numbers(const PhaseSpaceState& state, std::uint64_t shots,
                                                    std::uint64_t cutoff, std::uint64_t seed, unsigned threads,
                                                    std::int64_t* out, Cancellation* cancel,
                                                    std::size_t max_reduced_size = max_fock_reduced_size);

// Threshold (click) detectors on every mode: out[s * n + k] = 1 when mode k holds at least one photon.
// The same chain rule, with the probability that mode k stays dark given the clicks so far
// (click_pattern_probability: 2^c vacuum probabilities for c clicks among the earlier modes). Exact,
// without cutoff. Seeds, threads and stops as above.
[[nodiscard]] SamplingOutcome sample_clicks(const PhaseSpaceState& state, std::uint64_t shots, std::uint64_t seed,
                                            unsigned threads, std::uint8_t* out, Cancellation* cancel);

}  // namespace telm
