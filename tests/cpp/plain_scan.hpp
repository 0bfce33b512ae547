// The attribution cascade transcribed directly, with no index: every join scans the
// whole rollout list and asks the configuration for each visited rollout's window,
// and the absence pass collects each rollout's heartbeats by scanning them all. The
// engine must give the same reports (apart from freshly minted ids); the differential
// test and the join benchmark compare against it.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "join/calibrator.hpp"
#include "join/clock_math.hpp"
#include "join/coverage.hpp"
#include "join/credit.hpp"
#include "join/dedup_key.hpp"
#include "join/feedback_builder.hpp"
#include "join/heartbeat.hpp"
#include "join/numeric.hpp"
#include "join/options.hpp"
#include "join/report.hpp"

namespace sorrelvex::join::testing {

// Reference attributor: each outcome tries explicit, temporal, spatial, then causal matching, and
// the first that finds a candidate writes its feedback and ends that outcome. A synthetic-absence
// pass runs once all outcomes are done.
class PlainScan {
 public:
  // The calibration version stamped on every feedback is the calibrator's own tag when it has one,
  // otherwise the configured version.
  PlainScan(const config::Config& config, const Calibrator& calibrator, std::span<const types::Rollout> rollouts,
            std::span<const Heartbeat> heartbeats, const AttributeOptions& options)
      : config_(config), calibrator_(calibrator), rollouts_(rollouts), heartbeats_(heartbeats), options_(options),
        version_(calibrator.version_tag() ? std::string(*calibrator.version_tag()) : config.calibration().version),
        attributed_(rollouts.size(), false) {}

  // Absence must come after all outcomes, since it only looks at rollouts that no outcome feedback
  // marked in attributed_.
  AttributionReport run(std::span<const types::OutcomeEvent> outcomes) {
    for (const types::OutcomeEvent& o : outcomes) one(o);
    absence();
    return std::move(report_);
  }

 private:
  using JM = types::JoinMethod;
  // One matching rollout: its index in rollouts_, the delay dt from rollout to outcome, the decay
  // constant tau for its credit weight, and the window it matched in.
  struct Cand {
    std::size_t i;
    util::i128 dt;
    double tau;
    util::i128 window;
  };

  // Every outcome-driven feedback passes through here, which marks the rollout so the absence pass
  // leaves it alone.
  void feedback(const types::OutcomeEvent& o, std::size_t i, const Binding& b) {
    report_.feedbacks.push_back(build_feedback(o, rollouts_[i], b, version_, options_.join_version));
    attributed_[i] = true;
  }
  void skip(const types::OutcomeEvent& o, SkipReason reason) { report_.skipped.push_back({o, reason}); }

  // Splits credit among all candidates using raw weights exp(-dt/tau), so dt 0 gives 1 and dt
  // equal to tau gives about 0.37; every feedback carries the same confidence.
  void shared(const types::OutcomeEvent& o, const std::vector<Cand>& cands, JM method, double confidence) {
    std::vector<double> raw;
    for (const Cand& c : cands) raw.push_back(std::exp(-static_cast<double>(c.dt) / c.tau));
    const std::vector<float> shares = conserved_credit_weights(raw);
    std::optional<types::Uuid> set;
    // A shared set id is minted only when credit is actually split; a lone candidate gets none.
    if (cands.size() > 1) set = types::Uuid::new_v7();
    for (std::size_t k = 0; k < cands.size(); ++k) {
      feedback(o, cands[k].i, {method, confidence, shares[k], delay_ms(cands[k].dt), set});
    }
  }

  void one(const types::OutcomeEvent& o) {
    if (o.outcome_kind == types::OutcomeKind::Heartbeat) return skip(o, SkipReason::HeartbeatSample);
    // The first rollout with a matching id decides the outcome; if no rollout matches, the outcome
    // falls through to the temporal search.
    if (o.explicit_rollout_id) {
      for (std::size_t i = 0; i < rollouts_.size(); ++i) {
        const types::Rollout& r = rollouts_[i];
        if (r.id != *o.explicit_rollout_id) continue;
        if (r.tenant_id != o.identity.tenant_id) return skip(o, SkipReason::CrossTenant);
        std::optional<std::int64_t> delay;
        // Monotonic delay is only comparable within one boot; otherwise the feedback carries no
        // delay.
        if (r.clock.boot_id == o.clock.boot_id) delay = delay_ms(mono_diff(o.clock.mono_ns, r.clock.mono_ns));
        return feedback(o, i, {JM::Explicit, clamp01(calibrator_.calibrate(1.0, JM::Explicit, r.embodiment)), 1.0f,
                               delay, std::nullopt});
      }
    }

    // In this temporal pass, cross records the same robot under another tenant, and ambiguous
    // records a configured window that needed the same boot but saw a different one.
    bool cross = false, ambiguous = false;
    std::vector<Cand> cands;
    for (std::size_t i = 0; i < rollouts_.size(); ++i) {
      const types::Rollout& r = rollouts_[i];
      if (r.robot_id == o.identity.robot_id && r.tenant_id != o.identity.tenant_id) {
        cross = true;
        continue;
      }
      if (r.robot_id != o.identity.robot_id || r.tenant_id != o.identity.tenant_id) continue;
      const auto configured = config_.attribution_window(r.embodiment, o.outcome_kind);
      // A collision needs a window configured for this embodiment; other kinds fall back to the
      // default window.
      if (!configured && o.outcome_kind == types::OutcomeKind::Collision) continue;
      const util::i128 window = window_ns(configured ? configured->window_ms
                                                     : config_.calibration().temporal_window_default_ms);
      if (r.clock.boot_id != o.clock.boot_id) {
        if (configured && configured->requires_monotonic_colocation) ambiguous = true;
        continue;
      }
      const util::i128 dt = mono_diff(o.clock.mono_ns, r.clock.mono_ns);
      // The window is half-open, so an outcome exactly one window after the rollout misses; tau is
      // a third of the window.
      if (0 <= dt && dt < window) cands.push_back({i, dt, static_cast<double>(window) / 3.0, window});
    }
    if (!cands.empty()) {
      const Cand* best = &cands[0];
      for (const Cand& c : cands) if (c.dt < best->dt) best = &c;
      // Example: a window of 30 s and a best dt of 6 s give raw 0.8. The earliest listed rollout
      // wins ties on dt, and its confidence goes on every candidate.
      const double raw = clamp01(1.0 - static_cast<double>(best->dt) / static_cast<double>(best->window));
      return shared(o, cands, JM::Temporal,
                    clamp01(calibrator_.calibrate(raw, JM::Temporal, rollouts_[best->i].embodiment)));
    }
    // Cross-tenant only applies when no temporal candidate matched, and it prevents any spatial or
    // causal matching.
    if (cross) return skip(o, SkipReason::CrossTenant);
    // This reason is decided now but used only when the outcome has neither a pose nor downstream
    // edges.
    const SkipReason fallback = ambiguous ? SkipReason::AmbiguousMonotonicColocation : SkipReason::NoCandidateInWindow;

    // Spatial and causal matching both compare anchored times, so if the outcome has none, neither
    // runs.
    const std::optional<util::i128> t_o = anchored_time(o.clock.mono_ns, o.server_anchor);
    if (o.pose && !o.frame_id.empty() && t_o) {
      std::optional<std::size_t> best;
      double best_d = 0;
      util::i128 best_diff = 0;
      for (std::size_t i = 0; i < rollouts_.size(); ++i) {
        const types::Rollout& r = rollouts_[i];
        if (r.tenant_id != o.identity.tenant_id || r.robot_id != o.identity.robot_id || !r.pose ||
            r.frame_id != o.frame_id) {
          continue;
        }
        const double dx = r.pose->x - o.pose->x, dy = r.pose->y - o.pose->y, dz = r.pose->z - o.pose->z;
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        const auto t_r = anchored_time(r.clock.mono_ns, r.server_anchor);
        // The test is written negated so that a NaN distance is rejected too; rollouts without an
        // anchored time are also skipped.
        if (!(d <= 0.5) || !t_r) continue;
        const util::i128 diff = *t_o - *t_r;
        // The difference is signed, so the rollout may fall before or after the outcome within
        // this bound.
        if (diff > 300'000'000'000 || diff < -300'000'000'000) continue;
        // The nearest pose wins and ties go to the smaller rollout id, so list order does not
        // matter here.
        if (!best || d < best_d || (d == best_d && r.id < rollouts_[*best].id)) {
          best = i;
          best_d = d;
          best_diff = diff;
        }
      }
      if (best) {
        // Example: a distance of 0.25 gives raw (1 - 0.5) * 0.6 = 0.3; spatial confidence stays
        // capped at 0.6 even after calibration.
        const double raw = clamp01(1.0 - 2.0 * best_d) * 0.6;
        const double confidence =
            cap(clamp01(calibrator_.calibrate(raw, JM::Spatial, rollouts_[*best].embodiment)), 0.6);
        return feedback(o, *best, {JM::Spatial, confidence, 1.0f, delay_ms(best_diff), std::nullopt});
      }
    }

    if (!o.downstream_edges.empty() && t_o) {
      // taken stops a rollout from being found twice through several edges; the first edge that
      // matches it claims it.
      std::vector<bool> taken(rollouts_.size(), false);
      std::vector<Cand> found;
      util::i128 max_window = 0;
      for (const types::DownstreamEdge& e : o.downstream_edges) {
        // Every edge counts toward max_window, including edges skipped below for an empty upstream
        // station; a missing edge window counts as 30'000 ms.
        max_window = std::max(max_window, window_ns(e.window_ms.value_or(30'000)));
      }
      for (const types::DownstreamEdge& e : o.downstream_edges) {
        if (e.upstream_station_id.empty()) continue;
        const util::i128 window = window_ns(e.window_ms.value_or(30'000));
        for (std::size_t i = 0; i < rollouts_.size(); ++i) {
          const types::Rollout& r = rollouts_[i];
          if (taken[i] || r.tenant_id != o.identity.tenant_id || r.robot_id != o.identity.robot_id ||
              r.station_id != e.upstream_station_id) {
            continue;
          }
          const auto t_r = anchored_time(r.clock.mono_ns, r.server_anchor);
          if (!t_r) continue;
          const util::i128 dt = *t_o - *t_r;
          // Unlike the temporal window, this range includes its end point.
          if (0 <= dt && dt <= window) {
            found.push_back({i, dt, 0, 0});
            taken[i] = true;
          }
        }
      }
      if (!found.empty()) {
        const Cand* best = &found[0];
        for (const Cand& c : found) if (c.dt < best->dt) best = &c;
        // Example: a max_window of 30 s and a best dt of 15 s give raw 0.15; a zero max_window
        // gives the full 0.3, and confidence is capped at 0.3.
        const double raw = max_window == 0 ? 0.3
                                           : clamp01(1.0 - static_cast<double>(best->dt) /
                                                               static_cast<double>(max_window)) * 0.3;
        const double confidence =
            cap(clamp01(calibrator_.calibrate(raw, JM::Causal, rollouts_[best->i].embodiment)), 0.3);
        // Entries in found were built with tau 0, so tau must be set here before shared divides by
        // it.
        for (Cand& c : found) c.tau = max_window == 0 ? 1.0 : static_cast<double>(max_window) / 3.0;
        return shared(o, found, JM::Causal, confidence);
      }
    }
    // Having a pose or edges means spatial or causal matching was attempted, even if the frame or
    // anchored time was missing.
    skip(o, o.pose || !o.downstream_edges.empty() ? SkipReason::NoSpatialOrCausalCandidate : fallback);
  }

  // An unattributed rollout whose default window is fully covered by same-tenant, same-robot,
  // same-boot heartbeats, with no gap longer than the tolerance, gets a true terminal-outcome
  // feedback.
  void absence() {
    if (!options_.heartbeat_period_ns || rollouts_.empty()) return;
    const util::i128 window = window_ns(config_.calibration().temporal_window_default_ms);
    const util::i128 tolerance =
        heartbeat_tolerance(*options_.heartbeat_period_ns, config_.calibration().heartbeat_coverage_k);
    if (window <= 0 || tolerance <= 0) return;
    for (std::size_t i = 0; i < rollouts_.size(); ++i) {
      if (attributed_[i]) continue;
      const types::Rollout& r = rollouts_[i];
      const util::i128 start = r.clock.mono_ns, end = start + window;
      std::vector<util::i128> points;
      for (const Heartbeat& h : heartbeats_) {
        if (h.identity.tenant_id == r.tenant_id && h.identity.robot_id == r.robot_id &&
            h.clock.boot_id == r.clock.boot_id) {
          // Heartbeats outside the window are clamped to its ends, so they only add zero-length
          // gaps, which unique then removes.
          points.push_back(std::clamp<util::i128>(h.clock.mono_ns, start, end));
        }
      }
      // A rollout with no matching heartbeat gets no absence feedback, even if its bare window
      // would fit within the tolerance.
      if (points.empty()) continue;
      points.push_back(start);
      points.push_back(end);
      std::sort(points.begin(), points.end());
      points.erase(std::unique(points.begin(), points.end()), points.end());
      util::i128 covered = 0;
      // Example: window 10, tolerance 3 and heartbeats at 2, 5, 8 give gaps 2, 3, 3, 2, all
      // covered, so coverage is 1; heartbeats at only 2 and 8 leave a gap of 6 uncovered, so
      // coverage is 0.4.
      for (std::size_t k = 1; k < points.size(); ++k) {
        if (points[k] - points[k - 1] <= tolerance) covered += points[k] - points[k - 1];
      }
      const double coverage = clamp01(static_cast<double>(covered) / static_cast<double>(window));
      // Only full coverage gets through, so calibrate below is always given 1.0.
      if (coverage < 1.0) continue;
      types::Feedback f;
      f.feedback_id = types::FeedbackId::new_v7();
      f.tenant_id = r.tenant_id;
      f.target = r.id;
      f.label_kind = types::LabelKind::TerminalOutcome;
      f.metric_name = options_.absence_metric_name;
      f.value = true;
      f.join_method = JM::SyntheticAbsence;
      f.join_confidence = static_cast<float>(clamp01(calibrator_.calibrate(coverage, JM::SyntheticAbsence, r.embodiment)));
      f.join_version = options_.join_version;
      f.calibration_version = version_;
      f.dedup_key = absence_dedup_key(r, options_.join_version, tolerance);
      // The outcome time is the rollout's own wall-clock time, because there is no outcome event.
      f.outcome_ts_ns = r.clock.ts_wall_ns;
      f.credit_weight = 1.0f;
      report_.feedbacks.push_back(std::move(f));
    }
  }

  const config::Config& config_;
  const Calibrator& calibrator_;
  std::span<const types::Rollout> rollouts_;
  std::span<const Heartbeat> heartbeats_;
  const AttributeOptions& options_;
  std::string version_;
  std::vector<bool> attributed_;
  AttributionReport report_;
};

// Builds a fresh instance per call, so attributed_ and the report always start empty.
inline AttributionReport plain_scan_attribute(const config::Config& config, const Calibrator& calibrator,
                                              std::span<const types::Rollout> rollouts,
                                              std::span<const types::OutcomeEvent> outcomes,
                                              std::span<const Heartbeat> heartbeats,
                                              const AttributeOptions& options) {
  return PlainScan(config, calibrator, rollouts, heartbeats, options).run(outcomes);
}

}  // namespace sorrelvex::join::testing
