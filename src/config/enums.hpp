// The enumerations of the configuration, each stored in one byte whose value is its
// position, with their TOML texts (to_text / enum_from_text of types/enums.hpp).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "types/enums.hpp"

namespace sorrelvex::config {

enum class ActionSpace : std::uint8_t { JointPosition, JointVelocity, EndEffectorPose, Discrete };
enum class MetricLevel : std::uint8_t { Inference, Episode };
enum class MetricKindTag : std::uint8_t { Boolean, Float, FailureClass };
enum class Optimize : std::uint8_t { Max, Min };
enum class Severity : std::uint8_t { Standard, Critical };

}  // namespace sorrelvex::config

namespace sorrelvex::types {

template <> inline constexpr std::array<std::string_view, 4> kEnumTexts<config::ActionSpace>{
    "joint_position", "joint_velocity", "end_effector_pose", "discrete"};
template <> inline constexpr std::array<std::string_view, 2> kEnumTexts<config::MetricLevel>{"inference", "episode"};
template <> inline constexpr std::array<std::string_view, 3> kEnumTexts<config::MetricKindTag>{
    "boolean", "float", "failure_class"};
template <> inline constexpr std::array<std::string_view, 2> kEnumTexts<config::Optimize>{"max", "min"};
template <> inline constexpr std::array<std::string_view, 2> kEnumTexts<config::Severity>{"standard", "critical"};

}  // namespace sorrelvex::types
