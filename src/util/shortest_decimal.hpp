// The shortest decimal digits that read back as the same float or double, taken
// apart into sign, digits and decimal exponent, so that each text form lays them out
// in its own notation.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace sorrelvex::util {

// A finite value as ±d.ddd × 10^exponent; zero is the single digit "0" (negative
// zero keeps its sign).
struct ShortestDecimal {
  bool negative = false;
  std::array<char, 20> digit_buffer{};
  std::size_t count = 0;
  int exponent = 0;  // the power of ten of the first digit

  [[nodiscard]] std::string_view digits() const noexcept { return {digit_buffer.data(), count}; }
};

// The shortest round-trip digits of `value`, which must be finite.
template <std::floating_point T>
[[nodiscard]] ShortestDecimal shortest_decimal(T value) noexcept;

// Appends `decimal` in positional notation without exponent: "-" for a negative
// value, then "0.000ddd" when the exponent is negative, else the integer digits
// (padded with zeros to the exponent) and, when digits remain, "." and the rest.
// Never a trailing ".0": 1 -> "1", 1e3 -> "1000", 0.125 -> "0.125".
void append_positional(std::string& out, const ShortestDecimal& decimal);

// Where a float text form switches notation: positional for decimal exponents in
// [min_positional, max_positional], a whole number with ".0" (1.0, 100.0, -0.0);
// otherwise scientific, the first digit, the remaining digits after a point if any,
// "e" and the exponent, preceded by "+" when it is not negative and `plus_exponent`
// is set (1e-7, 1.5e+13 or 1.5e13).
struct FloatNotation {
  int min_positional = 0;
  int max_positional = 0;
  bool plus_exponent = false;
};

// Appends `decimal` in `notation`.
void append_decimal(std::string& out, const ShortestDecimal& decimal, FloatNotation notation);

}  // namespace sorrelvex::util
