/*
 * Builds the doctor's diagnosis in one pass over the recording, each message updating the running
 * figures of its topic in a map keyed by topic text, so reports come out in ascending byte order.
 * A per-channel cache resolves each channel's topic to a pointer into that map once, so the map is
 * searched once per channel rather than once per message; channels that share a topic share one
 * entry. After the pass the figures become reports, and the mapping's topics are compared against
 * the ones seen.
 */
#include "mcap_import/doctor.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <utility>

#include "mcap_import/messages.hpp"

namespace sorrelvex::mcap_import {
namespace {

struct TopicStats {
  std::uint64_t message_count = 0;
  // Starts at the largest value so the first message's log time always replaces it; every topic in
  // the map has at least one message, so the minimum reported is a real time.
  std::uint64_t log_time_min = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t log_time_max = 0;
  std::uint64_t max_skew = 0;
  TopicReportRole role;
};

TopicReportRole report_role(const TopicMap& roles, std::string_view topic) {
  const auto found = roles.find(topic);
  if (found == roles.end()) return TopicReportRole::Unmapped;
  return std::holds_alternative<TopicRole::Decision>(found->second.role) ? TopicReportRole::Decision
                                                                         : TopicReportRole::Outcome;
}

// A publish time of 0 counts as unset and adds no skew; otherwise the distance either way, e.g.
// log 100 and publish 90 give 10.
std::uint64_t skew_of(const mcap::Message& message) {
  if (message.publish_time == 0) return 0;
  return message.publish_time > message.log_time ? message.publish_time - message.log_time
                                                 : message.log_time - message.publish_time;
}

}  // namespace

std::expected<Diagnosis, ImportError> diagnose(std::span<const unsigned char> bytes, const MappingConfig& mapping,
                                               std::uint64_t clock_skew_threshold_ns) {
  const auto roles = mapping.topic_roles();
  if (!roles) return std::unexpected(roles.error());

  std::map<std::string, TopicStats, std::less<>> stats;
  PerChannel<TopicStats*> stats_of;  // entries of a std::map stay where they are
  auto scanned = for_each_message(bytes, [&](const mcap::Message& message) {
    TopicStats& topic = *stats_of.of(message, [&](std::string_view name) {
      auto entry = stats.find(name);
      if (entry == stats.end()) {
        // The role is looked up once per topic, when its entry is first made.
        entry = stats.emplace(std::string(name), TopicStats{.role = report_role(*roles, name)}).first;
      }
      return &entry->second;
    });
    ++topic.message_count;
    topic.log_time_min = std::min(topic.log_time_min, message.log_time);
    topic.log_time_max = std::max(topic.log_time_max, message.log_time);
    topic.max_skew = std::max(topic.max_skew, skew_of(message));
  });
  if (!scanned) return std::unexpected(std::move(scanned.error()));

  Diagnosis out;
  out.clock_skew_threshold_ns = clock_skew_threshold_ns;
  out.topics.reserve(stats.size());
  for (const auto& [topic, figures] : stats) {
    out.topics.push_back(TopicReport{topic, figures.message_count, figures.log_time_min, figures.log_time_max,
                                     figures.max_skew, figures.role});
    if (figures.max_skew > clock_skew_threshold_ns) out.skewed_topics.push_back(topic);
  }
  // Roles iterate in ascending byte order, so missing topics come out sorted too.
  for (const auto& [topic, role] : *roles) {
    if (!stats.contains(topic)) out.missing_topics.push_back(topic);
  }
  return out;
}

}  // namespace sorrelvex::mcap_import
