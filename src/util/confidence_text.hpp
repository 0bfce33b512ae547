// The text form of a 32-bit confidence as it is stored in a rollout tag, and its
// reading back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorrelvex::util {

// The shortest decimal that reads back as the same 32-bit float, in positional
// notation without exponent and without a trailing ".0": 0.1f -> "0.1", 1 -> "1",
// 1e-7f -> "0.0000001", 1e20f -> "100000000000000000000", -0 -> "-0". Every NaN is
// "NaN"; infinities are "inf" and "-inf".
[[nodiscard]] std::string confidence_text(float value);

// Reads a decimal text as the nearest 32-bit float: an optional sign, digits with an
// optional fractional part (a digit on at least one side of the point) and an optional
// exponent (e or E, optional sign, digits), or "inf", "infinity" or "nan" in any letter
// case with an optional sign (a minus sign sets the sign bit, also of a NaN). Nothing
// else is accepted, surrounding blanks included. Magnitudes beyond the 32-bit range
// read as infinity, those below half the smallest subnormal as zero, sign kept.
[[nodiscard]] std::optional<float> read_confidence_text(std::string_view text);

}  // namespace sorrelvex::util
