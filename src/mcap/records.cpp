/*
 * Reads the framing of MCAP records and the fixed fields of Header, Chunk, DataEnd and Footer. A
 * frame is an opcode byte and a little-endian u64 length, and the length is checked against the
 * bytes left before any content is sliced. The field parsers run a FieldReader over a record's
 * content and report failure instead of reading past it.
 */
#include "mcap/records.hpp"

#include <algorithm>
#include <array>

namespace sorrelvex::mcap {
namespace {

constexpr std::array<unsigned char, kMagicSize> kMagic = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};

}  // namespace

const char* opcode_name(std::uint8_t opcode) noexcept {
  // Indexed by opcode; slot 0 has no name, and opcodes past the end of the table also give
  // nullptr.
  static constexpr std::array<const char*, 16> kNames = {
      nullptr,       "Header",          "Footer",     "Schema",   "Channel",       "Message",
      "Chunk",       "MessageIndex",    "ChunkIndex", "Attachment", "AttachmentIndex",
      "Statistics",  "Metadata",        "MetadataIndex", "SummaryOffset", "DataEnd"};
  return opcode < kNames.size() ? kNames[opcode] : nullptr;
}

bool is_magic(std::span<const unsigned char> bytes) noexcept {
  // Only the first kMagicSize bytes are compared, so trailing bytes are allowed and a shorter span
  // fails without being read past.
  return bytes.size() >= kMagicSize && std::equal(kMagic.begin(), kMagic.end(), bytes.begin());
}

std::expected<FrameHeader, std::string> read_frame_header(std::span<const unsigned char> head,
                                                         std::uint64_t left) {
  if (left < kFrameHeaderSize) {
    return std::unexpected("truncated record header (" + std::to_string(left) + " bytes left)");
  }
  FieldReader fields(head);
  const std::uint8_t opcode = fields.u8();
  const std::uint64_t length = fields.u64();
  // Subtracting from left, which the check above keeps from underflowing, avoids the overflow that
  // adding a huge length could cause; with left = kFrameHeaderSize + 5, a length of 5 passes and a
  // length of 6 is refused.
  if (length > left - kFrameHeaderSize) {
    return std::unexpected("record length " + std::to_string(length) + " exceeds the " +
                           std::to_string(left - kFrameHeaderSize) + " bytes left");
  }
  return FrameHeader{opcode, length};
}

std::expected<Frame, std::string> read_frame(std::span<const unsigned char> bytes,
                                             std::size_t offset) {
  // offset must not exceed bytes.size(); at the very end left is 0, and read_frame_header reports
  // a truncated record.
  const std::size_t left = bytes.size() - offset;
  const auto header = read_frame_header(bytes.subspan(offset, std::min(left, kFrameHeaderSize)), left);
  if (!header) return std::unexpected(header.error());
  const std::size_t start = offset + kFrameHeaderSize;
  return Frame{header->opcode, bytes.subspan(start, static_cast<std::size_t>(header->length)),
               start + static_cast<std::size_t>(header->length)};
}

bool header_fits(std::span<const unsigned char> content) noexcept {
  FieldReader fields(content);
  static_cast<void>(fields.string());  // profile
  static_cast<void>(fields.string());  // library
  return fields.ok();
}

std::optional<ChunkFields> parse_chunk(std::span<const unsigned char> content) noexcept {
  FieldReader fields(content);
  ChunkFields chunk{};
  static_cast<void>(fields.u64());  // message start time
  static_cast<void>(fields.u64());  // message end time
  chunk.uncompressed_size = fields.u64();
  chunk.uncompressed_crc = fields.u32();
  // compression and records are views into content, so the compressed records are not copied.
  chunk.compression = fields.string();
  chunk.records = fields.bytes64();
  if (!fields.ok()) return std::nullopt;
  return chunk;
}

std::optional<std::uint32_t> parse_data_end(std::span<const unsigned char> content) noexcept {
  FieldReader fields(content);
  const std::uint32_t crc = fields.u32();
  if (!fields.ok()) return std::nullopt;
  return crc;
}

bool footer_fits(std::span<const unsigned char> content) noexcept {
  FieldReader fields(content);
  static_cast<void>(fields.u64());  // summary start
  static_cast<void>(fields.u64());  // summary offset start
  static_cast<void>(fields.u32());  // summary CRC
  return fields.ok();
}

}  // namespace sorrelvex::mcap
