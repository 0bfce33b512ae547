// The one pass over a recording shared by the import and the doctor: every message in
// file order, as the reader yields it, with any refusal of the reader as ImportError.
#pragma once

#include <expected>
#include <span>
#include <utility>

#include "mcap/message_stream.hpp"
#include "mcap_import/error.hpp"

namespace sorrelvex::mcap_import {

// Calls `on_message(const mcap::Message&)` for each message until the stream ends.
// A failure to open the stream, or an error item, ends the pass with ImportError::Mcap.
template <typename OnMessage>
[[nodiscard]] std::expected<void, ImportError> for_each_message(std::span<const unsigned char> bytes,
                                                                OnMessage&& on_message) {
  auto stream = mcap::MessageStream::open(bytes);
  if (!stream) return std::unexpected(ImportError{ImportError::Mcap{std::move(stream.error())}});
  for (;;) {
    auto item = stream->next();
    if (!item) return std::unexpected(ImportError{ImportError::Mcap{std::move(item.error())}});
    if (!item->has_value()) return {};
    on_message(**item);
  }
}

}  // namespace sorrelvex::mcap_import
