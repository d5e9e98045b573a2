#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

namespace telm {

// Random numbers for one shot of a sampler: a SplitMix64 sequence started from a hash of (seed,
// shot). Every shot owns its stream, so a shot draws the same numbers whichever thread runs it and
// however many threads share the shots: samples depend on the seed alone.
class ShotStream {
 public:
  ShotStream(std::uint64_t seed, std::uint64_t shot) noexcept
      : state_(mix(mix(seed ^ 0x6a09e667f3bcc909ULL) + shot * 0x9e3779b97f4a7c15ULL)) {}

  [[nodiscard]] std::uint64_t next_u64() noexcept {
    state_ += 0x9e3779b97f4a7c15ULL;
    return mix(state_);
  }
  // Uniform in [0, 1) from the top 53 bits.
  [[nodiscard]] double uniform() noexcept { return static_cast<double>(next_u64() >> 11) * 0x1p-53; }
  // A standard normal draw (Box-Muller; 1 - u keeps the logarithm finite).
  [[nodiscard]] double normal() noexcept {
    const double radius = std::sqrt(-2.0 * std::log(1.0 - uniform()));
    return radius * std::cos(2.0 * std::numbers::pi * uniform());
  }

 private:
  static std::uint64_t mix(std::uint64_t z) noexcept {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  std::uint64_t state_;
};

}  // namespace telm
