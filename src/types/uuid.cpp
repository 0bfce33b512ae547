#include "types/uuid.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/clock.hpp"
#include "util/fault.hpp"
#include "util/random.hpp"
#include "util/seeded_hash.hpp"
#include "util/utf8.hpp"

namespace sorrelvex::types {
namespace {

constexpr std::uint64_t kCounterBits = 42;
constexpr std::uint64_t kCounterMask = (std::uint64_t{1} << kCounterBits) - 1;

// The last millisecond and counter handed out in this process.
struct MintState {
  std::mutex mutex;
  std::uint64_t millis = 0;
  std::uint64_t counter = 0;
};

MintState& mint_state() {
  static MintState state;
  return state;
}

std::uint64_t fresh_counter() { return util::random_u64() & (kCounterMask >> 1); }

std::uint64_t wall_millis() {
  const platform::Timespec now = platform::wall_now();
  if (now.sec < 0) throw Fault("wall clock is before the Unix epoch");
  return static_cast<std::uint64_t>(now.sec) * 1000 + static_cast<std::uint64_t>(now.nsec) / 1000000;
}

// Where the two hex digits of each byte stand in the 36-character hyphenated form.
constexpr std::array<std::uint8_t, 16> kBytePlaces = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

// The value of each byte as a hex digit, -1 for a byte that is none.
constexpr std::array<signed char, 256> kHexValues = [] {
  std::array<signed char, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<signed char>(i);
  for (int i = 0; i < 6; ++i) {
    values['a' + i] = static_cast<signed char>(10 + i);
    values['A' + i] = static_cast<signed char>(10 + i);
  }
  return values;
}();

int hex_value(char c) noexcept { return kHexValues[static_cast<unsigned char>(c)]; }

// "invalid character: found `{c}` at {n}", where {c} is the whole character that
// starts at byte `at` (U+FFFD for an ill-formed sequence) and {n} is `at` + 1.
std::string invalid_character(std::string_view text, std::size_t at) {
  const util::Utf8Sequence sequence = util::utf8_sequence(text.substr(at));
  const std::string_view shown = sequence.valid ? text.substr(at, sequence.length) : "\xef\xbf\xbd";
  return "invalid character: found `" + std::string(shown) + "` at " + std::to_string(at + 1);
}

// Where the last character of non-empty `text` starts: the first byte of the UTF-8
// sequence (well formed or not) that ends the text, else the last byte alone.
std::size_t last_character(std::string_view text) noexcept {
  const std::size_t last = text.size() - 1;
  std::size_t start = last;
  while (start > 0 && last - start < 3 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
  const util::Utf8Sequence sequence = util::utf8_sequence(text.substr(start));
  return start + sequence.length == text.size() ? start : last;
}

// Decodes exactly 32 hex digits; `positions[i]` is where digit i stands in `text`.
std::expected<Uuid, std::string> decode(std::string_view text, const std::size_t* positions) {
  Uuid id;
  for (std::size_t i = 0; i < 32; ++i) {
    const int digit = hex_value(text[positions[i]]);
    if (digit < 0) return std::unexpected(invalid_character(text, positions[i]));
    id.bytes[i / 2] = static_cast<unsigned char>(id.bytes[i / 2] << 4 | digit);
  }
  return id;
}

std::expected<Uuid, std::string> parse_simple(std::string_view text, std::size_t offset) {
  std::size_t positions[32];
  for (std::size_t i = 0; i < 32; ++i) positions[i] = offset + i;
  return decode(text, positions);
}

// The common case, hyphens in their places and hex digits elsewhere, without the
// group scan; anything else is left to the full reading for its reason.
std::optional<Uuid> parse_canonical(std::string_view body) noexcept {
  if (body[8] != '-' || body[13] != '-' || body[18] != '-' || body[23] != '-') return std::nullopt;
  Uuid id;
  int invalid = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = hex_value(body[kBytePlaces[i]]);
    const int low = hex_value(body[kBytePlaces[i] + 1]);
    invalid |= high | low;
    id.bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  if (invalid < 0) return std::nullopt;
  return id;
}

std::expected<Uuid, std::string> parse_hyphenated(std::string_view text, std::size_t offset) {
  static constexpr std::size_t kGroupLengths[5] = {8, 4, 4, 4, 12};
  const std::string_view body = text.substr(offset, 36);
  if (const std::optional<Uuid> id = parse_canonical(body)) return *id;
  std::size_t groups = 1;
  for (const char c : body) groups += c == '-';
  if (groups != 5) {
    return std::unexpected("invalid group count: expected 5, found " + std::to_string(groups));
  }
  std::size_t positions[32];
  std::size_t digit = 0;
  std::size_t start = 0;
  for (std::size_t group = 0; group < 5; ++group) {
    std::size_t end = body.find('-', start);
    if (end == std::string_view::npos) end = body.size();
    if (end - start != kGroupLengths[group]) {
      return std::unexpected("invalid group length in group " + std::to_string(group + 1) +
                             ": expected " + std::to_string(kGroupLengths[group]) +
                             ", found " + std::to_string(end - start));
    }
    for (std::size_t i = start; i < end; ++i) positions[digit++] = offset + i;
    start = end + 1;
  }
  return decode(text, positions);
}

}  // namespace

Uuid Uuid::new_v7() {
  const std::uint64_t now = wall_millis();
  std::uint64_t millis;
  std::uint64_t counter;
  {
    MintState& state = mint_state();
    const std::lock_guard lock(state.mutex);
    if (now > state.millis) {
      state.millis = now;
      state.counter = fresh_counter();
    } else if (++state.counter > kCounterMask) {
      ++state.millis;
      state.counter = fresh_counter();
    }
    millis = state.millis;
    counter = state.counter;
  }
  const std::uint64_t tail = util::random_u64();
  Uuid id;
  for (int i = 0; i < 6; ++i) id.bytes[i] = static_cast<unsigned char>(millis >> (40 - 8 * i));
  id.bytes[6] = static_cast<unsigned char>(0x70 | (counter >> 38));
  id.bytes[7] = static_cast<unsigned char>(counter >> 30);
  id.bytes[8] = static_cast<unsigned char>(0x80 | ((counter >> 24) & 0x3f));
  id.bytes[9] = static_cast<unsigned char>(counter >> 16);
  id.bytes[10] = static_cast<unsigned char>(counter >> 8);
  id.bytes[11] = static_cast<unsigned char>(counter);
  for (int i = 0; i < 4; ++i) id.bytes[12 + i] = static_cast<unsigned char>(tail >> (8 * i));
  return id;
}

std::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
  switch (text.size()) {
    case 32:
      return parse_simple(text, 0);
    case 36:
      return parse_hyphenated(text, 0);
    case 38:
      if (text.front() != '{') return std::unexpected(invalid_character(text, 0));
      if (text.back() != '}') return std::unexpected(invalid_character(text, last_character(text)));
      return parse_hyphenated(text, 1);
    case 45: {
      constexpr std::string_view kUrn = "urn:uuid:";
      for (std::size_t i = 0; i < kUrn.size(); ++i) {
        if (text[i] != kUrn[i]) return std::unexpected(invalid_character(text, i));
      }
      return parse_hyphenated(text, kUrn.size());
    }
    default:
      return std::unexpected("invalid length: found " + std::to_string(text.size()));
  }
}

void Uuid::format_to(char* out) const noexcept {
  // Both hex digits of a byte from one table entry, written at the byte's fixed
  // place; the hyphens go between.
  static constexpr std::array<char, 512> kDigitPairs = [] {
    constexpr char kHex[] = "0123456789abcdef";
    std::array<char, 512> pairs{};
    for (std::size_t i = 0; i < 256; ++i) {
      pairs[2 * i] = kHex[i >> 4];
      pairs[2 * i + 1] = kHex[i & 0xf];
    }
    return pairs;
  }();
  for (std::size_t i = 0; i < 16; ++i) std::memcpy(out + kBytePlaces[i], &kDigitPairs[2 * bytes[i]], 2);
  out[8] = out[13] = out[18] = out[23] = '-';
}

std::string Uuid::to_string() const {
  std::string text(kUuidTextLength, '\0');
  format_to(text.data());
  return text;
}

}  // namespace sorrelvex::types

std::hash<sorrelvex::types::Uuid>::hash() : key_(sorrelvex::util::process_hash_key()) {}

std::size_t std::hash<sorrelvex::types::Uuid>::operator()(
    const sorrelvex::types::Uuid& id) const noexcept {
  return static_cast<std::size_t>(sorrelvex::util::siphash13(id.bytes, key_[0], key_[1]));
}
