/*
 * Decompresses one chunk piece by piece into buffers the caller supplies, driving a zstd or lz4
 * context one call at a time. begin() records the input and the size limit and creates or resets
 * the codec's context. read() repeats decoder steps until the buffer fills, the input ends on a
 * frame boundary, or an error or the limit is hit. The step functions advance read_, which read()
 * compares to detect a stall. Afterwards the caller compares written() with the declared size and
 * uses wrong_size() for the message.
 */
#include "mcap/chunk_decoder.hpp"

#include <zstd_errors.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string_view>

namespace sorrelvex::mcap {

void ChunkDecoder::begin(Codec codec, std::span<const unsigned char> input, std::uint64_t declared_size) {
  codec_ = codec;
  input_ = input;
  read_ = 0;
  declared_ = declared_size;
  // The limit saturates so that the maximum size does not wrap to 0: declared 100 gives a limit of
  // 101.
  limit_ = declared_size == std::numeric_limits<std::uint64_t>::max() ? declared_size : declared_size + 1;
  written_ = 0;
  // Empty input finishes at once, before any context is created or touched.
  done_ = input.empty();
  if (done_) return;
  if (codec == Codec::zstd) {
    if (!zstd_) {
      zstd_.reset(ZSTD_createDCtx());
      if (!zstd_) throw std::bad_alloc();
    } else {
      // Resetting only the session drops state left by a previous, possibly failed chunk.
      ZSTD_DCtx_reset(zstd_.get(), ZSTD_reset_session_only);
    }
  } else if (!lz4_) {
    LZ4F_dctx* context = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) throw std::bad_alloc();
    lz4_.reset(context);
  } else {
    LZ4F_resetDecompressionContext(lz4_.get());
  }
}

std::expected<std::size_t, std::string> ChunkDecoder::read(std::span<unsigned char> out) {
  std::size_t got = 0;
  while (!done_) {
    // This check comes before the full-buffer check, so reaching one byte past the declared size
    // fails on the next pass even when the caller's buffer has just filled.
    if (written_ == limit_) return std::unexpected(failure("expands past the declared " + std::to_string(declared_) + " bytes"));
    if (got == out.size()) break;
    // The slice is also trimmed to the room left before the limit, so no step can write past
    // limit_.
    const auto space = out.subspan(got, static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - got, limit_ - written_)));
    const std::size_t read_before = read_;
    const auto step = codec_ == Codec::zstd ? zstd_step(space) : lz4_step(space);
    if (!step) return std::unexpected(failure("does not decompress: " + step.error()));
    got += step->written;
    written_ += step->written;
    // Decoding is done only when a frame has just completed and every input byte is consumed;
    // leftover input after a complete frame is decoded as another frame.
    if (step->hint == 0 && read_ == input_.size()) {
      done_ = true;
    } else if (read_ == read_before && step->written == 0) {
      return std::unexpected(failure("ends inside a frame"));
    }
  }
  return got;
}

std::string ChunkDecoder::wrong_size() const {
  return failure("expands to " + std::to_string(written_) + " bytes, declared " + std::to_string(declared_));
}

std::string ChunkDecoder::failure(const std::string& what) const {
  return std::string(codec_ == Codec::zstd ? "zstd" : "lz4") + " data " + what;
}

std::expected<ChunkDecoder::Step, std::string> ChunkDecoder::zstd_step(std::span<unsigned char> out) {
  ZSTD_outBuffer to{out.data(), out.size(), 0};
  ZSTD_inBuffer from{input_.data(), input_.size(), read_};
  const std::size_t hint = ZSTD_decompressStream(zstd_.get(), &to, &from);
  if (ZSTD_isError(hint)) {
    // An allocation failure is raised as an exception rather than reported as bad data.
    if (ZSTD_getErrorCode(hint) == ZSTD_error_memory_allocation) throw std::bad_alloc();
    return std::unexpected(std::string(ZSTD_getErrorName(hint)));
  }
  read_ = from.pos;
  return Step{to.pos, hint};
}

std::expected<ChunkDecoder::Step, std::string> ChunkDecoder::lz4_step(std::span<unsigned char> out) {
  std::size_t out_size = out.size();
  std::size_t in_size = input_.size() - read_;
  const std::size_t hint = LZ4F_decompress(lz4_.get(), out.data(), &out_size, input_.data() + read_, &in_size, nullptr);
  if (LZ4F_isError(hint)) {
    // The frame API names its errors; its static-only error codes are not needed for this one.
    const std::string_view name = LZ4F_getErrorName(hint);
    if (name == "ERROR_allocation_failed") throw std::bad_alloc();
    return std::unexpected(std::string(name));
  }
  // LZ4F_decompress reports the bytes it consumed through in_size and the bytes it wrote through
  // out_size.
  read_ += in_size;
  return Step{out_size, hint};
}

}  // namespace sorrelvex::mcap
