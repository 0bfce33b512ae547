#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "join/coverage.hpp"

namespace sorrelvex::join {
namespace {

constexpr util::i128 kMax = static_cast<util::i128>(~util::u128{0} >> 1);
constexpr util::i128 kMin = -kMax - 1;

struct ToleranceCase {
  std::uint64_t period_ns;
  double k;
  util::i128 expected;
};

class Tolerance : public ::testing::TestWithParam<ToleranceCase> {};

TEST_P(Tolerance, TruncatesSaturatesAndZeroesNaN) {
  EXPECT_TRUE(heartbeat_tolerance(GetParam().period_ns, GetParam().k) == GetParam().expected);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Products, Tolerance,
    ::testing::Values(ToleranceCase{50'000'000, 2.0, 100'000'000}, ToleranceCase{10, 0.35, 3},
                      ToleranceCase{10, -0.35, -3}, ToleranceCase{0, 5.0, 0}, ToleranceCase{7, 0.0, 0},
                      ToleranceCase{1, std::nan(""), 0}, ToleranceCase{0, kInf, 0},
                      ToleranceCase{1, kInf, kMax}, ToleranceCase{1, -kInf, kMin},
                      ToleranceCase{1, 0x1p127, kMax}, ToleranceCase{1, -0x1p127, kMin},
                      ToleranceCase{1, -0x1p128, kMin},
                      // 2^64 - 1 rounds to 2^64 as a double.
                      ToleranceCase{~0ULL, 1.0, util::i128{1} << 64}));

struct CoverageCase {
  std::vector<std::uint64_t> samples;  // seconds after a start of 100 s
  util::i128 tolerance_ns;
  double expected;
};

class Coverage : public ::testing::TestWithParam<CoverageCase> {};

constexpr std::uint64_t kSecond = 1'000'000'000;

TEST_P(Coverage, CountsGapsUpToTheTolerance) {
  std::vector<std::uint64_t> samples;
  for (const std::uint64_t s : GetParam().samples) samples.push_back(s);
  EXPECT_EQ(heartbeat_coverage(100 * kSecond, 10 * kSecond, samples, GetParam().tolerance_ns),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, Coverage,
    ::testing::Values(
        // Window 10 s, tolerance 4 s: gaps 3, 4, 3 s cover; gaps 3, 5, 2 s leave half.
        CoverageCase{{103 * kSecond, 107 * kSecond}, 4 * kSecond, 1.0},
        CoverageCase{{103 * kSecond, 108 * kSecond}, 4 * kSecond, 0.5},
        // A gap of exactly the tolerance counts, one nanosecond more does not.
        CoverageCase{{105 * kSecond}, 5 * kSecond, 1.0},
        CoverageCase{{105 * kSecond + 1}, 5 * kSecond, double(5 * kSecond - 1) / double(10 * kSecond)},
        // Samples outside the window collapse onto its edges; repeats change nothing.
        CoverageCase{{1, 99 * kSecond, 111 * kSecond, ~0ULL}, 10 * kSecond, 1.0},
        CoverageCase{{1, 99 * kSecond, 111 * kSecond}, 10 * kSecond - 1, 0.0},
        CoverageCase{{100 * kSecond, 104 * kSecond, 104 * kSecond, 110 * kSecond}, 6 * kSecond, 1.0}));

TEST(Coverage, WindowReachingPastTheClockRange) {
  const std::uint64_t start = ~0ULL - 5;
  const std::vector<std::uint64_t> samples = {~0ULL - 1};  // gaps 4 and 6
  EXPECT_EQ(heartbeat_coverage(start, 10, samples, 6), 1.0);
  EXPECT_EQ(heartbeat_coverage(start, 10, samples, 5), 0.4);
}

}  // namespace
}  // namespace sorrelvex::join
