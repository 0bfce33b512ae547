/*
 * Keeps id-indexed tables of declared schemas and channels, growing them on demand. A first
 * declaration stores its digest, and for a channel also its topic, behind a unique_ptr; later
 * declarations are only compared against it. A channel's schema must already be in the table, so
 * schemas have to be declared before the channels that use them.
 */
#include "mcap/channel_table.hpp"

#include <utility>

#include "util/utf8.hpp"

namespace sorrelvex::mcap {
namespace {

// Grows an id-indexed table so that `id` is a valid index.
template <typename T>
void make_room(std::vector<T>& table, std::uint16_t id) {
  // An id is at most 65535, so a table never exceeds 65536 slots.
  if (id >= table.size()) table.resize(static_cast<std::size_t>(id) + 1);
}

}  // namespace

std::expected<void, std::string> ChannelTable::declare_schema(const SchemaFields& schema) {
  // Id 0 succeeds without storing anything.
  if (schema.id == 0) return {};
  make_room(schemas_, schema.id);
  auto& slot = schemas_[schema.id];
  if (!slot) {
    slot = std::make_unique<const Digest>(schema.known);
  } else if (*slot != schema.known) {
    return std::unexpected("schema " + std::to_string(schema.id) + " redeclared with different fields");
  }
  return {};
}

std::expected<void, std::string> ChannelTable::declare_channel(ChannelFields&& channel) {
  const auto fail = [&](const std::string& what) {
    return std::unexpected("channel " + std::to_string(channel.id) + " " + what);
  };
  // Schema id 0 means no schema and passes without a lookup.
  if (channel.schema_id != 0 &&
      (channel.schema_id >= schemas_.size() || !schemas_[channel.schema_id])) {
    return fail("refers to undeclared schema " + std::to_string(channel.schema_id));
  }
  make_room(channels_, channel.id);
  auto& slot = channels_[channel.id];
  // A matching redeclaration returns before the UTF-8 check, so its topic is neither validated nor
  // stored.
  if (slot) {
    if (slot->known != channel.known) return fail("redeclared with different fields");
    return {};
  }
  if (!util::is_valid_utf8(channel.topic)) return fail("topic is not valid UTF-8");
  // Heap storage keeps each topic at a fixed address while channels_ is resized, which is what
  // lets topic() pointers stay valid.
  slot = std::make_unique<Channel>(Channel{channel.known, std::move(channel.topic)});
  return {};
}

}  // namespace sorrelvex::mcap
