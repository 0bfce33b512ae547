// What a training slice asks for: the filters, the confidence gate and the grain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/enums.hpp"

namespace sorrelvex::curation {

// The unit the slice is meant for. Recorded in the spec and hashed, it selects
// nothing: both grains pin the same items.
enum class Grain : std::uint8_t { Rollout, Episode };

// "rollout" or "episode".
[[nodiscard]] constexpr std::string_view grain_text(Grain grain) noexcept {
  return grain == Grain::Rollout ? "rollout" : "episode";
}

// Exact, case-sensitive reading of a grain text.
[[nodiscard]] constexpr std::optional<Grain> grain_from_text(std::string_view text) noexcept {
  if (text == "rollout") return Grain::Rollout;
  if (text == "episode") return Grain::Episode;
  return std::nullopt;
}

// Half-open window [start_ns, end_ns) on the binding's outcome time; an absent
// bound does not limit.
struct OutcomeTsWindow {
  std::optional<std::int64_t> start_ns;
  std::optional<std::int64_t> end_ns;
};

// The slice request. Fields are in the order of the slice's canonical view; absent
// filters keep everything.
struct SliceSpec {
  std::optional<std::string> policy_version;          // exact match on the rollout
  std::optional<types::FailureClass> failure_class;   // the binding's failure-class value
  std::optional<std::string> task_id;                 // exact match on the rollout
  std::optional<std::string> site;                    // exact match on the rollout's "site" tag
  OutcomeTsWindow outcome_ts;
  float min_confidence = 0.8F;  // bindings below it are held back for review
  bool include_synthetic = false;
  Grain grain = Grain::Rollout;
};

}  // namespace sorrelvex::curation
