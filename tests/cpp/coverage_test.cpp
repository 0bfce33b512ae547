#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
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
  const HeartbeatTrack track(GetParam().samples, GetParam().tolerance_ns);
  EXPECT_EQ(track.coverage(100 * kSecond, 10 * kSecond), GetParam().expected);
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
  EXPECT_EQ(HeartbeatTrack(samples, 6).coverage(start, 10), 1.0);
  EXPECT_EQ(HeartbeatTrack(samples, 5).coverage(start, 10), 0.4);
  // Samples spanning the whole clock range, under a window longer than it.
  const HeartbeatTrack spanning({0, 1, ~0ULL - 1, ~0ULL}, kMax);
  EXPECT_EQ(spanning.coverage(0, (util::i128{1} << 64) + 5), 1.0);
}

// The coverage as the points are described: start, end and the clamped samples,
// sorted, repeats dropped, each neighbouring gap counted up to the tolerance.
double plain_coverage(std::uint64_t start, util::i128 window, std::vector<std::uint64_t> samples,
                      util::i128 tolerance) {
  const util::i128 end = static_cast<util::i128>(start) + window;
  std::vector<util::i128> points = {start, end};
  for (const std::uint64_t s : samples) points.push_back(std::clamp<util::i128>(s, start, end));
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  util::i128 covered = 0;
  for (std::size_t k = 1; k < points.size(); ++k) {
    if (points[k] - points[k - 1] <= tolerance) covered += points[k] - points[k - 1];
  }
  return std::clamp(static_cast<double>(covered) / static_cast<double>(window), 0.0, 1.0);
}

TEST(Coverage, OneTrackServesEveryWindowAsThePlainPointList) {
  std::mt19937_64 rng(7);
  const auto below = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng); };
  for (int round = 0; round < 300; ++round) {
    // Stamps near the top of the clock range in some rounds, so windows reach past it.
    const std::uint64_t base = below(3) == 0 ? ~0ULL - 200 : 1'000;
    std::vector<std::uint64_t> samples(below(40));
    for (std::uint64_t& s : samples) s = base + below(200);
    const util::i128 tolerance = static_cast<util::i128>(below(60)) - 5;
    const HeartbeatTrack track(samples, tolerance);
    for (int probe = 0; probe < 20; ++probe) {
      const std::uint64_t start = base + below(200);
      const util::i128 window = 1 + below(150);
      ASSERT_EQ(track.coverage(start, window), plain_coverage(start, window, samples, tolerance))
          << "round " << round << ", start " << start << ", window " << static_cast<std::int64_t>(window);
    }
  }
}

}  // namespace
}  // namespace sorrelvex::join
