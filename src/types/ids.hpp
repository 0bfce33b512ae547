// The six UUID identifier types. Each is a distinct value type around one Uuid with
// no implicit conversion to another; text form is the 36-character lower-case
// hyphenated UUID, and `from_str` fails with IdParseError naming the type.
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include "types/uuid.hpp"

namespace sorrelvex::types {

// A failed read of an identifier from text. Display:
// "invalid {type} (expected a UUID): {reason}".
struct IdParseError {
  std::string reason;
  const char* type_name;

  [[nodiscard]] std::string message() const {
    return std::string("invalid ") + type_name + " (expected a UUID): " + reason;
  }
  friend bool operator==(const IdParseError&, const IdParseError&) = default;
};

template <typename Tag>
class Id {
 public:
  constexpr Id() = default;
  constexpr explicit Id(const Uuid& uuid) : uuid_(uuid) {}

  // A freshly minted version-7 id (all identifier types share one ordering state).
  [[nodiscard]] static Id new_v7() { return Id(Uuid::new_v7()); }

  [[nodiscard]] static std::expected<Id, IdParseError> from_str(std::string_view text)
    requires(Tag::kParsable)
  {
    auto parsed = Uuid::parse(text);
    if (!parsed) return std::unexpected(IdParseError{std::move(parsed.error()), Tag::kName});
    return Id(*parsed);
  }

  [[nodiscard]] constexpr const Uuid& uuid() const noexcept { return uuid_; }
  [[nodiscard]] std::string to_string() const { return uuid_.to_string(); }

  friend auto operator<=>(const Id&, const Id&) = default;
  friend bool operator==(const Id&, const Id&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Id& id) { return out << id.to_string(); }

 private:
  Uuid uuid_;
};

struct RolloutTag { static constexpr const char* kName = "RolloutId"; static constexpr bool kParsable = true; };
struct EpisodeTag { static constexpr const char* kName = "EpisodeId"; static constexpr bool kParsable = true; };
struct OutcomeTag { static constexpr const char* kName = "OutcomeId"; static constexpr bool kParsable = true; };
struct FeedbackTag { static constexpr const char* kName = "FeedbackId"; static constexpr bool kParsable = true; };
struct BootTag { static constexpr const char* kName = "BootId"; static constexpr bool kParsable = true; };
struct EvalRunTag { static constexpr const char* kName = "EvalRunId"; static constexpr bool kParsable = false; };

using RolloutId = Id<RolloutTag>;
using EpisodeId = Id<EpisodeTag>;
using OutcomeId = Id<OutcomeTag>;
using FeedbackId = Id<FeedbackTag>;
using BootId = Id<BootTag>;
using EvalRunId = Id<EvalRunTag>;

}  // namespace sorrelvex::types

template <typename Tag>
struct std::hash<sorrelvex::types::Id<Tag>> {
  std::size_t operator()(const sorrelvex::types::Id<Tag>& id) const noexcept { return uuid_hash_(id.uuid()); }

 private:
  std::hash<sorrelvex::types::Uuid> uuid_hash_;
};
