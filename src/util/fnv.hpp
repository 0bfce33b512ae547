// FNV-1a with 64 bits (offset basis cbf29ce484222325, prime 100000001b3).
#pragma once

#include <cstdint>
#include <string_view>

namespace sorrelvex::util {

class Fnv1a64 {
 public:
  // XORs each byte into the state and then multiplies by the prime, so updates made in pieces give
  // the digest of the joined text.
  constexpr Fnv1a64& update(std::string_view bytes) noexcept {
    for (const char c : bytes) {
      state_ ^= static_cast<unsigned char>(c);
      state_ *= 0x100000001b3ULL;
    }
    return *this;
  }
  [[nodiscard]] constexpr std::uint64_t digest() const noexcept { return state_; }

 private:
  std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

// An empty text gives the offset basis itself.
[[nodiscard]] constexpr std::uint64_t fnv1a64(std::string_view bytes) noexcept {
  return Fnv1a64{}.update(bytes).digest();
}

}  // namespace sorrelvex::util
