// The import of one recording into the records of one episode of one robot: one
// rollout per message on a decision topic, one outcome event per message on an outcome
// topic; messages on other topics are skipped. Only each message's topic and its two
// timestamps are read. Identity, episode, boot id and policy come from the mapping.
#pragma once

#include <expected>
#include <span>
#include <vector>

#include "mcap_import/error.hpp"
#include "mcap_import/mapping.hpp"
#include "types/outcome.hpp"
#include "types/rollout.hpp"

namespace sorrelvex::mcap_import {

struct Imported {
  // In ascending clock order, step indexes 0, 1, 2, ...; ids minted after the scan.
  std::vector<types::Rollout> rollouts;
  // In file order; ids minted during the scan, so each is below every rollout id.
  std::vector<types::OutcomeEvent> outcomes;
};

// Checks the topics (DuplicateTopic), then parses boot_id and episode_id (InvalidId),
// all before the file is opened; then reads the file in one pass (Mcap on any refusal
// of the reader, with no partial result). Each record's clock is the mapping's boot id,
// the message's log or publish time as the mapping's clock source selects, and wall
// time 0. More than 2^32 decision messages is a Fault.
[[nodiscard]] std::expected<Imported, ImportError> import_mcap(std::span<const unsigned char> bytes,
                                                               const MappingConfig& mapping);

}  // namespace sorrelvex::mcap_import
