// Streaming decompression of one compressed chunk: the caller pulls the output piece
// by piece into buffers of its own, so a chunk is never held whole. The output is
// capped at one byte past the chunk's declared size, which shows it is too long, so
// decoding stops as soon as a chunk runs past what it declares. zstd input may hold
// several frames; lz4 input is the lz4 frame format, possibly several frames. The
// decoder contexts are kept and reused from chunk to chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include <lz4frame.h>
#include <zstd.h>

namespace sorrelvex::mcap {

enum class Codec : std::uint8_t { zstd, lz4 };

class ChunkDecoder {
 public:
  // Starts decoding `input`, which must outlive the decoding, for a chunk that declares
  // `declared_size` bytes. Empty input is an empty chunk: done at once, without a decoder.
  void begin(Codec codec, std::span<const unsigned char> input, std::uint64_t declared_size);

  // Writes the next output into `out` until it is full or the input is done; returns the
  // bytes written, or why decoding failed: "{codec} data does not decompress: {decoder's
  // error}", "... ends inside a frame", "... expands past the declared {n} bytes". A
  // decoder that cannot allocate its memory throws std::bad_alloc.
  [[nodiscard]] std::expected<std::size_t, std::string> read(std::span<unsigned char> out);

  // The input is consumed and its last frame complete.
  [[nodiscard]] bool done() const noexcept { return done_; }
  // Bytes written since begin().
  [[nodiscard]] std::uint64_t written() const noexcept { return written_; }

  // "{codec} data expands to {written} bytes, declared {declared}".
  [[nodiscard]] std::string wrong_size() const;

 private:
  struct ZstdFree {
    void operator()(ZSTD_DCtx* context) const noexcept { ZSTD_freeDCtx(context); }
  };
  struct Lz4Free {
    void operator()(LZ4F_dctx* context) const noexcept { LZ4F_freeDecompressionContext(context); }
  };

  [[nodiscard]] std::string failure(const std::string& what) const;
  // One decoding call into `out`: advances read_ and returns the bytes written and the
  // decoder's hint (0 once a frame is complete), or the decoder's error text.
  struct Step {
    std::size_t written;
    std::size_t hint;
  };
  [[nodiscard]] std::expected<Step, std::string> zstd_step(std::span<unsigned char> out);
  [[nodiscard]] std::expected<Step, std::string> lz4_step(std::span<unsigned char> out);

  Codec codec_ = Codec::zstd;
  std::span<const unsigned char> input_;
  std::size_t read_ = 0;
  std::uint64_t declared_ = 0;
  std::uint64_t limit_ = 0;  // declared_ + 1, saturated
  std::uint64_t written_ = 0;
  bool done_ = true;
  std::unique_ptr<ZSTD_DCtx, ZstdFree> zstd_;
  std::unique_ptr<LZ4F_dctx, Lz4Free> lz4_;
};

}  // namespace sorrelvex::mcap
