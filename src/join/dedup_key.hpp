// Deduplication keys of feedback records. Both forms end in an FNV-1a 64-bit digest
// of a fixed byte layout (16 lower-case hex digits), so two runs over the same
// records and join version give the same keys while their feedback ids differ.
#pragma once

#include <string>
#include <string_view>

#include "types/enums.hpp"
#include "types/ids.hpp"
#include "types/outcome.hpp"
#include "types/rollout.hpp"
#include "util/int128.hpp"

namespace sorrelvex::join {

// "dk2:out:{outcome id}|tgt:rollout:{rollout id}|method:{method}|jv:{join_version}|digest:{d}",
// d over: outcome id (16 bytes), rollout id (16), rollout boot id (16), rollout
// mono_ns (8, little-endian), outcome mono_ns (8, little-endian), join_version bytes.
[[nodiscard]] std::string outcome_dedup_key(const types::OutcomeEvent& outcome,
                                            const types::Rollout& rollout,
                                            types::JoinMethod method, std::string_view join_version);

// "dk2:absence|tgt:rollout:{rollout id}|jv:{join_version}|digest:{d}", d over: rollout
// id (16 bytes), rollout boot id (16), rollout mono_ns (8, little-endian),
// join_version bytes, tolerance (16, two's complement little-endian).
[[nodiscard]] std::string absence_dedup_key(const types::Rollout& rollout,
                                            std::string_view join_version, util::i128 tolerance);

}  // namespace sorrelvex::join
