#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "util/narrow.hpp"

namespace sorrelvex::util {
namespace {

struct Narrowing {
  double value;
  std::uint32_t bits;
};

class NarrowToF32 : public testing::TestWithParam<Narrowing> {};

TEST_P(NarrowToF32, RoundsToNearestTiesToEven) {
  EXPECT_EQ(std::bit_cast<std::uint32_t>(narrow_to_f32(GetParam().value)), GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(
    Values, NarrowToF32,
    testing::Values(Narrowing{0.1, 0x3DCCCCCD}, Narrowing{-0.0, 0x80000000},
                    Narrowing{1.0 + 0x1p-24, 0x3F800000},        // tie: to the even 1
                    Narrowing{1.0 + 3 * 0x1p-24, 0x3F800002},    // tie: to the even neighbour above
                    Narrowing{3.4028235e38, 0x7F7FFFFF},         // above the largest float, below the midpoint
                    Narrowing{0x1.ffffffp127, 0x7F800000},        // the midpoint: to even, infinity
                    Narrowing{-1e39, 0xFF800000}, Narrowing{1e300, 0x7F800000},
                    Narrowing{1e-50, 0x00000000}, Narrowing{0x1p-149, 0x00000001},
                    Narrowing{std::numeric_limits<double>::infinity(), 0x7F800000}));

TEST(NarrowToF32, KeepsNaN) {
  EXPECT_TRUE(std::isnan(narrow_to_f32(std::numeric_limits<double>::quiet_NaN())));
}

}  // namespace
}  // namespace sorrelvex::util
