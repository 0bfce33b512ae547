// The enumerations of the domain, each stored in one byte whose value is its
// position, with their fixed lower snake case texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sorrelvex::types {

// The enumerators' order is both their stored byte and their index into kEnumTexts, so reordering
// or inserting one changes the byte and the text it maps to.
enum class OutcomeKind : std::uint8_t { TeleopTakeover, EStop, Collision, DownstreamFailure, Heartbeat };
enum class FailureClass : std::uint8_t { Perception, Planning, Manipulation, Hardware, Network, Environment, Operator };
enum class JoinMethod : std::uint8_t { Explicit, Temporal, Spatial, Causal, Manual, SyntheticAbsence };
enum class LabelKind : std::uint8_t { TerminalOutcome, Intervention, Annotation, EpisodeReturn };
enum class Trust : std::uint8_t { Trusted, Untrusted };
enum class SchemaConformance : std::uint8_t { Unchecked, EdgeValidated, ConsumerValidated };

// The texts of each enumeration, in value order.
template <typename E> inline constexpr std::array<std::string_view, 0> kEnumTexts{};
// Each specialization's size must equal its enumerator count and its entries follow declaration
// order, since to_text and enum_from_text index by value.
template <> inline constexpr std::array<std::string_view, 5> kEnumTexts<OutcomeKind>{
    "teleop_takeover", "e_stop", "collision", "downstream_failure", "heartbeat"};
template <> inline constexpr std::array<std::string_view, 7> kEnumTexts<FailureClass>{
    "perception", "planning", "manipulation", "hardware", "network", "environment", "operator"};
template <> inline constexpr std::array<std::string_view, 6> kEnumTexts<JoinMethod>{
    "explicit", "temporal", "spatial", "causal", "manual", "synthetic_absence"};
template <> inline constexpr std::array<std::string_view, 4> kEnumTexts<LabelKind>{
    "terminal_outcome", "intervention", "annotation", "episode_return"};
template <> inline constexpr std::array<std::string_view, 2> kEnumTexts<Trust>{"trusted", "untrusted"};
template <> inline constexpr std::array<std::string_view, 3> kEnumTexts<SchemaConformance>{
    "unchecked", "edge_validated", "consumer_validated"};

// Requires a declared enumerator of a specialized type: the value is used directly as the array
// index.
template <typename E>
[[nodiscard]] constexpr std::string_view to_text(E value) noexcept {
  return kEnumTexts<E>[static_cast<std::size_t>(value)];
}

// Exact, case-sensitive match of a text against the enumeration's texts.
template <typename E>
[[nodiscard]] constexpr std::optional<E> enum_from_text(std::string_view text) noexcept {
  // Linear scan in value order, returning the first match: "e_stop" matches at i = 1 and yields
  // OutcomeKind::EStop, while "E_STOP" or " e_stop" yields nullopt.
  for (std::size_t i = 0; i < kEnumTexts<E>.size(); ++i) {
    if (kEnumTexts<E>[i] == text) return static_cast<E>(i);
  }
  // Also reached for every text when E has no specialization, since the primary array is empty.
  return std::nullopt;
}

}  // namespace sorrelvex::types
