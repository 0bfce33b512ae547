// The one pass over a recording shared by the import and the doctor: every message in
// file order, as the reader yields it, with any refusal of the reader as ImportError.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "mcap/message_stream.hpp"
#include "mcap_import/error.hpp"

namespace sorrelvex::mcap_import {

// What a pass works out once per channel from its topic, remembered by channel id: a
// topic may be long and every message of its channel repeats it, so looking it up per
// message would cost the topic's length each time.
template <typename T>
class PerChannel {
 public:
  // The value for the message's channel, made by `make(topic)` on its first message.
  template <typename Make>
  T& of(const mcap::Message& message, Make&& make) {
    if (message.channel_id >= values_.size()) values_.resize(std::size_t{message.channel_id} + 1);
    std::optional<T>& value = values_[message.channel_id];
    if (!value) value.emplace(make(message.topic));
    return *value;
  }

 private:
  std::vector<std::optional<T>> values_;
};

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
