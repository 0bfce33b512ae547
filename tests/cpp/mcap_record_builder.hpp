// Test support: hand-made MCAP bytes. `Fields` writes little-endian content; the free
// functions frame records and wrap a list of records into a whole recording.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include <lz4frame.h>
#include <zlib.h>
#include <zstd.h>

namespace sorrelvex::mcap::testing {

using Bytes = std::vector<unsigned char>;

inline constexpr std::uint64_t kMaxLength = ~std::uint64_t{0};

class Fields {
 public:
  Fields& u8(std::uint8_t v) { return put(v, 1); }
  Fields& u16(std::uint16_t v) { return put(v, 2); }
  Fields& u32(std::uint32_t v) { return put(v, 4); }
  Fields& u64(std::uint64_t v) { return put(v, 8); }
  Fields& raw(std::span<const unsigned char> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Fields& raw(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  Fields& str(std::string_view text) { return u32(static_cast<std::uint32_t>(text.size())).raw(text); }
  operator Bytes() const { return bytes_; }  // NOLINT: builder ends where a Bytes is wanted

 private:
  Fields& put(std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<unsigned char>(v >> (8 * i)));
    return *this;
  }
  Bytes bytes_;
};

enum : std::uint8_t { kHeader = 1, kFooter, kSchema, kChannel, kMessage, kChunk, kAttachment = 9, kDataEnd = 15 };

inline Bytes record(std::uint8_t opcode, const Bytes& content, std::uint64_t length) {
  return Fields().u8(opcode).u64(length).raw(content);
}
inline Bytes record(std::uint8_t opcode, const Bytes& content) { return record(opcode, content, content.size()); }

inline void append(Bytes& out, const Bytes& part) { out.insert(out.end(), part.begin(), part.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) append(out, part);
  return out;
}

inline Bytes schema(std::uint16_t id, std::string_view name = "S") {
  return record(kSchema, Fields().u16(id).str(name).str("jsonschema").str("{}"));
}
inline Bytes channel(std::uint16_t id, std::string_view topic, std::uint16_t schema_id = 0) {
  return record(kChannel, Fields().u16(id).u16(schema_id).str(topic).str("json").u32(0));
}
inline Bytes message(std::uint16_t channel_id, std::uint64_t log_time, std::uint64_t publish_time,
                     std::string_view payload = "payload") {
  return record(kMessage, Fields().u16(channel_id).u32(0).u64(log_time).u64(publish_time).raw(payload));
}

inline std::uint32_t crc_of(const Bytes& bytes) {
  return static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
}

// One zstd frame at level 3; `window_log` 0 leaves the window to the level.
inline Bytes zstd_compressed(const Bytes& bytes, int window_log = 0) {
  Bytes out(ZSTD_compressBound(bytes.size()));
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3);
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log);
  out.resize(ZSTD_compress2(context, out.data(), out.size(), bytes.data(), bytes.size()));
  ZSTD_freeCCtx(context);
  return out;
}
// One lz4 frame of blocks of at most `block_size` bytes (the default 64 KiB).
inline Bytes lz4_compressed(const Bytes& bytes, LZ4F_blockSizeID_t block_size = LZ4F_default) {
  LZ4F_preferences_t preferences{};
  preferences.frameInfo.blockSizeID = block_size;
  Bytes out(LZ4F_compressFrameBound(bytes.size(), &preferences));
  out.resize(LZ4F_compressFrame(out.data(), out.size(), bytes.data(), bytes.size(), &preferences));
  return out;
}

// A Chunk holding `stored` (the records as stored, compressed or not), declaring
// `uncompressed_size` and `crc`, with `extra` bytes after the records field.
inline Bytes chunk(std::string_view compression, const Bytes& stored, std::uint64_t uncompressed_size,
                   std::uint32_t crc, const Bytes& extra = {}) {
  return record(kChunk, Fields().u64(0).u64(0).u64(uncompressed_size).u32(crc).str(compression)
                            .u64(stored.size()).raw(stored).raw(extra));
}
// A chunk of `records` with matching size and CRC.
inline Bytes chunk_of(std::string_view compression, const Bytes& records) {
  const Bytes stored = compression == "zstd"  ? zstd_compressed(records)
                       : compression == "lz4" ? lz4_compressed(records)
                                              : records;
  return chunk(compression, stored, records.size(), crc_of(records));
}

inline const Bytes kMagic = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};
inline Bytes header() { return record(kHeader, Fields().str("").str("tests")); }
inline Bytes footer() { return record(kFooter, Fields().u64(0).u64(0).u32(0)); }

// Magic, Header, the records, Footer, magic.
inline Bytes recording(std::initializer_list<Bytes> records) {
  Bytes out = concat({kMagic, header()});
  for (const Bytes& part : records) out.insert(out.end(), part.begin(), part.end());
  return concat({out, footer(), kMagic});
}

}  // namespace sorrelvex::mcap::testing
