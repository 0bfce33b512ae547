// The schemas and channels a stream has declared so far, by id. A declaration may be
// repeated (summary copies, a channel declared again in a later chunk) but must then
// carry the same known fields as the first, compared through their digests. Topics
// live as long as the table, at a fixed address, so a message's topic view stays valid
// while the stream is read on.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "mcap/declarations.hpp"

namespace sorrelvex::mcap {

class ChannelTable {
 public:
  // Declares a schema; id 0 (never valid) is ignored. Fails on a conflicting redeclaration.
  [[nodiscard]] std::expected<void, std::string> declare_schema(const SchemaFields& schema);

  // Declares a channel. Fails when its schema id is neither 0 nor a declared schema, when
  // its topic is not UTF-8, or on a conflicting redeclaration.
  [[nodiscard]] std::expected<void, std::string> declare_channel(ChannelFields&& channel);

  // The topic of a declared channel, or nullptr.
  [[nodiscard]] const std::string* topic(std::uint16_t channel_id) const noexcept {
    if (channel_id >= channels_.size() || !channels_[channel_id]) return nullptr;
    return &channels_[channel_id]->topic;
  }

 private:
  struct Channel {
    Digest known;  // of the known fields as first declared
    std::string topic;
  };

  std::vector<std::unique_ptr<const Digest>> schemas_;
  std::vector<std::unique_ptr<const Channel>> channels_;
};

}  // namespace sorrelvex::mcap
