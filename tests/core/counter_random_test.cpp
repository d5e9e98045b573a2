// The counter-based generator: the published known answers of Philox4x32-10, and draws that are
// functions of (seed, stream, draw) alone.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>

#include "core/counter_random.hpp"

namespace telm {
namespace {

// Each case runs one counter and key through the ten rounds and must match all four output words
// exactly; the cases cover the lowest inputs, the highest inputs and one mixed input.
TEST(CounterRandom, Philox4x32TenRoundsGivesTheKnownAnswers) {
  struct Case {
    std::array<std::uint32_t, 4> counter;
    std::array<std::uint32_t, 2> key;
    std::array<std::uint32_t, 4> expected;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, {0, 0}, {0x6627e8d5, 0xe169c58d, 0xbc57ac4c, 0x9b00dbd8}},
      {{0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff},
       {0xffffffff, 0xffffffff},
       {0x408f276d, 0x41c83b0e, 0xa20bc7c6, 0x6d5451fd}},
      {{0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344},
       {0xa4093822, 0x299f31d0},
       {0xd16cfe09, 0x94fdcceb, 0x5001e420, 0x24126ea1}},
  };
  for (const Case& c : cases) EXPECT_EQ(philox4x32(c.counter, c.key), c.expected);
}

// Two streams with the same seed and stream agree on every draw. Changing only the stream, or only
// the seed, must change each of the first 1000 draws, and every draw must lie in [0, 1).
TEST(CounterRandom, AStreamsDrawsDependOnlyOnSeedStreamAndDrawIndex) {
  CounterStream a(5, 3), b(5, 3), other_stream(5, 4), other_seed(6, 3);
  std::set<double> seen;
  for (int d = 0; d < 1000; ++d) {
    const double x = a.next_unit();
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
    EXPECT_EQ(x, b.next_unit());
    EXPECT_NE(x, other_stream.next_unit());
    EXPECT_NE(x, other_seed.next_unit());
    seen.insert(x);
  }
  // draws() counts the calls to next_unit, and 1000 distinct values show that no draw repeats
  // within the stream.
  EXPECT_EQ(a.draws(), 1000u);
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace telm
