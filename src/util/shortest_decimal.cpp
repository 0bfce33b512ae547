/*
 * Takes a float or double apart into sign, shortest round-trip digits and a decimal exponent by
 * reading std::to_chars scientific output, then lays those parts out again. append_decimal chooses
 * positional or scientific layout from the exponent and hands the positional case to
 * append_positional.
 */
#include "util/shortest_decimal.hpp"

#include <charconv>
#include <string>

namespace sorrelvex::util {

template <std::floating_point T>
ShortestDecimal shortest_decimal(T value) noexcept {
  // Shortest round-trip digits in scientific form, e.g. "-1.5e-07": sign, digits
  // around one point, then the exponent.
  char text[32];
  // With no precision given, scientific to_chars yields the shortest digits that read back
  // exactly; 32 bytes hold any float or double in this form, such as "-1.7976931348623157e+308".
  const char* const end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  ShortestDecimal decimal;
  const char* p = text;
  if (*p == '-') {
    decimal.negative = true;
    ++p;
  }
  // Collects every digit up to 'e' and drops the point: "-1.5e-07" gives digits "15" and sets
  // negative.
  for (; *p != 'e'; ++p) {
    if (*p != '.') decimal.digit_buffer[decimal.count++] = *p;
  }
  // from_chars accepts a leading '-' but not '+', so "e+13" is read from "13" and "e-07" from
  // "-07".
  std::from_chars(p + (p[1] == '+' ? 2 : 1), end, decimal.exponent);
  return decimal;
}

template ShortestDecimal shortest_decimal(float) noexcept;
template ShortestDecimal shortest_decimal(double) noexcept;

void append_positional(std::string& out, const ShortestDecimal& decimal) {
  const std::string_view digits = decimal.digits();
  if (decimal.negative) out += '-';
  if (decimal.exponent < 0) {
    out += "0.";
    // Example: digits "15" with exponent -7 give "0.", six zeros, then "15", that is "0.00000015".
    out.append(static_cast<std::size_t>(-decimal.exponent - 1), '0');
    out += digits;
    return;
  }
  // whole counts the integer digits: digits "125" with exponent 1 give whole 2 and "12.5"; digits
  // "1" with exponent 3 give "1" padded to "1000".
  const auto whole = static_cast<std::size_t>(decimal.exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
  } else {
    out += digits.substr(0, whole);
    out += '.';
    out += digits.substr(whole);
  }
}

void append_decimal(std::string& out, const ShortestDecimal& decimal, FloatNotation notation) {
  // Example with range [-5, 15]: 100 has digits "1" and exponent 2, prints "100" and then gets
  // ".0"; 0.5 prints "0.5" and gets nothing added.
  if (decimal.exponent >= notation.min_positional && decimal.exponent <= notation.max_positional) {
    append_positional(out, decimal);
    // A whole number still shows its fractional part.
    if (decimal.exponent >= 0 && decimal.count <= static_cast<std::size_t>(decimal.exponent) + 1) out += ".0";
    return;
  }
  const std::string_view digits = decimal.digits();
  if (decimal.negative) out += '-';
  out += digits.front();
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  // to_string already writes the '-' of a negative exponent, so only the '+' is ever added here.
  if (notation.plus_exponent && decimal.exponent >= 0) out += '+';
  out += std::to_string(decimal.exponent);
}

}  // namespace sorrelvex::util
