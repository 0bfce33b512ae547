#include "mcap/channel_table.hpp"

#include <algorithm>

#include "util/utf8.hpp"

namespace sorrelvex::mcap {
namespace {

bool same_bytes(std::string_view stored, std::span<const unsigned char> bytes) noexcept {
  return std::equal(stored.begin(), stored.end(), bytes.begin(), bytes.end(),
                    [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

std::string copy_of(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Grows an id-indexed table so that `id` is a valid index.
template <typename T>
void make_room(std::vector<T>& table, std::uint16_t id) {
  if (id >= table.size()) table.resize(static_cast<std::size_t>(id) + 1);
}

}  // namespace

std::expected<void, std::string> ChannelTable::declare_schema(const SchemaFields& schema) {
  if (schema.id == 0) return {};
  make_room(schemas_, schema.id);
  auto& slot = schemas_[schema.id];
  if (!slot) {
    slot = std::make_unique<const std::string>(copy_of(schema.known));
  } else if (!same_bytes(*slot, schema.known)) {
    return std::unexpected("schema " + std::to_string(schema.id) + " redeclared with different fields");
  }
  return {};
}

std::expected<void, std::string> ChannelTable::declare_channel(const ChannelFields& channel) {
  const auto fail = [&](const std::string& what) {
    return std::unexpected("channel " + std::to_string(channel.id) + " " + what);
  };
  if (channel.schema_id != 0 &&
      (channel.schema_id >= schemas_.size() || !schemas_[channel.schema_id])) {
    return fail("refers to undeclared schema " + std::to_string(channel.schema_id));
  }
  make_room(channels_, channel.id);
  auto& slot = channels_[channel.id];
  if (slot) {
    if (!same_bytes(slot->known, channel.known)) {
      return fail("redeclared with different fields");
    }
    return {};
  }
  if (!util::is_valid_utf8(channel.topic)) return fail("topic is not valid UTF-8");
  auto entry = std::make_unique<Channel>();
  entry->known = copy_of(channel.known);
  // The topic sits at the same place in the copy as in the record.
  const auto topic_at = static_cast<std::size_t>(
      reinterpret_cast<const unsigned char*>(channel.topic.data()) - channel.known.data());
  entry->topic = std::string_view(entry->known).substr(topic_at, channel.topic.size());
  slot = std::move(entry);
  return {};
}

}  // namespace sorrelvex::mcap
