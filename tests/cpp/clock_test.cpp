/*
 * Exercises the capture clock helpers: boot ids derived from bytes or read from the OS, elapsed
 * and wall nanosecond conversions of Timespec values, and a SystemClock built on the OS boot id.
 * The two conversions are checked through parameterized tables, each row pairing its inputs with
 * the exact expected result.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>

#include "capture/boot_id.hpp"
#include "capture/clock.hpp"

namespace sorrelvex::capture {
namespace {

TEST(BootId, DerivationFromBytes) {
  const std::array<unsigned char, 12> zeros{};
  const std::string text = boot_uuid_from_bytes(zeros).to_string();
  // The first half depends only on the input: SipHash-1-3 of (12 as 8 bytes, 12 zeros).
  EXPECT_EQ(text.substr(0, 18), "87c03129-5726-d9e3");
  // The whole id is fixed for every build and machine (the salt never changes).
  EXPECT_EQ(text, "87c03129-5726-d9e3-5efc-0d59d543c00a");
  // Derivation is deterministic, and changing only the last of the 12 bytes must give a different
  // id.
  EXPECT_EQ(boot_uuid_from_bytes(zeros), boot_uuid_from_bytes(zeros));
  std::array<unsigned char, 12> other{};
  other[11] = 1;
  EXPECT_NE(boot_uuid_from_bytes(other), boot_uuid_from_bytes(zeros));
}

TEST(BootId, ProcessBootIdComesFromThisBoot) {
  // The process-wide boot id matches a fresh derivation from the OS and stays the same across
  // calls.
  EXPECT_EQ(os_boot_id(), boot_uuid_from_os());
  EXPECT_EQ(os_boot_id(), os_boot_id());
}

struct MonoCase {
  platform::Timespec origin;
  platform::Timespec now;
  std::uint64_t expected;
};

class MonoElapsed : public testing::TestWithParam<MonoCase> {};

TEST_P(MonoElapsed, NeverNegativeAndSaturates) {
  // Worked row: from {5, 900} to {7, 100} is 2 s minus 800 ns, 1'999'999'200 ns. An origin later
  // than now gives 0. Spans of 2^64 ns or more, up to the full signed second range, stop at the
  // uint64 maximum.
  EXPECT_EQ(mono_ns_between(GetParam().origin, GetParam().now), GetParam().expected);
}

constexpr std::int64_t kMaxSec = std::numeric_limits<std::int64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, MonoElapsed,
    testing::Values(MonoCase{{5, 0}, {5, 0}, 0}, MonoCase{{5, 900}, {7, 100}, 1'999'999'200},
                    MonoCase{{7, 0}, {5, 0}, 0}, MonoCase{{5, 10}, {5, 9}, 0},
                    // 2^64 - 1 ns is 18446744073 s and 709551615 ns.
                    MonoCase{{0, 0}, {18446744073, 709551615}, std::numeric_limits<std::uint64_t>::max()},
                    MonoCase{{0, 0}, {18446744073, 709551616}, std::numeric_limits<std::uint64_t>::max()},
                    MonoCase{{-kMaxSec, 0}, {kMaxSec, 0}, std::numeric_limits<std::uint64_t>::max()}));

struct WallCase {
  platform::Timespec wall;
  std::int64_t expected;
};

class WallNs : public testing::TestWithParam<WallCase> {};

// Times before the epoch and times past 2^63 - 1 ns both map to 0. So {-1, 999'999'999}, one
// nanosecond before the epoch, and {9223372036, 854775808}, one past the int64 maximum, give 0.
TEST_P(WallNs, ZeroOutsideTheRange) { EXPECT_EQ(wall_ns_of(GetParam().wall), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, WallNs,
    testing::Values(WallCase{{1'700'000'000, 5}, 1'700'000'000'000'000'005}, WallCase{{0, 0}, 0},
                    WallCase{{-1, 999'999'999}, 0}, WallCase{{-100, 0}, 0},
                    // 2^63 - 1 ns is 9223372036 s and 854775807 ns.
                    WallCase{{9223372036, 854775807}, std::numeric_limits<std::int64_t>::max()},
                    WallCase{{9223372036, 854775808}, 0}, WallCase{{kMaxSec, 0}, 0}));

TEST(SystemClock, ReadingsNeverDecrease) {
  SystemClock clock(os_boot_id());
  ClockReading last = clock.read();
  // A thousand back-to-back reads check that mono_ns never goes backwards; wall_ns is only
  // required to be positive once the loop ends.
  for (int i = 0; i < 1000; ++i) {
    const ClockReading next = clock.read();
    ASSERT_GE(next.mono_ns, last.mono_ns);
    last = next;
  }
  EXPECT_GT(last.wall_ns, 0);
  EXPECT_EQ(clock.boot_id(), os_boot_id());
}

}  // namespace
}  // namespace sorrelvex::capture
