#pragma once

#include <array>
#include <cstdint>

namespace telm {

// Philox4x32-10 (Salmon, Moraes, Dror and Shaw, SC 2011): a counter-based generator, the 128-bit
// output a bijection of the 128-bit counter under a 64-bit key. A draw is a pure function of
// (key, counter), so any draw of any stream is reached without generating the ones before it.
[[nodiscard]] std::array<std::uint32_t, 4> philox4x32(std::array<std::uint32_t, 4> counter,
                                                      std::array<std::uint32_t, 2> key) noexcept;

// Stream `stream` of the generator keyed by `seed`: draw d is philox4x32 of the counter
// (stream, d) under the key `seed`. Streams of one seed never share a counter, so stream i gives
// the same numbers whichever other streams run, in any order, on any thread.
class CounterStream {
 public:
  CounterStream(std::uint64_t seed, std::uint64_t stream) noexcept : seed_(seed), stream_(stream) {}

  // Uniform in [0, 1): the top 53 bits of the next draw's first 64 bits.
  [[nodiscard]] double next_unit() noexcept;
  // Draw `draw` of the stream, whichever draws were taken: what next_unit gives as draw `draw`.
  [[nodiscard]] double unit_at(std::uint64_t draw) const noexcept;
  // How many draws were taken.
  [[nodiscard]] std::uint64_t draws() const noexcept { return draw_; }

 private:
  std::uint64_t seed_;
  std::uint64_t stream_;
  std::uint64_t draw_ = 0;
};

}  // namespace telm
