/*
 * Computes SipHash-1-3 over a message, whole or in pieces. update absorbs eight little-endian
 * bytes at a time and keeps a partial block in tail_ and the running byte count in length_. digest
 * finishes on a copy of the state, so further update calls may follow it.
 */
#include "util/siphash.hpp"

#include <bit>

namespace sorrelvex::util {
namespace {

// The four state words; round is one SipRound, and absorb runs one round per block, which is the
// "1" of 1-3.
struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  }

  // The block is folded into v3 before the round and into v0 after it.
  void absorb(std::uint64_t block) noexcept {
    v3 ^= block;
    round();
    v0 ^= block;
  }
};

// Assembles n bytes, n from 0 to 8, least significant first, so the result is the same on any host
// byte order.
std::uint64_t load_le(const unsigned char* p, std::size_t n) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value |= std::uint64_t{p[i]} << (8 * i);
  return value;
}

}  // namespace

// Each key half is XORed into two of the four state words, k0 into v0 and v2 and k1 into v1 and
// v3, each with its own fixed constant.
SipHash13::SipHash13(std::uint64_t k0, std::uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

SipHash13& SipHash13::update(std::span<const unsigned char> piece) noexcept {
  // The state lives in locals while it works: the piece's bytes may alias any member.
  State s{v0_, v1_, v2_, v3_};
  std::uint64_t tail = tail_;
  std::size_t length = length_;
  std::size_t i = 0;
  // First the unfinished block, byte by byte; then whole blocks; the rest starts a block.
  for (; i < piece.size() && length % 8 != 0; ++i) {
    // length % 8 is the next free byte of the unfinished block. Example: with length 5, a 10-byte
    // piece spends 3 bytes completing that block and leaves 7 for the whole-block loop.
    tail |= std::uint64_t{piece[i]} << (8 * (length % 8));
    if (++length % 8 == 0) {
      s.absorb(tail);
      tail = 0;
    }
  }
  // In that example, 7 bytes remain, which is fewer than 8, so no whole block is absorbed here.
  for (; piece.size() - i >= 8; i += 8, length += 8) s.absorb(load_le(piece.data() + i, 8));
  if (i < piece.size()) {
    // The 7 left-over bytes start a new tail with its upper byte zero, and length becomes 18;
    // tail_ always holds exactly length_ % 8 bytes.
    tail = load_le(piece.data() + i, piece.size() - i);
    length += piece.size() - i;
  }
  v0_ = s.v0, v1_ = s.v1, v2_ = s.v2, v3_ = s.v3;
  tail_ = tail;
  length_ = length;
  return *this;
}

std::uint64_t SipHash13::digest() const noexcept {
  State s{v0_, v1_, v2_, v3_};
  // The last block carries the length modulo 256 in its top byte above the tail bytes, so messages
  // that differ only in trailing zero bytes still hash apart.
  s.absorb((std::uint64_t{length_ & 0xff} << 56) | tail_);
  // Marks the start of finalization, followed by the three rounds that make up the "3" of 1-3.
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13(std::span<const unsigned char> message, std::uint64_t k0, std::uint64_t k1) noexcept {
  return SipHash13(k0, k1).update(message).digest();
}

}  // namespace sorrelvex::util
