// The records of the chunk being read, as bytes taken front to back. Opening a chunk
// checks it whole before any of its records is read: a compressed chunk is decompressed
// once in full to exactly its declared size, and the CRC of its records (where not 0) is
// checked. Records that fit the window are kept from that pass and read in place, as
// are uncompressed ones (in the file); larger ones are decompressed a second time as they
// are read, through the window. Memory thus stays within the window, whatever a chunk
// declares or expands to, unless a reader takes more at once (only a channel's topic
// is taken whole); payloads are skipped, never held. The window is reused from chunk
// to chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mcap/chunk_decoder.hpp"
#include "mcap/records.hpp"

namespace sorrelvex::mcap {

class ChunkRecords {
 public:
  // Opens a chunk whose records are `stored`, compressed with `codec` or, without one,
  // stored plainly (then read in place; `stored` must outlive the reading). Fails with
  // the decoder's reason, its size mismatch, or "chunk CRC mismatch". A chunk stays
  // open, at its end, after a failure.
  [[nodiscard]] std::expected<void, std::string> open(std::optional<Codec> codec,
                                                      std::span<const unsigned char> stored,
                                                      std::uint64_t declared_size, std::uint32_t crc);

  [[nodiscard]] bool at_end() const noexcept { return position_ == size_; }
  // Offset of the next byte in the chunk's records.
  [[nodiscard]] std::uint64_t position() const noexcept { return position_; }

  // The header of the record at the current position, which must not be at the end;
  // fails as `read_frame` does unless the whole record fits in the chunk.
  [[nodiscard]] std::expected<FrameHeader, std::string> header();
  // The next `count` bytes, at most those left: contiguous, valid until the next take
  // or skip. Inline, with skip: they are on every record's path.
  [[nodiscard]] std::span<const unsigned char> take(std::size_t count) {
    if (count > end_ - next_) refill(count);
    const auto taken = bytes_.subspan(next_, count);
    next_ += count;
    position_ += count;
    return taken;
  }
  // Passes over the next `count` bytes, at most those left.
  void skip(std::uint64_t count) {
    position_ += count;
    while (count > end_ - next_) {
      count -= end_ - next_;
      next_ = end_ = 0;
      fill();
    }
    next_ += static_cast<std::size_t>(count);
  }

 private:
  // Makes the next `count` bytes of a streamed chunk contiguous in the window.
  void refill(std::size_t count);
  // Decompresses more of a streamed chunk into the window after its filled part.
  void fill();

  ChunkDecoder decoder_;
  std::vector<unsigned char> buffer_;     // the window of compressed chunks
  std::span<const unsigned char> bytes_;  // the records at hand: [next_, end_) unread
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  std::uint64_t position_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace sorrelvex::mcap
