// Record framing and the fields of the records a message stream reads. Every record
// is `opcode u8 | content length u64 | content`; parsers read the fields they know
// from the front of the content and ignore any bytes after them, so records that a
// newer writer extended still read. A parser returns nothing when a field it knows
// runs past the content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mcap/field_reader.hpp"

namespace sorrelvex::mcap {

// The opcodes the reader acts on; the others are named by `opcode_name`.
enum class Opcode : std::uint8_t {
  invalid = 0x00,
  header = 0x01,
  footer = 0x02,
  schema = 0x03,
  channel = 0x04,
  message = 0x05,
  chunk = 0x06,
  data_end = 0x0F,
};

// The record name for an opcode the format defines, or nullptr for an unknown one.
[[nodiscard]] const char* opcode_name(std::uint8_t opcode) noexcept;

// The leading and closing file magic.
inline constexpr std::size_t kMagicSize = 8;
[[nodiscard]] bool is_magic(std::span<const unsigned char> bytes) noexcept;

// Every record starts with its opcode (u8) and content length (u64).
inline constexpr std::size_t kFrameHeaderSize = 9;

struct FrameHeader {
  std::uint8_t opcode;
  std::uint64_t length;
};

// The header of a record that has `left` bytes up to the end of its span, read from
// `head`, its first min(left, kFrameHeaderSize) bytes; the reason unless the whole
// record fits in those `left` bytes.
[[nodiscard]] std::expected<FrameHeader, std::string> read_frame_header(std::span<const unsigned char> head,
                                                                        std::uint64_t left);

struct Frame {
  std::uint8_t opcode;
  std::span<const unsigned char> content;
  std::size_t next;  // offset of the following record
};

// The record at `offset` (at most bytes.size()) of `bytes`, which must fit whole;
// otherwise the reason.
[[nodiscard]] std::expected<Frame, std::string> read_frame(std::span<const unsigned char> bytes,
                                                           std::size_t offset);

struct MessageFields {
  std::uint16_t channel_id;
  std::uint64_t log_time;
  std::uint64_t publish_time;
};

struct ChunkFields {
  std::uint64_t uncompressed_size;
  std::uint32_t uncompressed_crc;
  std::string_view compression;
  std::span<const unsigned char> records;  // as stored, compressed or not
};

// Header: profile and library strings (read only to check they fit).
[[nodiscard]] bool header_fits(std::span<const unsigned char> content) noexcept;
[[nodiscard]] std::optional<ChunkFields> parse_chunk(std::span<const unsigned char> content) noexcept;
// DataEnd: the data-section CRC.
[[nodiscard]] std::optional<std::uint32_t> parse_data_end(std::span<const unsigned char> content) noexcept;
// Footer: its three fields are only checked to fit.
[[nodiscard]] bool footer_fits(std::span<const unsigned char> content) noexcept;

// Message: the fixed 22 bytes before the payload. Inline: it is on every message's path.
inline constexpr std::size_t kMessageFixedSize = 22;
[[nodiscard]] inline std::optional<MessageFields> parse_message(
    std::span<const unsigned char> content) noexcept {
  if (content.size() < kMessageFixedSize) return std::nullopt;
  FieldReader fields(content);
  MessageFields message{};
  message.channel_id = fields.u16();
  static_cast<void>(fields.u32());  // sequence
  message.log_time = fields.u64();
  message.publish_time = fields.u64();
  return message;
}

}  // namespace sorrelvex::mcap
