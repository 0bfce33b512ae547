// Schema and Channel records read field by field from a byte source, so that no field
// but the topic is ever held whole, however large: a record's known fields are kept
// only as their digest (BLAKE2b, 256 bits), which stands for them when the declaration
// is repeated. A source has `take(count)` (the next `count` bytes, contiguous, valid
// until its next call) and `skip(count)`; `ChunkRecords` is one, `RecordBytes` another.
#pragma once

#include <sodium.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace sorrelvex::mcap {

using Digest = std::array<unsigned char, 32>;

struct SchemaFields {
  std::uint16_t id;
  Digest known;  // of the known fields' content bytes
};

struct ChannelFields {
  std::uint16_t id;
  std::uint16_t schema_id;
  std::string topic;  // not checked for UTF-8 here
  Digest known;       // of the known fields' content bytes
};

// The content of one record held in memory, as a byte source.
class RecordBytes {
 public:
  explicit RecordBytes(std::span<const unsigned char> bytes) noexcept : bytes_(bytes) {}
  [[nodiscard]] std::span<const unsigned char> take(std::size_t count) noexcept {
    const auto taken = bytes_.first(count);
    bytes_ = bytes_.subspan(count);
    return taken;
  }
  void skip(std::uint64_t count) noexcept { bytes_ = bytes_.subspan(static_cast<std::size_t>(count)); }

 private:
  std::span<const unsigned char> bytes_;
};

// The running digest of a record's known fields.
class DigestState {
 public:
  DigestState() noexcept {
    [[maybe_unused]] static const bool initialised = sodium_init() >= 0;
    crypto_generichash_init(&state_, nullptr, 0, Digest{}.size());
  }
  void add(std::span<const unsigned char> bytes) noexcept {
    crypto_generichash_update(&state_, bytes.data(), bytes.size());
  }
  [[nodiscard]] Digest finish() noexcept {
    Digest digest;
    crypto_generichash_final(&state_, digest.data(), digest.size());
    return digest;
  }

 private:
  crypto_generichash_state state_;
};

// Reads the known fields of a record of `length` bytes front to back, each byte into
// the digest. A field that runs past the record marks the reading failed, after which
// reads yield zero or nothing, so a parser reads every field it knows and checks
// `ok()` once at the end.
template <typename Source>
class FieldStream {
 public:
  FieldStream(Source& source, std::uint64_t length) : source_(source), left_(length) {}

  [[nodiscard]] std::uint16_t u16() { return fixed<std::uint16_t>(); }
  [[nodiscard]] std::uint32_t u32() { return fixed<std::uint32_t>(); }
  // A u32 length, then that many bytes of text, gathered piece by piece (so the source
  // never holds more than a piece of it at once).
  [[nodiscard]] std::string string() {
    std::string text;
    std::uint64_t count = u32();
    if (!fits(count)) return text;
    text.reserve(static_cast<std::size_t>(count));
    while (count > 0) {
      const auto piece = take(std::min(count, kPiece));
      text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      count -= piece.size();
    }
    return text;
  }
  // A u32 length, then that many bytes, which only pass into the digest, piece by piece.
  void pass_bytes32() {
    std::uint64_t count = u32();
    if (!fits(count)) return;
    while (count > 0) count -= take(std::min(count, kPiece)).size();
  }

  [[nodiscard]] bool ok() const noexcept { return ok_; }
  // The digest of the fields read; passes over the rest of the record.
  [[nodiscard]] Digest finish() {
    source_.skip(left_);
    left_ = 0;
    return digest_.finish();
  }

 private:
  static constexpr std::uint64_t kPiece = std::uint64_t{64} << 10;

  template <typename T>
  T fixed() {
    T value = 0;
    const auto field = take(sizeof(T));
    if (!field.empty()) std::memcpy(&value, field.data(), sizeof(T));
    if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
    return value;
  }

  bool fits(std::uint64_t count) noexcept {
    if (ok_ && count > left_) ok_ = false;
    return ok_;
  }

  std::span<const unsigned char> take(std::uint64_t count) {
    if (!fits(count)) return {};
    left_ -= count;
    const auto bytes = source_.take(static_cast<std::size_t>(count));
    digest_.add(bytes);
    return bytes;
  }

  Source& source_;
  std::uint64_t left_;
  bool ok_ = true;
  DigestState digest_;
};

// Schema: id, name, encoding, data.
template <typename Source>
[[nodiscard]] std::optional<SchemaFields> read_schema(Source& source, std::uint64_t length) {
  FieldStream fields(source, length);
  const std::uint16_t id = fields.u16();
  fields.pass_bytes32();  // name
  fields.pass_bytes32();  // encoding
  fields.pass_bytes32();  // data
  if (!fields.ok()) return std::nullopt;
  return SchemaFields{id, fields.finish()};
}

// Channel: id, schema id, topic, message encoding, metadata map.
template <typename Source>
[[nodiscard]] std::optional<ChannelFields> read_channel(Source& source, std::uint64_t length) {
  FieldStream fields(source, length);
  const std::uint16_t id = fields.u16();
  const std::uint16_t schema_id = fields.u16();
  std::string topic = fields.string();
  fields.pass_bytes32();  // message encoding
  fields.pass_bytes32();  // metadata map
  if (!fields.ok()) return std::nullopt;
  return ChannelFields{id, schema_id, std::move(topic), fields.finish()};
}

}  // namespace sorrelvex::mcap
