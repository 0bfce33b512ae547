// Decompression of chunk records into one buffer that the expander owns and reuses
// from chunk to chunk. The buffer grows only as decompressed output actually arrives,
// never beyond the declared size (plus one byte, to notice output past it), so a
// declared size in a damaged or hostile file is never allocated on trust. The output
// must come to exactly the declared size. zstd input may hold several frames; lz4
// input is the lz4 frame format, possibly several frames.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <lz4frame.h>
#include <zstd.h>

namespace sorrelvex::mcap {

enum class Codec : std::uint8_t { zstd, lz4 };

class ChunkExpander {
 public:
  // The decompressed bytes, valid until the next call; or the reason decompression
  // failed. Empty input is an empty chunk: it expands to nothing, without a decoder.
  [[nodiscard]] std::expected<std::span<const unsigned char>, std::string> expand(
      Codec codec, std::span<const unsigned char> input, std::uint64_t declared_size);

 private:
  struct ZstdFree {
    void operator()(ZSTD_DCtx* context) const noexcept { ZSTD_freeDCtx(context); }
  };
  struct Lz4Free {
    void operator()(LZ4F_dctx* context) const noexcept { LZ4F_freeDecompressionContext(context); }
  };

  // One decoding call: consumes from `input` at `*read`, writes to the buffer at
  // `*written` up to `limit`; returns the decoder's hint (0 once a frame is complete)
  // or the decoder's error text.
  std::expected<std::size_t, std::string> zstd_step(std::span<const unsigned char> input,
                                                    std::size_t* read, std::size_t* written,
                                                    std::size_t limit);
  std::expected<std::size_t, std::string> lz4_step(std::span<const unsigned char> input,
                                                   std::size_t* read, std::size_t* written,
                                                   std::size_t limit);

  std::vector<unsigned char> buffer_;
  std::unique_ptr<ZSTD_DCtx, ZstdFree> zstd_;
  std::unique_ptr<LZ4F_dctx, Lz4Free> lz4_;
};

}  // namespace sorrelvex::mcap
