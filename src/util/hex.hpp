// Digests as text: a 64-bit value as 16 lower-case hexadecimal digits, zero-padded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sorrelvex::util {

inline void append_hex64(std::string& out, std::uint64_t value) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xf];
}

}  // namespace sorrelvex::util
