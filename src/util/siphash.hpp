// SipHash-1-3 (one compression round per block, three finalization rounds) with
// 64-bit output, over one whole message.
#pragma once

#include <cstdint>
#include <span>

namespace sorrelvex::util {

[[nodiscard]] std::uint64_t siphash13(std::span<const unsigned char> message,
                                      std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;

}  // namespace sorrelvex::util
