/*
 * Builds the two dedup-key texts: a readable prefix of ids and the join version, then the hex of
 * an FNV-1a digest. The digest covers raw uuid bytes, little-endian clock stamps and version
 * bytes, fed in a fixed order. Identical inputs therefore give identical keys in every run.
 */
#include "join/dedup_key.hpp"

#include <array>
#include <cstdint>

#include "util/fnv.hpp"
#include "util/hex.hpp"

namespace sorrelvex::join {
namespace {

// A view over the uuid's 16 raw bytes, not its text form; it is valid only while `id` lives.
std::string_view bytes_of(const types::Uuid& id) noexcept {
  return {reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size()};
}

// Feeds the low `N` bytes of `value`, least significant first.
template <std::size_t N, typename T>
void update_le(util::Fnv1a64& digest, T value) {
  std::array<char, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    // Shifting and then narrowing to uint8 makes byte i independent of host byte order. Example:
    // 0x0102 with N = 8 feeds 02, 01 and six zero bytes.
    bytes[i] = static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  digest.update({bytes.data(), N});
}

}  // namespace

std::string outcome_dedup_key(const types::OutcomeEvent& outcome, const types::Rollout& rollout,
                              types::JoinMethod method, std::string_view join_version) {
  util::Fnv1a64 digest;
  digest.update(bytes_of(outcome.outcome_id.uuid()))
      .update(bytes_of(rollout.id.uuid()))
      .update(bytes_of(rollout.clock.boot_id.uuid()));
  // The rollout stamp goes before the outcome stamp; swapping them changes every digest.
  update_le<8>(digest, rollout.clock.mono_ns);
  update_le<8>(digest, outcome.clock.mono_ns);
  digest.update(join_version);

  std::string key = "dk2:out:";
  key += outcome.outcome_id.to_string();
  key += "|tgt:rollout:";
  key += rollout.id.to_string();
  key += "|method:";
  // The method appears only in the text, not in the digest.
  key += types::to_text(method);
  key += "|jv:";
  key += join_version;
  key += "|digest:";
  util::append_hex64(key, digest.digest());
  return key;
}

std::string absence_dedup_key(const types::Rollout& rollout, std::string_view join_version,
                              util::i128 tolerance) {
  util::Fnv1a64 digest;
  digest.update(bytes_of(rollout.id.uuid())).update(bytes_of(rollout.clock.boot_id.uuid()));
  update_le<8>(digest, rollout.clock.mono_ns);
  digest.update(join_version);
  // The unsigned cast keeps the two's complement bit pattern, so a tolerance of -1 feeds sixteen
  // 0xFF bytes.
  update_le<16>(digest, static_cast<util::u128>(tolerance));

  std::string key = "dk2:absence|tgt:rollout:";
  key += rollout.id.to_string();
  key += "|jv:";
  key += join_version;
  key += "|digest:";
  util::append_hex64(key, digest.digest());
  return key;
}

}  // namespace sorrelvex::join
