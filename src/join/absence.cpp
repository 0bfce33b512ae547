/*
 * Emits synthetic success feedbacks for rollouts that no outcome bound, when heartbeats show their
 * robot alive across the whole observation window. Heartbeats are first grouped by clock domain
 * (tenant, robot, boot) into one HeartbeatTrack each. Every unattributed rollout then looks up its
 * own domain's track and asks it for the coverage of its window. On full coverage it gets one
 * feedback, whose confidence the calibrator derives from that coverage.
 */
#include "join/absence.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "join/clock_math.hpp"
#include "join/coverage.hpp"
#include "join/dedup_key.hpp"
#include "join/numeric.hpp"
#include "util/seeded_hash.hpp"

namespace sorrelvex::join {
namespace {

// The clock domain of one robot of one tenant.
struct Domain {
  // These are views, not copies, of the identity text, so a key is usable only while the strings
  // it was built from live.
  std::string_view tenant;
  std::string_view robot;
  types::BootId boot;
  friend bool operator==(const Domain&, const Domain&) = default;
};
struct DomainHash {
  std::size_t operator()(const Domain& d) const noexcept {
    // The three part hashes are mixed through multiplication by 31, so the same robot text under
    // two tenants usually lands in different buckets.
    return (text_hash(d.tenant) * 31 + text_hash(d.robot)) * 31 + boot_hash(d.boot);
  }
  util::SeededTextHash text_hash;
  std::hash<types::BootId> boot_hash;
};

// The heartbeat track of each clock domain.
using Tracks = std::unordered_map<Domain, HeartbeatTrack, DomainHash>;

Tracks tracks_by_domain(std::span<const Heartbeat> heartbeats, util::i128 tolerance) {
  std::unordered_map<Domain, std::vector<std::uint64_t>, DomainHash> samples;
  for (const Heartbeat& h : heartbeats) {
    // Monotonic stamps are comparable only within one boot, so a reboot starts a separate sample
    // list; stamps keep heartbeat input order.
    samples[{h.identity.tenant_id.str(), h.identity.robot_id.str(), h.clock.boot_id}].push_back(h.clock.mono_ns);
  }
  Tracks tracks;
  tracks.reserve(samples.size());
  for (auto& [domain, stamps] : samples) tracks.try_emplace(domain, std::move(stamps), tolerance);
  return tracks;
}

}  // namespace

void append_absence_feedbacks(const config::Config& config, const Calibrator& calibrator,
                              std::string_view calibration_version,
                              std::span<const types::Rollout> rollouts, std::span<const Heartbeat> heartbeats,
                              const std::vector<bool>& attributed, const AttributeOptions& options,
                              std::vector<types::Feedback>& out) {
  // Without a heartbeat period no tolerance can be computed, and with no rollouts there is nothing
  // to emit, so the tracks are not built.
  if (!options.heartbeat_period_ns || rollouts.empty()) return;
  const util::i128 window = window_ns(config.calibration().temporal_window_default_ms);
  const util::i128 tolerance =
      heartbeat_tolerance(*options.heartbeat_period_ns, config.calibration().heartbeat_coverage_k);
  if (window <= 0 || tolerance <= 0) return;

  const Tracks tracks = tracks_by_domain(heartbeats, tolerance);
  for (std::size_t position = 0; position < rollouts.size(); ++position) {
    // attributed is indexed by input position and must cover every rollout; rollouts an outcome
    // already bound get no absence feedback.
    if (attributed[position]) continue;
    const types::Rollout& rollout = rollouts[position];
    const auto found = tracks.find({rollout.tenant_id.str(), rollout.robot_id.str(), rollout.clock.boot_id});
    if (found == tracks.end()) continue;
    const double coverage = found->second.coverage(rollout.clock.mono_ns, window);
    // The negated test also rejects a NaN coverage; only a fully covered window passes.
    if (!(coverage >= 1.0)) continue;
    const double confidence =
        clamp01(calibrator.calibrate(coverage, types::JoinMethod::SyntheticAbsence, rollout.embodiment));
    // dedup_key comes from the rollout, join version and tolerance, so it repeats across runs,
    // while feedback_id is fresh on each call.
    out.push_back(types::Feedback{
        .feedback_id = types::FeedbackId::new_v7(),
        .tenant_id = rollout.tenant_id,
        .target = rollout.id,
        .label_kind = types::LabelKind::TerminalOutcome,
        .metric_name = options.absence_metric_name,
        .value = true,
        .join_method = types::JoinMethod::SyntheticAbsence,
        .join_confidence = static_cast<float>(confidence),
        .join_version = options.join_version,
        .calibration_version = std::string(calibration_version),
        .source_outcome_id = std::nullopt,
        .delay_ms = std::nullopt,
        .retracted = false,
        .dedup_key = absence_dedup_key(rollout, options.join_version, tolerance),
        .outcome_ts_ns = rollout.clock.ts_wall_ns,
        .credit_weight = 1.0f,
        .contributing_set_id = std::nullopt,
    });
  }
}

}  // namespace sorrelvex::join
