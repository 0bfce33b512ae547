/*
 * Walks an MCAP file held in memory record by record, returning one message per call with its
 * channel's topic and times. `next` loops over records until one yields a message or an error, or
 * the Footer ends the stream. When no chunk is open it reads a top-level record; otherwise it
 * reads the open chunk's next record. Schema and Channel records fill `table_`, which later
 * resolves each message's channel to its topic. A Chunk record opens `chunk_`, and its records are
 * read before the top-level walk resumes at `next_`.
 */
#include "mcap/message_stream.hpp"

#include <zlib.h>

#include <algorithm>
#include <string>

#include "mcap/declarations.hpp"
#include "mcap/records.hpp"

namespace sorrelvex::mcap {
namespace {

// "{record} record shorter than its fields": a known field runs past the record.
std::string shorter_than_fields(const char* record) {
  return std::string(record) + " record shorter than its fields";
}

// File text quoted for an error message: printable ASCII kept, other bytes as \xNN,
// at most 32 bytes shown.
std::string quoted(std::string_view text) {
  constexpr std::size_t kShown = 32;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text.substr(0, kShown)) {
    const auto byte = static_cast<unsigned char>(c);
    // Quotes and backslashes are hex-escaped too, so the text cannot close the quotes early or
    // start an escape; byte 0x0A, for example, becomes \x0a, with its high nibble 0 and low nibble
    // a looked up in kHex.
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  if (text.size() > kShown) out += "...";
  return out + "\"";
}

}  // namespace

std::expected<MessageStream, Error> MessageStream::open(std::span<const unsigned char> file) {
  if (!is_magic(file)) return refusal("bad magic", {0});
  // Requiring two magic lengths keeps the leading and closing magic from overlapping. The offset
  // reported is the file size when the file is too short for both, and otherwise the place where
  // the closing magic should begin.
  if (file.size() < 2 * kMagicSize || !is_magic(file.last(kMagicSize))) {
    return refusal(
        "missing closing magic", {file.size() < 2 * kMagicSize ? file.size() : file.size() - kMagicSize});
  }
  const auto records = file.first(file.size() - kMagicSize);
  const auto header = read_frame(records, kMagicSize);
  if (!header) return refusal(header.error(), {kMagicSize});
  if (header->opcode != static_cast<std::uint8_t>(Opcode::header)) {
    return refusal("first record is not a Header", {kMagicSize});
  }
  if (!header_fits(header->content)) {
    return refusal(shorter_than_fields("Header"), {kMagicSize});
  }
  return MessageStream(file, header->next);
}

MessageStream::MessageStream(std::span<const unsigned char> file, std::size_t first_record) noexcept
    : file_(file), records_end_(file.size() - kMagicSize), next_(first_record) {}

std::unexpected<Error> MessageStream::refusal(std::string reason, const Place& place) {
  return std::unexpected(Error{std::move(reason), place.offset, place.chunk_offset});
}

// A handler returns an empty optional when it consumed a record that holds no message, and that
// sends the loop on to the next record; only a message or an error leaves the loop early.
MessageStream::Item MessageStream::next() {
  if (failure_) return std::unexpected(*failure_);
  while (!ended_) {
    // A default ChunkRecords is at its end, so the walk starts at top level; after a chunk's last
    // record it falls back to the file at next_, which is already past the Chunk record.
    Item item = chunk_.at_end() ? top_record() : chunk_record();
    if (!item) {
      failure_ = item.error();
      return item;
    }
    if (*item) return item;
  }
  return std::optional<Message>{};
}

MessageStream::Item MessageStream::top_record() {
  const std::size_t at = next_;
  if (at == records_end_) return refusal("missing Footer", {at});
  const auto frame = read_frame(file_.first(records_end_), at);
  if (!frame) return refusal(frame.error(), {at});
  next_ = frame->next;
  const Place place{at, std::nullopt};
  switch (static_cast<Opcode>(frame->opcode)) {
    case Opcode::message:
      if (data_ended_) return refusal("Message record after DataEnd", place);
      return message(frame->content, place);
    case Opcode::schema: {
      RecordBytes content(frame->content);
      return schema(read_schema(content, frame->content.size()), place);
    }
    case Opcode::channel: {
      RecordBytes content(frame->content);
      return channel(read_channel(content, frame->content.size()), place);
    }
    case Opcode::chunk:
      if (data_ended_) return refusal("Chunk record after DataEnd", place);
      return chunk(frame->content, at);
    case Opcode::data_end: return data_end(frame->content, at);
    case Opcode::footer: return footer(frame->content, at, frame->next);
    case Opcode::header: return refusal("duplicate Header", {at});
    case Opcode::invalid: return refusal("invalid opcode 0x00", {at});
    // Other known top-level records and unknown opcodes are passed over, since next_ already
    // points past them.
    default: return std::optional<Message>{};  // other records carry no messages
  }
}

MessageStream::Item MessageStream::chunk_record() {
  const Place place{static_cast<std::size_t>(chunk_.position()), chunk_offset_};
  const auto header = chunk_.header();
  if (!header) return refusal(header.error(), place);
  const auto length = static_cast<std::size_t>(header->length);
  switch (static_cast<Opcode>(header->opcode)) {
    case Opcode::message: {
      // Only the fixed fields are taken, and read before the payload is passed over
      // (which may refill the window under them).
      const std::size_t fixed = std::min(length, kMessageFixedSize);
      Item item = message(chunk_.take(fixed), place);
      chunk_.skip(length - fixed);
      return item;
    }
    // These read straight from the chunk and, when the fields fit, pass over the rest of the
    // record, leaving the chunk at the next record. A failed read stops mid-record, which does no
    // harm because the error ends the stream.
    case Opcode::schema: return schema(read_schema(chunk_, length), place);
    case Opcode::channel: return channel(read_channel(chunk_, length), place);
    case Opcode::invalid:
      return refusal("invalid opcode 0x00", place);
    default:
      // Every named opcode not handled above is refused inside a chunk; opcode_name gives nothing
      // for opcodes past its table, so those count as unknown and are skipped.
      if (const char* name = opcode_name(header->opcode)) {
        return refusal(std::string(name) + " record inside a chunk", place);
      }
      chunk_.skip(length);
      return std::optional<Message>{};  // an unknown opcode: skipped
  }
}

MessageStream::Item MessageStream::message(std::span<const unsigned char> content, const Place& place) {
  const auto fields = parse_message(content);
  if (!fields) {
    return refusal(shorter_than_fields("Message"), place);
  }
  // The Message views the topic string held by table_ rather than copying it.
  const std::string* topic = table_.topic(fields->channel_id);
  if (topic == nullptr) {
    return refusal("message on undeclared channel " + std::to_string(fields->channel_id), place);
  }
  return Message{*topic, fields->channel_id, fields->log_time, fields->publish_time};
}

MessageStream::Item MessageStream::schema(std::optional<SchemaFields> fields, const Place& place) {
  if (!fields) return refusal(shorter_than_fields("Schema"), place);
  auto declared = table_.declare_schema(*fields);
  if (!declared) return refusal(std::move(declared.error()), place);
  return std::optional<Message>{};
}

MessageStream::Item MessageStream::channel(std::optional<ChannelFields> fields, const Place& place) {
  if (!fields) return refusal(shorter_than_fields("Channel"), place);
  auto declared = table_.declare_channel(std::move(*fields));
  if (!declared) return refusal(std::move(declared.error()), place);
  return std::optional<Message>{};
}

MessageStream::Item MessageStream::chunk(std::span<const unsigned char> content, std::size_t offset) {
  const auto fields = parse_chunk(content);
  if (!fields) return refusal(shorter_than_fields("Chunk"), {offset});
  // An empty compression name leaves codec empty, so the chunk's records are read in place from
  // the file; any name other than zstd or lz4 is refused.
  std::optional<Codec> codec;
  if (fields->compression == "zstd") {
    codec = Codec::zstd;
  } else if (fields->compression == "lz4") {
    codec = Codec::lz4;
  } else if (!fields->compression.empty()) {
    return refusal("unsupported chunk compression " + quoted(fields->compression), {offset});
  }
  auto opened = chunk_.open(codec, fields->records, fields->uncompressed_size, fields->uncompressed_crc);
  if (!opened) return refusal(std::move(opened.error()), {offset});
  chunk_offset_ = offset;
  return std::optional<Message>{};
}

MessageStream::Item MessageStream::data_end(std::span<const unsigned char> content, std::size_t offset) {
  const auto crc = parse_data_end(content);
  if (!crc) return refusal(shorter_than_fields("DataEnd"), {offset});
  // A stored 0 skips the check and leaves data_crc_end_ where it was, so the next nonzero DataEnd
  // also covers the bytes that were skipped.
  if (*crc != 0) {
    // The CRC runs on from the previous DataEnd's, so repeated DataEnd records read
    // each byte of the file once.
    data_crc_ = static_cast<std::uint32_t>(crc32_z(data_crc_, file_.data() + data_crc_end_, offset - data_crc_end_));
    data_crc_end_ = offset;
    if (data_crc_ != *crc) return refusal("data section CRC mismatch", {offset});
  }
  // Nothing after the first DataEnd is data: in a well-formed file the summary section
  // that follows holds no Message or Chunk. Such a record is refused, not skipped, since
  // skipping would hide a damaged file and drop what its writer may have meant as data.
  data_ended_ = true;
  return std::optional<Message>{};
}

MessageStream::Item MessageStream::footer(std::span<const unsigned char> content, std::size_t offset,
                                          std::size_t next) {
  if (!footer_fits(content)) return refusal(shorter_than_fields("Footer"), {offset});
  // A Footer followed by any bytes before the closing magic is refused, so the stream never ends
  // with records left unread.
  if (next != records_end_) return refusal("Footer is not the last record", {offset});
  ended_ = true;
  return std::optional<Message>{};
}

}  // namespace sorrelvex::mcap
