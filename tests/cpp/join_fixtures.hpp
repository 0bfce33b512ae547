// Small builders of rollouts, outcomes and ids, and a recording calibrator, for the
// attribution tests.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "join/calibrator.hpp"
#include "types/outcome.hpp"
#include "types/rollout.hpp"

namespace sorrelvex::join::testing {

// A UUID with `last` in its final byte (and `tag` in the first): stable, readable ids.
inline types::Uuid uuid(std::uint8_t last, std::uint8_t tag = 0) {
  types::Uuid id;
  id.bytes[0] = tag;
  id.bytes[15] = last;
  return id;
}

inline types::Uuid parse_uuid(std::string_view text) { return *types::Uuid::parse(text); }

inline types::BootId boot(std::uint8_t n) { return types::BootId(uuid(n, 0xb0)); }

inline types::Rollout rollout(std::uint8_t id, std::uint64_t mono_ns, std::string tenant = "acme",
                              std::string robot = "r1", std::string embodiment = "arm",
                              types::BootId boot_id = boot(1)) {
  types::Rollout r = types::Rollout::make(
      {types::TenantId(std::move(tenant)), types::RobotId(std::move(robot))},
      types::EpisodeId(uuid(id, 0xe0)), 0, {boot_id, mono_ns, 0}, types::PolicyVersion("p1"), "",
      std::move(embodiment), "task", {}, {}, {}, 0);
  r.id = types::RolloutId(uuid(id, 0x01));
  return r;
}

inline types::OutcomeEvent outcome(std::uint8_t id, std::uint64_t mono_ns,
                                   types::OutcomeKind kind = types::OutcomeKind::TeleopTakeover,
                                   std::string tenant = "acme", std::string robot = "r1",
                                   types::BootId boot_id = boot(1)) {
  types::OutcomeEvent o = types::OutcomeEvent::make(
      {types::TenantId(std::move(tenant)), types::RobotId(std::move(robot))},
      {boot_id, mono_ns, static_cast<std::int64_t>(mono_ns) + 7}, kind, {});
  o.outcome_id = types::OutcomeId(uuid(id, 0x0c));
  return o;
}

// Arm: a clock-safe 250 ms collision window and a 1 s e-stop window without
// colocation; base: no windows. Default window, coverage factor and version as given.
inline config::Config make_config(std::uint64_t default_window_ms = 2000, std::string coverage_k = "2.0",
                                  std::string version = "calib-v1") {
  const std::string text =
      "[embodiments.Arm]\naction_space = \"joint_position\"\n"
      "[embodiments.Arm.attribution.collision]\nwindow_ms = 250\nrequires_monotonic_colocation = true\n"
      "[embodiments.Arm.attribution.e_stop]\nwindow_ms = 1000\nrequires_monotonic_colocation = false\n"
      "[embodiments.base]\naction_space = \"discrete\"\n"
      "[calibration]\nversion = \"" + version + "\"\ntemporal_window_default_ms = " +
      std::to_string(default_window_ms) + "\nheartbeat_coverage_k = " + coverage_k + "\n";
  auto config = config::Config::from_toml_str(text);
  if (!config) throw std::runtime_error("test configuration does not load");
  return std::move(*config);
}

// Answers every call with `value` and records what it was asked.
class RecordingCalibrator final : public Calibrator {
 public:
  struct Call {
    double raw;
    types::JoinMethod method;
    std::string embodiment;
  };
  explicit RecordingCalibrator(double value) : value_(value) {}
  void write_debug(std::string& out) const override { out += "RecordingCalibrator"; }
  [[nodiscard]] double calibrate(double raw, types::JoinMethod method,
                                 std::string_view embodiment) const override {
    calls.push_back({raw, method, std::string(embodiment)});
    return value_;
  }
  mutable std::vector<Call> calls;

 private:
  double value_;
};

}  // namespace sorrelvex::join::testing
