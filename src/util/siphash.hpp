// SipHash-1-3 (one compression round per block, three finalization rounds) with
// 64-bit output: over one whole message, or over a message given in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sorrelvex::util {

[[nodiscard]] std::uint64_t siphash13(std::span<const unsigned char> message,
                                      std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;

// The same digest over the concatenation of the pieces passed to `update`.
class SipHash13 {
 public:
  explicit SipHash13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;
  SipHash13& update(std::span<const unsigned char> piece) noexcept;
  [[nodiscard]] std::uint64_t digest() const noexcept;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;   // the bytes of the unfinished block, little-endian
  std::size_t length_ = 0;   // bytes taken so far
};

}  // namespace sorrelvex::util
