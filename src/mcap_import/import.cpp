/*
 * Turns one recording into rollouts and outcome events in two stages. The scan resolves each
 * channel's topic to its role once through a per-channel cache, builds an outcome event at once
 * for an outcome topic, and only collects the chosen timestamp for a decision topic. After the
 * scan the decision stamps are sorted and each rollout is built in place with its step index equal
 * to its position in that order. Every mapping value that can fail is checked before the file is
 * read, so a bad mapping never costs a scan.
 */
#include "mcap_import/import.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "mcap_import/messages.hpp"
#include "platform/memory.hpp"
#include "util/fault.hpp"

namespace sorrelvex::mcap_import {
namespace {

template <typename Id>
std::expected<Id, ImportError> parse_id(const std::string& text, std::string_view field) {
  // The identifier's own parse error text is kept and tagged with the mapping field it came from.
  auto id = Id::from_str(text);
  if (!id) return std::unexpected(ImportError{ImportError::InvalidId{field, id.error().message()}});
  return *id;
}

// Converts to what `make` returns, so that emplace_back initialises the element with
// that result directly instead of moving a finished record into place.
template <typename Make>
struct InPlace {
  Make make;
  operator std::invoke_result_t<Make&>() { return make(); }
};

types::RobotIdentity identity_of(const MappingConfig& mapping) {
  return {types::TenantId(mapping.tenant_id), types::RobotId(mapping.robot_id)};
}

}  // namespace

std::expected<Imported, ImportError> import_mcap(std::span<const unsigned char> bytes,
                                                 const MappingConfig& mapping) {
  const auto roles = mapping.topic_roles();
  if (!roles) return std::unexpected(roles.error());
  const auto boot_id = parse_id<types::BootId>(mapping.boot_id, "boot_id");
  if (!boot_id) return std::unexpected(boot_id.error());
  const auto episode_id = parse_id<types::EpisodeId>(mapping.episode_id, "episode_id");
  if (!episode_id) return std::unexpected(episode_id.error());

  const bool publish_time = mapping.clock.source == ClockSource::PublishTime;
  Imported out;
  std::vector<std::uint64_t> decision_stamps;
  PerChannel<const TopicRole*> role_of;  // null for an unmapped topic
  auto scanned = for_each_message(bytes, [&](const mcap::Message& message) {
    // The cached pointers point into `roles`, which is const and unchanged for the whole pass, so
    // they stay valid.
    const TopicRole* role = role_of.of(message, [&](std::string_view topic) -> const TopicRole* {
      const auto found = roles->find(topic);
      return found == roles->end() ? nullptr : &found->second;
    });
    if (role == nullptr) return;
    const std::uint64_t stamp = publish_time ? message.publish_time : message.log_time;
    if (const auto* outcome = std::get_if<TopicRole::Outcome>(&role->role)) {
      out.outcomes.push_back(types::OutcomeEvent::make(identity_of(mapping), types::MonoClock{*boot_id, stamp, 0},
                                                       outcome->kind, types::BoundedBlob{}));
    } else {
      decision_stamps.push_back(stamp);
    }
  });
  if (!scanned) return std::unexpected(std::move(scanned.error()));

  // The step index is 32 bits wide: 2^32 positions, 0 to 2^32 - 1.
  if (decision_stamps.size() > std::uint64_t{std::numeric_limits<std::uint32_t>::max()} + 1) {
    throw Fault("more than u32::MAX decisions in one file; step_index is u32 by schema");
  }
  // Recordings are mostly written in time order already.
  if (!std::ranges::is_sorted(decision_stamps)) std::ranges::sort(decision_stamps);
  // Reserving first makes data() and capacity() describe the final buffer for the advice below and
  // means no emplace_back reallocates; with no decisions the advice gets zero bytes and does
  // nothing.
  out.rollouts.reserve(decision_stamps.size());
  // Many rollouts fill a large fresh buffer: huge pages spare most of its page faults.
  platform::advise_huge_pages(out.rollouts.data(), out.rollouts.capacity() * sizeof(types::Rollout));
  // Steps follow sorted clock order, not file order: stamps read as 30, 10, 20 become steps 0, 1,
  // 2 at 10, 20, 30.
  for (std::size_t step = 0; step < decision_stamps.size(); ++step) {
    out.rollouts.emplace_back(InPlace{[&] {
      return types::Rollout::make(identity_of(mapping), *episode_id, static_cast<std::uint32_t>(step),
                                  types::MonoClock{*boot_id, decision_stamps[step], 0},
                                  types::PolicyVersion(mapping.policy_version), mapping.model_hash,
                                  mapping.embodiment, mapping.task_id, types::PayloadRef{}, types::PayloadRef{},
                                  types::BoundedBlob{}, 0);
    }});
  }
  return out;
}

}  // namespace sorrelvex::mcap_import
