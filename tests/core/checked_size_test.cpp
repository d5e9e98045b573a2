// Sizes multiply exactly or not at all: an overflow is reported, never wrapped into a small size
// that an allocation would then accept.
#include "core/checked_size.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace telm {
namespace {

TEST(CheckedProduct, OverflowIsReportedAndZeroWins) {
  constexpr std::uint64_t kMax = UINT64_MAX;
  const std::uint64_t two_59 = std::uint64_t{1} << 59;
  EXPECT_EQ(checked_product({}), std::optional<std::uint64_t>(1));
  EXPECT_EQ(checked_product({3, 5, 7}), std::optional<std::uint64_t>(105));
  EXPECT_EQ(checked_product({kMax, 1}), std::optional<std::uint64_t>(kMax));
  EXPECT_EQ(checked_product({std::uint64_t{1} << 32, std::uint64_t{1} << 31}),
            std::optional<std::uint64_t>(std::uint64_t{1} << 63));
  // 2**59 rows x 4 labels fits; x 8 bytes wraps to 0 in plain arithmetic.
  EXPECT_EQ(checked_product({two_59, 4}), std::optional<std::uint64_t>(two_59 * 4));
  EXPECT_EQ(checked_product({two_59, 4, 8}), std::nullopt);
  EXPECT_EQ(checked_product({std::uint64_t{1} << 32, std::uint64_t{1} << 32}), std::nullopt);
  EXPECT_EQ(checked_product({kMax, kMax, 0}), std::optional<std::uint64_t>(0));
  EXPECT_EQ(checked_product({0, kMax, kMax}), std::optional<std::uint64_t>(0));
}

}  // namespace
}  // namespace telm
