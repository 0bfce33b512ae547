#include "util/siphash.hpp"

#include <bit>

namespace sorrelvex::util {
namespace {

void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) noexcept {
  v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
  v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
}

}  // namespace

SipHash13::SipHash13(std::uint64_t k0, std::uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHash13::absorb(std::uint64_t block) noexcept {
  v3_ ^= block;
  round(v0_, v1_, v2_, v3_);
  v0_ ^= block;
}

SipHash13& SipHash13::update(std::span<const unsigned char> piece) noexcept {
  for (const unsigned char byte : piece) {
    tail_ |= std::uint64_t{byte} << (8 * (length_ % 8));
    if (++length_ % 8 == 0) {
      absorb(tail_);
      tail_ = 0;
    }
  }
  return *this;
}

std::uint64_t SipHash13::digest() const noexcept {
  SipHash13 last = *this;
  last.absorb((std::uint64_t{length_ & 0xff} << 56) | tail_);
  last.v2_ ^= 0xff;
  round(last.v0_, last.v1_, last.v2_, last.v3_);
  round(last.v0_, last.v1_, last.v2_, last.v3_);
  round(last.v0_, last.v1_, last.v2_, last.v3_);
  return last.v0_ ^ last.v1_ ^ last.v2_ ^ last.v3_;
}

std::uint64_t siphash13(std::span<const unsigned char> message, std::uint64_t k0, std::uint64_t k1) noexcept {
  return SipHash13(k0, k1).update(message).digest();
}

}  // namespace sorrelvex::util
