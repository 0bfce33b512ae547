/*
 * Derives a 16-byte boot id by hashing one byte string twice with SipHash-1-3, once as is and once
 * behind a fixed salt, each time prefixed by the input's length, and placing the two digests side
 * by side. boot_uuid_from_os feeds it the platform's boot input, or else the process's first
 * wall-clock anchor plus its process id. os_boot_id keeps that result in a function-local static,
 * so every caller in the process sees one value.
 */
#include "capture/boot_id.hpp"

#include <cstdint>
#include <vector>

#include "capture/clock.hpp"
#include "platform/clock.hpp"
#include "util/siphash.hpp"

namespace sorrelvex::capture {
namespace {

// Fixed for every build; boot ids made with another salt differ in their second half.
constexpr std::uint64_t kBootIdSalt = 0x6b6f6f62'6c766572ULL;

// Appends the low `bytes` bytes of `value`, least significant first; for example 0x0102 with bytes
// 2 appends 02 then 01.
void put_le(std::vector<unsigned char>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Wall-clock nanoseconds taken once, the first time the boot-id fallback needs them.
std::int64_t process_anchor_seed() {
  static const std::int64_t anchor = wall_ns_of(platform::wall_now());
  return anchor;
}

}  // namespace

types::Uuid boot_uuid_from_bytes(std::span<const unsigned char> bytes) {
  std::vector<unsigned char> message;
  message.reserve(16 + bytes.size());
  put_le(message, bytes.size(), 8);
  message.insert(message.end(), bytes.begin(), bytes.end());
  const std::uint64_t first = util::siphash13(message);

  message.clear();
  put_le(message, kBootIdSalt, 8);
  put_le(message, bytes.size(), 8);
  message.insert(message.end(), bytes.begin(), bytes.end());
  const std::uint64_t second = util::siphash13(message);

  types::Uuid id;
  for (int i = 0; i < 8; ++i) {
    id.bytes[i] = static_cast<unsigned char>(first >> (8 * i));
    id.bytes[8 + i] = static_cast<unsigned char>(second >> (8 * i));
  }
  return id;
}

types::BootId boot_uuid_from_os() {
  if (const auto input = platform::boot_input()) return types::BootId(boot_uuid_from_bytes(*input));
  std::vector<unsigned char> input;
  // The anchor is read once and cached, so repeated fallback calls in one process hash the same
  // input and give the same id.
  put_le(input, static_cast<std::uint64_t>(process_anchor_seed()), 8);
  put_le(input, platform::process_id(), 4);
  return types::BootId(boot_uuid_from_bytes(input));
}

types::BootId os_boot_id() {
  static const types::BootId id = boot_uuid_from_os();
  return id;
}

}  // namespace sorrelvex::capture
