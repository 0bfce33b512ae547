/*
 * Expands a whole chunk into a buffer the expander owns, growing the buffer as output arrives.
 * expand() creates or resets the codec's context, then repeats decoding steps; before each step it
 * fails at the limit and enlarges the buffer when it is full. The steps append at the running
 * offset and return the decoder's hint. The loop ends when a frame completes with all input
 * consumed, and the total must equal the declared size. The returned span points into buffer_, so
 * the next expand invalidates it.
 */
#include "mcap/chunk_expander.hpp"

#include <algorithm>
#include <limits>
#include <new>

namespace sorrelvex::mcap {
namespace {

// The first buffer size; it doubles from there as output arrives.
constexpr std::size_t kInitialBuffer = std::size_t{64} << 10;

}  // namespace

std::expected<std::span<const unsigned char>, std::string> ChunkExpander::expand(
    Codec codec, std::span<const unsigned char> input, std::uint64_t declared_size) {
  const char* name = codec == Codec::zstd ? "zstd" : "lz4";
  const auto wrong_size = [&](std::size_t written) {
    return std::unexpected(std::string(name) + " data expands to " + std::to_string(written) +
                           " bytes, declared " + std::to_string(declared_size));
  };
  if (input.empty()) {
    // Empty input is accepted only when the declared size is 0.
    if (declared_size != 0) return wrong_size(0);
    return std::span<const unsigned char>{};
  }
  if (codec == Codec::zstd) {
    if (!zstd_) {
      zstd_.reset(ZSTD_createDCtx());
      if (!zstd_) throw std::bad_alloc();
    } else {
      ZSTD_DCtx_reset(zstd_.get(), ZSTD_reset_session_only);
    }
  } else if (!lz4_) {
    LZ4F_dctx* context = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) throw std::bad_alloc();
    lz4_.reset(context);
  } else {
    LZ4F_resetDecompressionContext(lz4_.get());
  }

  // Output may run to one byte past the declared size, which shows it is too long.
  constexpr auto kMaxSize = std::numeric_limits<std::size_t>::max();
  // The limit saturates at the largest size_t; otherwise declared 1000 gives 1001.
  const std::size_t limit =
      declared_size >= kMaxSize ? kMaxSize : static_cast<std::size_t>(declared_size) + 1;
  std::size_t read = 0;
  std::size_t written = 0;
  for (;;) {
    // Writing the extra byte is how overlong output shows itself: with declared 100, reaching 101
    // written bytes fails here.
    if (written == limit) {
      return std::unexpected(std::string(name) + " data expands past the declared " +
                             std::to_string(declared_size) + " bytes");
    }
    if (written == buffer_.size()) {
      // Worked example: with a limit of 100001, a first growth gives 65536 bytes and the next
      // gives min(100001, 131072) = 100001. A buffer kept larger from an earlier chunk is reused
      // without resizing.
      buffer_.resize(std::min(limit, std::max(kInitialBuffer, buffer_.size() * 2)));
    }
    const std::size_t read_before = read;
    const std::size_t written_before = written;
    const auto hint = codec == Codec::zstd ? zstd_step(input, &read, &written, limit)
                                           : lz4_step(input, &read, &written, limit);
    if (!hint) return std::unexpected(std::string(name) + " data does not decompress: " + hint.error());
    // The finish condition is the same as in the streaming decoder: a completed frame and all
    // input consumed.
    if (*hint == 0 && read == input.size()) break;
    // No input consumed and no output produced means the input stops partway through a frame.
    if (read == read_before && written == written_before) {
      return std::unexpected(std::string(name) + " data ends inside a frame");
    }
  }
  // Short output fails here too, as does a final frame that ends exactly on the extra byte: 99 or
  // 101 bytes against a declared 100.
  if (written != declared_size) return wrong_size(written);
  return std::span<const unsigned char>(buffer_.data(), written);
}

std::expected<std::size_t, std::string> ChunkExpander::zstd_step(
    std::span<const unsigned char> input, std::size_t* read, std::size_t* written,
    std::size_t limit) {
  // The output position starts at *written so zstd appends after earlier output, and the size is
  // capped at the limit.
  ZSTD_outBuffer out{buffer_.data(), std::min(buffer_.size(), limit), *written};
  ZSTD_inBuffer in{input.data(), input.size(), *read};
  const std::size_t hint = ZSTD_decompressStream(zstd_.get(), &out, &in);
  if (ZSTD_isError(hint)) return std::unexpected(std::string(ZSTD_getErrorName(hint)));
  *read = in.pos;
  *written = out.pos;
  return hint;
}

std::expected<std::size_t, std::string> ChunkExpander::lz4_step(
    std::span<const unsigned char> input, std::size_t* read, std::size_t* written,
    std::size_t limit) {
  // The room is what is left in the buffer up to the limit; the call returns the bytes written
  // through out_size and the bytes consumed through in_size.
  std::size_t out_size = std::min(buffer_.size(), limit) - *written;
  std::size_t in_size = input.size() - *read;
  const std::size_t hint = LZ4F_decompress(lz4_.get(), buffer_.data() + *written, &out_size,
                                           input.data() + *read, &in_size, nullptr);
  if (LZ4F_isError(hint)) return std::unexpected(std::string(LZ4F_getErrorName(hint)));
  *read += in_size;
  *written += out_size;
  return hint;
}

}  // namespace sorrelvex::mcap
