#include "mcap/chunk_records.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "util/fault.hpp"

namespace sorrelvex::mcap {
namespace {

// The first window size; it doubles from there as output arrives.
constexpr std::size_t kInitialWindow = std::size_t{64} << 10;
// The largest window: a few times the chunk size that common writers use, so their
// chunks are decompressed once.
constexpr std::size_t kMaxWindow = std::size_t{4} << 20;

std::uint32_t crc32_after(std::uint32_t crc, std::span<const unsigned char> bytes) noexcept {
  return static_cast<std::uint32_t>(crc32_z(crc, bytes.data(), bytes.size()));
}

}  // namespace

std::expected<void, std::string> ChunkRecords::open(std::optional<Codec> codec, std::span<const unsigned char> stored,
                                                     std::uint64_t declared_size, std::uint32_t crc) {
  next_ = end_ = 0;
  position_ = size_ = 0;
  bytes_ = {};
  if (!codec) {
    if (crc != 0 && crc32_after(0, stored) != crc) return std::unexpected("chunk CRC mismatch");
    bytes_ = stored;
    end_ = size_ = stored.size();
    return {};
  }

  // The checking pass: the window grows as output arrives up to its largest size, never
  // past the output cap, then wraps, its bytes taken into the CRC.
  const std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(declared_size, kMaxWindow - 1)) + 1;
  decoder_.begin(*codec, stored, declared_size);
  std::uint32_t computed = 0;
  std::size_t filled = 0;
  bool kept = true;
  while (!decoder_.done()) {
    if (filled == buffer_.size()) {
      const std::size_t grown = std::min({cap, kMaxWindow, std::max(kInitialWindow, buffer_.size() * 2)});
      if (grown > buffer_.size()) {
        buffer_.resize(grown);
      } else {
        if (crc != 0) computed = crc32_after(computed, buffer_);
        filled = 0;
        kept = false;
      }
    }
    const auto got = decoder_.read(std::span(buffer_).subspan(filled));
    if (!got) return std::unexpected(got.error());
    filled += *got;
  }
  if (decoder_.written() != declared_size) return std::unexpected(decoder_.wrong_size());
  if (crc != 0 && crc32_after(computed, std::span(buffer_).first(filled)) != crc) {
    return std::unexpected("chunk CRC mismatch");
  }
  size_ = declared_size;
  if (kept) {
    bytes_ = std::span(buffer_).first(filled);
    end_ = filled;
  } else {
    decoder_.begin(*codec, stored, declared_size);
    bytes_ = buffer_;
  }
  return {};
}

std::expected<FrameHeader, std::string> ChunkRecords::header() {
  const std::uint64_t left = size_ - position_;
  return read_frame_header(take(static_cast<std::size_t>(std::min<std::uint64_t>(left, kFrameHeaderSize))), left);
}

void ChunkRecords::refill(std::size_t count) {
  // The unread bytes move to the front and the window fills up behind them, growing
  // only for a take larger than the window.
  std::memmove(buffer_.data(), buffer_.data() + next_, end_ - next_);
  end_ -= next_;
  next_ = 0;
  if (count > buffer_.size()) buffer_.resize(count);
  bytes_ = buffer_;
  while (end_ < count) fill();
}

void ChunkRecords::fill() {
  const auto got = decoder_.read(std::span(buffer_).subspan(end_));
  // The checking pass decoded the same input in full, so this cannot fail or run dry.
  if (!got || *got == 0) throw Fault("a chunk decompressed differently the second time");
  end_ += *got;
}

}  // namespace sorrelvex::mcap
