// The message stream of one MCAP recording held in memory: every message in file order
// (records in stored order, a chunk's messages where the chunk stands), each with its
// channel's topic, its log_time and its publish_time. The recording is borrowed, never
// copied; uncompressed chunks are read in place and compressed ones (zstd, lz4) are
// decompressed one at a time through a window of bounded size (`ChunkRecords`).
// Reading takes time linear in the file and its chunks' decompressed size.
//
// The stream checks what it reads: the magic at both ends, record framing (every
// length against the bytes left), the known fields of Header, Schema, Channel, Message,
// Chunk, DataEnd and Footer, chunk decompression to exactly the declared size, the
// chunk CRC and the data-section CRC (a stored 0 means not computed), channels and
// schemas declared before use and never redeclared differently, UTF-8 topics, and the
// records a chunk may hold (Schema, Channel, Message and unknown opcodes). Unknown
// opcodes and bytes after a record's known fields are skipped. The data section ends
// at the first DataEnd: a Message or Chunk after it is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mcap/channel_table.hpp"
#include "mcap/chunk_records.hpp"
#include "mcap/declarations.hpp"
#include "mcap/error.hpp"
#include "mcap/records.hpp"

namespace sorrelvex::mcap {

struct Message {
  std::string_view topic;    // valid as long as the stream that yielded it
  std::uint16_t channel_id;  // the same id always comes with the same topic
  std::uint64_t log_time;
  std::uint64_t publish_time;
};

class MessageStream {
 public:
  // A message, nullopt once the stream has ended (at the Footer), or the error that
  // ends it. Once ended or failed, every further call gives the same again.
  using Item = std::expected<std::optional<Message>, Error>;

  // Opens a stream over `file`, which must outlive it. Fails when the file does not
  // start and end with the magic or its first record is not a Header.
  [[nodiscard]] static std::expected<MessageStream, Error> open(std::span<const unsigned char> file);

  [[nodiscard]] Item next();

 private:
  // Where a record stands: its file offset, or its offset in the current chunk's records.
  struct Place {
    std::size_t offset;
    std::optional<std::size_t> chunk_offset = std::nullopt;
  };

  MessageStream(std::span<const unsigned char> file, std::size_t first_record) noexcept;

  static std::unexpected<Error> refusal(std::string reason, const Place& place);

  Item top_record();
  Item chunk_record();
  Item message(std::span<const unsigned char> content, const Place& place);
  // A Schema or Channel record as read (nothing when shorter than its fields): declares
  // it in the table.
  Item schema(std::optional<SchemaFields> fields, const Place& place);
  Item channel(std::optional<ChannelFields> fields, const Place& place);
  Item chunk(std::span<const unsigned char> content, std::size_t offset);
  Item data_end(std::span<const unsigned char> content, std::size_t offset);
  Item footer(std::span<const unsigned char> content, std::size_t offset, std::size_t next);

  std::span<const unsigned char> file_;
  std::size_t records_end_;  // where the closing magic starts
  std::size_t next_;         // offset of the next top-level record
  ChunkRecords chunk_;            // records of the chunk being read
  std::size_t chunk_offset_ = 0;  // the chunk record's file offset
  ChannelTable table_;
  std::uint32_t data_crc_ = 0;        // CRC-32 of the file's first data_crc_end_ bytes
  std::size_t data_crc_end_ = 0;
  bool data_ended_ = false;           // a DataEnd has been read
  bool ended_ = false;
  std::optional<Error> failure_;
};

}  // namespace sorrelvex::mcap
