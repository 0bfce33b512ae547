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

}  // namespace sorrelvex::util
