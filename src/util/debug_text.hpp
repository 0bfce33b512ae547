// The pieces of the standard structure form used for diagnostic text, as in
// `Point { x: 1.0, tags: {"a": [0.5, NaN]} }`: numbers, quoted texts and
// enumeration values by name.
#pragma once

#include <string>
#include <string_view>

namespace sorrelvex::util {

// Shortest round-trip digits: positional from 1e-4 up to below 1e16, a whole number
// with ".0" (1.0, -0.0, 0.0001, 1000000000000000.0); otherwise the first digit, the
// remaining digits after a point if any, "e" and the signed exponent (1e-5, 1.5e16,
// -2.5e-300). NaN, inf and -inf by those names.
void append_debug_float(std::string& out, double value);

// `text` in double quotes: the quote and the backslash preceded by a backslash, tab,
// line feed, carriage return and NUL as \t \n \r \0, other control characters (C0,
// DEL and C1) as \u{hex}; every other character unchanged, an ill-formed UTF-8
// sequence as U+FFFD.
void append_debug_string(std::string& out, std::string_view text);

// An enumeration value by its name, from its lower snake case text:
// "synthetic_absence" -> SyntheticAbsence.
void append_debug_name(std::string& out, std::string_view snake_text);

}  // namespace sorrelvex::util
