/*
 * Describes the mapping document as field tables for the TOML reader and turns its topic lists
 * into a role map. Each table is a function-local static, built on first use and reused
 * afterwards, and the top-level table nests the clock and topic tables. Reading a document runs
 * the reader and then the duplicate check, so a returned mapping always yields a topic map.
 */
#include "mcap_import/mapping.hpp"

#include <utility>

#include "util/toml_reader.hpp"

namespace sorrelvex::mcap_import {
namespace {

namespace toml = util::toml;
using toml::ForeignKeys;

const toml::Record<ClockConfig>& clock_config() {
  static const toml::Record<ClockConfig> record{
      "ClockConfig",
      ForeignKeys::Ignore,
      {toml::optional("source", &ClockConfig::source, toml::enumeration<ClockSource>(kClockSourceTexts))}};
  return record;
}

const toml::Record<DecisionTopic>& decision_topic() {
  static const toml::Record<DecisionTopic> record{
      "DecisionTopic", ForeignKeys::Ignore, {toml::required("topic", &DecisionTopic::topic, toml::text())}};
  return record;
}

const toml::Record<OutcomeTopic>& outcome_topic() {
  static const toml::Record<OutcomeTopic> record{
      "OutcomeTopic",
      ForeignKeys::Ignore,
      {
          toml::required("topic", &OutcomeTopic::topic, toml::text()),
          toml::required("outcome_kind", &OutcomeTopic::outcome_kind,
                         toml::enumeration<types::OutcomeKind>(types::kEnumTexts<types::OutcomeKind>)),
      }};
  return record;
}

const toml::Record<MappingConfig>& document() {
  using R = MappingConfig;
  // Only this top level rejects foreign keys: a misspelt top-level key is an error, while extra
  // keys inside `[clock]` or a topic entry are skipped.
  static const toml::Record<R> record{
      "MappingConfig",
      ForeignKeys::Reject,
      {
          toml::required("tenant_id", &R::tenant_id, toml::text()),
          toml::required("robot_id", &R::robot_id, toml::text()),
          toml::required("boot_id", &R::boot_id, toml::text()),
          toml::required("episode_id", &R::episode_id, toml::text()),
          toml::required("embodiment", &R::embodiment, toml::text()),
          toml::required("policy_version", &R::policy_version, toml::text()),
          toml::required("task_id", &R::task_id, toml::text()),
          toml::optional("model_hash", &R::model_hash, toml::text()),
          toml::optional("clock", &R::clock, toml::record(clock_config())),
          toml::optional("decisions", &R::decisions, toml::sequence_of(toml::record(decision_topic()))),
          toml::optional("outcomes", &R::outcomes, toml::sequence_of(toml::record(outcome_topic()))),
      }};
  return record;
}

}  // namespace

std::expected<MappingConfig, ImportError> MappingConfig::from_toml(std::string_view text) {
  auto mapping = toml::read_document(text, document());
  if (!mapping) return std::unexpected(ImportError{ImportError::Mapping{std::move(mapping.error())}});
  // The map itself is dropped; only its failure matters here, and callers rebuild it with
  // topic_roles when they need it.
  if (auto roles = mapping->topic_roles(); !roles) return std::unexpected(std::move(roles.error()));
  return std::move(*mapping);
}

std::expected<TopicMap, ImportError> MappingConfig::topic_roles() const {
  TopicMap roles;
  // try_emplace reports false when the topic is already present, without replacing its entry.
  const auto insert = [&](const std::string& topic, TopicRole role) {
    return roles.try_emplace(topic, role).second;
  };
  for (const DecisionTopic& entry : decisions) {
    if (!insert(entry.topic, TopicRole{TopicRole::Decision{}})) {
      return std::unexpected(ImportError{ImportError::DuplicateTopic{entry.topic}});
    }
  }
  // Outcome topics are checked against the decision topics too: `a` listed under both decisions
  // and outcomes fails with DuplicateTopic carrying `a`.
  for (const OutcomeTopic& entry : outcomes) {
    if (!insert(entry.topic, TopicRole{TopicRole::Outcome{entry.outcome_kind}})) {
      return std::unexpected(ImportError{ImportError::DuplicateTopic{entry.topic}});
    }
  }
  return roles;
}

}  // namespace sorrelvex::mcap_import
