/*
 * Tests the text form of float confidences. confidence_text writes the shortest positional decimal
 * that reads back to the same float, and read_confidence_text parses a strict grammar into the
 * nearest float or nothing. Fixed tables pin exact texts and bit patterns, and a seeded random
 * sweep checks the round trip over finite floats.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "util/confidence_text.hpp"

namespace sorrelvex::util {
namespace {

struct Written {
  float value;
  std::string text;
};

class ConfidenceTextWriting : public testing::TestWithParam<Written> {};

TEST_P(ConfidenceTextWriting, GivesTheShortestPositionalText) {
  EXPECT_EQ(confidence_text(GetParam().value), GetParam().text);
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// Signs are kept for -0 and -inf, but both NaN signs print as NaN. 0.123456789F needs eight digits
// to read back, and even the largest and smallest values are written in full digits, never with an
// exponent.
INSTANTIATE_TEST_SUITE_P(
    Values, ConfidenceTextWriting,
    testing::Values(Written{0.5F, "0.5"}, Written{1.0F, "1"}, Written{0.95F, "0.95"}, Written{0.1F, "0.1"},
                    Written{0.123456789F, "0.12345679"}, Written{1e-7F, "0.0000001"},
                    Written{1e20F, "100000000000000000000"}, Written{-0.0F, "-0"}, Written{0.0F, "0"},
                    Written{-2.5F, "-2.5"}, Written{123.25F, "123.25"}, Written{1200.0F, "1200"},
                    Written{std::numeric_limits<float>::quiet_NaN(), "NaN"},
                    Written{-std::numeric_limits<float>::quiet_NaN(), "NaN"}, Written{kInf, "inf"},
                    Written{-kInf, "-inf"},
                    Written{std::numeric_limits<float>::max(), "340282350000000000000000000000000000000"},
                    Written{std::numeric_limits<float>::denorm_min(),
                            "0.000000000000000000000000000000000000000000001"}));

TEST(ConfidenceText, EveryFiniteValueReadsBackExactly) {
  std::mt19937 random(7);
  for (int i = 0; i < 200000; ++i) {
    // Random 32-bit patterns reach subnormals and extreme exponents. Non-finite patterns are
    // skipped because their texts are pinned in the table above.
    const auto value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (!std::isfinite(value)) continue;
    const std::string text = confidence_text(value);
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    const std::optional<float> back = read_confidence_text(text);
    ASSERT_TRUE(back.has_value()) << text;
    // Bits are compared rather than values, so -0 must come back as -0 and not as 0.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(value)) << text;
  }
}

struct Read {
  const char* text;
  std::optional<std::uint32_t> bits;  // none: the text does not read
};

class ConfidenceTextReading : public testing::TestWithParam<Read> {};

TEST_P(ConfidenceTextReading, ReadsTheNearestFloatOrNothing) {
  const std::optional<float> value = read_confidence_text(GetParam().text);
  // Reading must succeed exactly when a bit pattern is expected. The bits are then compared, so
  // signed zeros and the sign of NaN both count.
  ASSERT_EQ(value.has_value(), GetParam().bits.has_value());
  if (value) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*value), *GetParam().bits);
  }
}

// Accepted: an optional sign, a missing integer or fraction part, either exponent letter with a
// sign, and any case of inf, infinity and nan, with -nan keeping a sign that writing drops. Huge
// magnitudes and exponents with many digits still read, as infinity or signed zero. Rejected:
// surrounding spaces, empty text, a bare sign or dot, exponents without digits, doubled signs, NaN
// payloads, partial words, hex floats and digit separators.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConfidenceTextReading,
    testing::Values(Read{"0.1", 0x3DCCCCCD}, Read{"+0.1", 0x3DCCCCCD}, Read{"1.", 0x3F800000},
                    Read{".5", 0x3F000000}, Read{"5E-1", 0x3F000000}, Read{"0.05e+1", 0x3F000000},
                    Read{"-0", 0x80000000}, Read{"inf", 0x7F800000}, Read{"-Infinity", 0xFF800000},
                    Read{"NaN", 0x7FC00000}, Read{"-nan", 0xFFC00000}, Read{"+NAN", 0x7FC00000},
                    // Beyond the range: infinity; below half the smallest subnormal: zero.
                    Read{"1e50", 0x7F800000}, Read{"-3.40282357e38", 0xFF800000},
                    Read{"123456789e999999999999999", 0x7F800000}, Read{"1e-50", 0x00000000},
                    Read{"-0.00000e-3000", 0x80000000}, Read{"-1e-50", 0x80000000},
                    Read{"0.000123e-999999999999999999", 0x00000000}, Read{"1e-45", 0x00000001},
                    Read{"", std::nullopt}, Read{" 0.1", std::nullopt}, Read{"0.1 ", std::nullopt},
                    Read{"abc", std::nullopt}, Read{".", std::nullopt}, Read{"1e", std::nullopt},
                    Read{"e5", std::nullopt}, Read{"+-1", std::nullopt}, Read{"--1", std::nullopt},
                    Read{"+", std::nullopt}, Read{"nan(1)", std::nullopt}, Read{"infin", std::nullopt},
                    Read{"0x1p3", std::nullopt}, Read{"1_0", std::nullopt}));

}  // namespace
}  // namespace sorrelvex::util
