// The byte-exact compact JSON form of the records. Every writer appends to a buffer
// that the caller owns and never writes whitespace. Objects list their members in
// the record's declaration order, every member always present (absent optionals as
// null); strings escape only what JSON requires (see write_json_string); 64-bit
// floats use the shortest digits that read back to the same value (see
// write_json_number). Writing into memory cannot fail short of running out of it.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "types/enums.hpp"
#include "types/ids.hpp"
#include "types/payload.hpp"
#include "types/rollout.hpp"

namespace sorrelvex::types {

// A quoted string. The quotation mark, the backslash and U+0008/09/0A/0C/0D are
// written as \" \\ \b \t \n \f \r; other bytes below 0x20 as \u00xx (lower-case
// hex); everything else, "/" , U+007F and non-ASCII UTF-8 included, unchanged.
void write_json_string(std::string& out, std::string_view text);

// Decimal digits, "-" in front of negative values.
template <std::integral T>
  requires(!std::same_as<T, bool>)
void write_json_integer(std::string& out, T value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// A 64-bit float: null when not finite; otherwise the shortest round-trip digits,
// in plain notation with a fractional part when the decimal exponent e of the first
// digit is in -5..15 ("1.0", "0.00001", "1000000000000000.0"), else as
// "1e+16" / "1.5e-7"; zero as "0.0" and negative zero as "-0.0".
void write_json_number(std::string& out, double value);

// The same rule for a float or double with its own shortest digits and the plain
// range [min_plain, max_plain] of the decimal exponent (write_json_number uses -5..15).
template <std::floating_point T>
void write_json_float(std::string& out, T value, int min_plain, int max_plain);

// An identifier as its 36-character lower-case hyphenated text, quoted.
template <typename Tag>
void write_json_id(std::string& out, const Id<Tag>& id) {
  out += '"';
  const std::size_t at = out.size();
  out.resize(at + kUuidTextLength);
  id.uuid().format_to(out.data() + at);
  out += '"';
}

// `value` written by `write`, or null when absent.
template <typename T, typename Write>
void write_json_optional(std::string& out, const std::optional<T>& value, Write write) {
  if (value) {
    write(out, *value);
  } else {
    out += "null";
  }
}

// An optional text as a string, or null.
inline void write_json_optional(std::string& out, const std::optional<std::string>& text) {
  write_json_optional(out, text, write_json_string);
}

// An array of the byte values 0..255.
void write_json_bytes(std::string& out, std::span<const std::uint8_t> bytes);

// An object member's key: "," unless the member is the first of its object (the
// buffer ends with "{"), then the quoted key and ":". The caller writes the value.
void write_json_key(std::string& out, std::string_view key);

// The 26-member rollout object, its clock's three fields in the clock's place.
void write_json(std::string& out, const Rollout& rollout);

// {"kind":"real"} or {"kind":"synthetic","generator":...}.
void write_json(std::string& out, const Provenance& provenance);

// The failure class's text as a string.
void write_json(std::string& out, FailureClass failure_class);

}  // namespace sorrelvex::types
