// libFuzzer target for the MCAP message stream: over any bytes, opening and reading to
// the end must finish with the end or an error, without a crash, a sanitizer report or
// runaway memory, and every topic and error text it hands out must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "mcap/message_stream.hpp"
#include "util/utf8.hpp"

namespace {

void require_utf8(std::string_view text) {
  if (!sorrelvex::util::is_valid_utf8(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto stream = sorrelvex::mcap::MessageStream::open(std::span<const unsigned char>(data, size));
  if (!stream) {
    require_utf8(stream.error().message());
    return 0;
  }
  for (;;) {
    const auto item = stream->next();
    if (!item) {
      require_utf8(item.error().message());
      return 0;
    }
    if (!*item) return 0;
    require_utf8((*item)->topic);
  }
}
