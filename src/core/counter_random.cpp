/*
 * Implements the counter-based generator and its streams. philox4x32 applies ten rounds of a
 * multiply-and-mix step to the counter, advancing the key between rounds. CounterStream puts its
 * stream index in the counter's low words, a draw number in its high words and its seed in the
 * key, then turns the first 64 output bits into a double. next_unit only advances draw_ and calls
 * unit_at, so both give the same value for the same draw number.
 */
#include "core/counter_random.hpp"

namespace telm {
namespace {

constexpr std::uint32_t kMultiplier0 = 0xD2511F53u;
constexpr std::uint32_t kMultiplier1 = 0xCD9E8D57u;
// The key's increments per round: the golden ratio and sqrt(3) - 1 in 32-bit fixed point.
constexpr std::uint32_t kWeyl0 = 0x9E3779B9u;
constexpr std::uint32_t kWeyl1 = 0xBB67AE85u;

}  // namespace

std::array<std::uint32_t, 4> philox4x32(std::array<std::uint32_t, 4> c, std::array<std::uint32_t, 2> key) noexcept {
  for (int round = 0; round < 10; ++round) {
    // The key is bumped before every round but the first, so the ten rounds see ten different key
    // values.
    if (round > 0) {
      key[0] += kWeyl0;
      key[1] += kWeyl1;
    }
    const std::uint64_t product0 = std::uint64_t{kMultiplier0} * c[0];
    const std::uint64_t product1 = std::uint64_t{kMultiplier1} * c[2];
    const auto hi0 = static_cast<std::uint32_t>(product0 >> 32), lo0 = static_cast<std::uint32_t>(product0);
    const auto hi1 = static_cast<std::uint32_t>(product1 >> 32), lo1 = static_cast<std::uint32_t>(product1);
    // Words 0 and 2 are multiplied; their high halves are mixed with the other two words and the
    // key, and their low halves move to the odd positions.
    c = {hi1 ^ c[1] ^ key[0], lo1, hi0 ^ c[3] ^ key[1], lo0};
  }
  return c;
}

double CounterStream::unit_at(std::uint64_t draw) const noexcept {
  const std::array<std::uint32_t, 4> out = philox4x32(
      {static_cast<std::uint32_t>(stream_), static_cast<std::uint32_t>(stream_ >> 32),
       static_cast<std::uint32_t>(draw), static_cast<std::uint32_t>(draw >> 32)},
      {static_cast<std::uint32_t>(seed_), static_cast<std::uint32_t>(seed_ >> 32)});
  const std::uint64_t bits = (std::uint64_t{out[1]} << 32) | out[0];
  // Shifting out the low 11 bits leaves at most 2^53 - 1, so the result is below 1: all-ones bits
  // give 1 - 2^-53.
  return static_cast<double>(bits >> 11) * 0x1p-53;
}

double CounterStream::next_unit() noexcept { return unit_at(draw_++); }

}  // namespace telm
