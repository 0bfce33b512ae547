// The readers and the analytic engines under memory exhaustion: each allocation of a
// run is made to fail in turn; the run must throw std::bad_alloc (never report it as
// bad input, never crash or leak) or complete with the result of a run that never ran
// out of memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <variant>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "curation/slice.hpp"
#include "curation/view.hpp"
#include "failing_new.hpp"
#include "join/calibrator.hpp"
#include "join/engine.hpp"
#include "join_fixtures.hpp"
#include "mcap_import/doctor.hpp"
#include "mcap_import/import.hpp"
#include "mcap_import/mapping.hpp"
#include "mcap_record_builder.hpp"
#include "trigger/broker.hpp"
#include "trigger/collect.hpp"

namespace sorrelvex {
namespace {

namespace t = mcap::testing;
namespace j = join::testing;

// A subject whose call runs `read` and keeps its result (moved, so keeping it
// allocates nothing); its state is `describe` of that result.
template <typename Read, typename Describe>
test::Subject reading(Read read, Describe describe) {
  // The optional sits behind a shared_ptr so that the call lambda and the state lambda, each
  // capturing by copy, see the same storage. It is allocated here, when the subject is built, and
  // not inside the call.
  auto result = std::make_shared<std::optional<decltype(read())>>();
  // read() runs before emplace, so a read that throws leaves any earlier result in place, and a
  // subject whose call never finished reports "nothing read". A later successful call destroys the
  // earlier result before keeping the new one.
  return {[=] { result->emplace(read()); },
          [=] { return result->has_value() ? describe(**result) : std::string("nothing read"); }};
}

// Turns a std::expected into text so a value and an error compare in one string. An error gets the
// "error: " prefix, which is exactly what the refused_config sweep expects its clean run to begin
// with.
template <typename T, typename E, typename Describe>
std::string value_or_message(const std::expected<T, E>& result, Describe describe) {
  return result ? describe(*result) : "error: " + result.error().message();
}

// Builds a deterministic text for a parsed config. The calibration settings come first, then one
// line per embodiment, metric and label.
std::string describe_config(const config::Config& config) {
  std::string out = "calibration " + config.calibration().version + " " +
                    std::to_string(config.calibration().temporal_window_default_ms) + " " +
                    std::to_string(config.calibration().heartbeat_coverage_k);
  std::vector<std::string> names;
  for (const auto& [name, embodiment] : config.embodiments()) {
    std::string entry = "embodiment " + embodiment.name;
    for (const auto& [kind, window] : embodiment.attribution) {
      // Each attribution window is written as the numeric outcome kind, the window in milliseconds
      // and a trailing "c" when monotonic colocation is required. For example, arm's collision
      // entry in kConfig ends in ":250c" and its teleop_takeover entry in ":2000".
      entry += " " + std::to_string(static_cast<int>(kind)) + ":" + std::to_string(window.window_ms) +
               (window.requires_monotonic_colocation ? "c" : "");
    }
    names.push_back(entry);
  }
  for (const auto& [name, metric] : config.metrics()) names.push_back("metric " + metric.name);
  // A missing task prints as "-" and a missing window as 0. The collision_hw label in kConfig
  // therefore gives "label collision_hw pick 500".
  for (const auto& [name, label] : config.labels()) {
    names.push_back("label " + label.name + " " + label.task.value_or("-") + " " +
                    std::to_string(label.attribution_window_ms.value_or(0)));
  }
  // Sorting makes the text independent of the containers' iteration order. It also groups the
  // lines as embodiment, then label, then metric, below the header "calibration cal-1 1500 2".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) out += "\n" + name;
  return out;
}

// Lists the identity fields, the numeric clock source, then the decision topics and the outcome
// topics with their numeric kinds, in the order the mapping holds them. For kMapping the text
// begins "acme arm-1", which the mapping sweep checks.
std::string describe_mapping(const mcap_import::MappingConfig& m) {
  std::string out = m.tenant_id + " " + m.robot_id + " " + m.boot_id + " " + m.episode_id + " " + m.embodiment +
                    " " + m.policy_version + " " + m.task_id + " " + m.model_hash + " clock " +
                    std::to_string(static_cast<int>(m.clock.source));
  for (const auto& decision : m.decisions) out += "\ndecision " + decision.topic;
  for (const auto& outcome : m.outcomes) {
    out += "\noutcome " + outcome.topic + " " + std::to_string(static_cast<int>(outcome.outcome_kind));
  }
  return out;
}

// Rollouts and outcomes without their freshly minted ids.
std::string describe_import(const mcap_import::Imported& imported) {
  std::string out;
  // Each rollout is written as step index, monotonic nanoseconds, boot id, episode id and policy
  // version. Outcomes follow, as numeric kind and monotonic nanoseconds.
  for (const types::Rollout& r : imported.rollouts) {
    out += "rollout " + std::to_string(r.step_index) + " " + std::to_string(r.clock.mono_ns) + " " +
           r.clock.boot_id.to_string() + " " + r.episode_id.to_string() + " " + r.policy_version.str() + "\n";
  }
  for (const types::OutcomeEvent& o : imported.outcomes) {
    out += "outcome " + std::to_string(static_cast<int>(o.outcome_kind)) + " " + std::to_string(o.clock.mono_ns) +
           "\n";
  }
  return out;
}

std::string describe_diagnosis(const mcap_import::Diagnosis& d) {
  std::string out;
  // One line per topic gives its message count, its log-time range and its largest clock skew.
  // Missing and skewed topic names follow.
  for (const auto& topic : d.topics) {
    out += topic.topic + " " + std::to_string(topic.message_count) + " " + std::to_string(topic.log_time_min_ns) +
           ".." + std::to_string(topic.log_time_max_ns) + " skew " + std::to_string(topic.max_clock_skew_ns) + "\n";
  }
  for (const auto& topic : d.missing_topics) out += "missing " + topic + "\n";
  for (const auto& topic : d.skewed_topics) out += "skewed " + topic + "\n";
  return out;
}

// Feedbacks without their freshly minted ids, then the skipped outcomes.
std::string describe_report(const join::AttributionReport& report) {
  std::string out;
  for (const types::Feedback& f : report.feedbacks) {
    // The target is a variant of id types, so std::visit prints whichever id it holds. An absent
    // delay prints as -1, so every line has the same number of fields.
    out += std::visit([](const auto& id) { return id.to_string(); }, f.target) + " " + f.metric_name + " " +
           std::to_string(static_cast<int>(f.join_method)) + " " + std::to_string(f.join_confidence) + " " +
           std::to_string(f.credit_weight) + " " + f.calibration_version + " " + f.dedup_key + " " +
           std::to_string(f.delay_ms.value_or(-1)) + "\n";
  }
  // A skipped outcome is written as its outcome id and the numeric reason.
  for (const join::Skipped& skipped : report.skipped) {
    out += "skipped " + skipped.outcome.outcome_id.to_string() + " " +
           std::to_string(static_cast<int>(skipped.reason)) + "\n";
  }
  return out;
}

// Temporal bindings (one shared by two rollouts), a cross-tenant skip, a skip for want
// of candidates and the absence pass over heartbeat-covered rollouts.
join::AttributionReport attribute_fleet(const join::Calibrator& calibrator) {
  constexpr std::uint64_t kSecond = 1'000'000'000;
  // These inputs are function-local statics, built once on the first call and shared by every
  // later call.
  static const config::Config config = j::make_config();
  // Rollout 5 is the only one under tenant "other" and robot "r2". Outcome 2 names "acme" with
  // "r2", so its only nearby candidate is in another tenant.
  static const std::vector<types::Rollout> rollouts = {
      j::rollout(1, 1 * kSecond), j::rollout(2, 5 * kSecond), j::rollout(3, 5 * kSecond),
      j::rollout(4, 12 * kSecond), j::rollout(5, 3 * kSecond, "other", "r2")};
  static const std::vector<types::OutcomeEvent> outcomes = {
      j::outcome(1, 5 * kSecond + 500'000'000, types::OutcomeKind::EStop),
      j::outcome(2, 3 * kSecond + 100'000'000, types::OutcomeKind::EStop, "acme", "r2"),
      j::outcome(3, 30 * kSecond, types::OutcomeKind::Collision)};
  // One heartbeat per second, at 0 s through 14 s, for acme/r1 on boot 1 (15 beats). These cover
  // the span of rollouts 1 to 4, and the period of kSecond set below matches this spacing.
  static const std::vector<join::Heartbeat> heartbeats = [] {
    std::vector<join::Heartbeat> beats;
    for (std::uint64_t s = 0; s <= 14; ++s) {
      beats.push_back({{types::TenantId("acme"), types::RobotId("r1")}, {j::boot(1), s * kSecond, 0}});
    }
    return beats;
  }();
  join::AttributeOptions options;
  options.heartbeat_period_ns = kSecond;
  return join::attribute_with(config, calibrator, rollouts, outcomes, heartbeats, options);
}

// Calibrates temporal bindings on "arm" rollouts to 0.75 and stamps its own version.
const join::FittedCalibrator& fitted() {
  static const join::FittedCalibrator calibrator = [] {
    join::FittedCalibrator::Curves curves;
    // The curve array is indexed by join method and keyed by embodiment. Only temporal bindings on
    // "arm" get a curve, so other methods and embodiments keep whatever the fitted calibrator does
    // without one.
    curves[static_cast<std::size_t>(types::JoinMethod::Temporal)].emplace("arm", join::Curve{{0.0, 0.75}});
    return join::FittedCalibrator(std::move(curves), "fitted-v1");
  }();
  return calibrator;
}

// Rollouts 1-3 of embodiment "arm" (1 and 2 in one episode, 3 synthetic and low in
// confidence), 4 of "base" on another site.
const std::vector<types::Rollout>& rollouts() {
  static const std::vector<types::Rollout> made = [] {
    std::vector<types::Rollout> list = {j::rollout(1, 100), j::rollout(2, 200), j::rollout(3, 300),
                                        j::rollout(4, 400, "acme", "r1", "base")};
    // Rollout 2 takes rollout 1's episode, so episode-grain curation sees rollouts 1 and 2 as one
    // episode.
    list[1].episode_id = list[0].episode_id;
    // Every rollout is tagged site "lab" first. insert_or_assign then overwrites rollout 4's tag,
    // because emplace would leave an existing key unchanged.
    for (types::Rollout& r : list) r.tags.emplace("site", "lab");
    list[2].provenance.synthetic_generator = "sim";
    list[2].tags.insert_or_assign("policy_confidence", "0.125");
    list[3].tags.insert_or_assign("site", "field");
    return list;
  }();
  return made;
}

// target is a zero-based index into rollouts(), so target 0 is rollout 1. The id comes from
// j::uuid(n, 0xfe), and fields not set here keep their defaults.
types::Feedback feedback(std::uint8_t n, std::uint8_t target, types::JoinMethod method, float confidence,
                         bool value) {
  types::Feedback f;
  f.feedback_id = types::FeedbackId(j::uuid(n, 0xfe));
  f.tenant_id = types::TenantId("acme");
  f.target = rollouts()[target].id;
  f.metric_name = "grasp_success";
  f.value = value;
  f.join_method = method;
  f.join_confidence = confidence;
  return f;
}

// Automated bindings with manual labels that agree or disagree, one of them
// retracted, and bindings below the slice's confidence gate.
const std::vector<types::Feedback>& feedbacks() {
  using M = types::JoinMethod;
  static const std::vector<types::Feedback> made = [] {
    std::vector<types::Feedback> list = {
        feedback(1, 0, M::Temporal, 0.9F, true),  feedback(2, 0, M::Manual, 1.0F, true),
        feedback(3, 1, M::Temporal, 0.4F, true),  feedback(4, 1, M::Manual, 1.0F, false),
        feedback(5, 2, M::Temporal, 0.95F, true), feedback(6, 2, M::Manual, 1.0F, true),
        feedback(7, 3, M::Spatial, 0.7F, false),  feedback(8, 3, M::Manual, 1.0F, false),
        feedback(9, 0, M::Causal, 0.3F, true)};
    // Index 3 is feedback 4, the manual label that disagrees with the temporal binding on rollout
    // 2. Retracting it tests that a withdrawn disagreement is handled.
    list[3].retracted = true;
    return list;
  }();
  return made;
}

std::string describe_slice(const curation::ResolvedSlice& slice) {
  // The serialized view is followed by the slice's content hash and then one line per review
  // entry. An entry with no feedback id prints "-".
  std::string out = curation::write_view(slice.spec, slice.items, slice.episodes) + "\n" + slice.content_hash;
  for (const curation::ReviewEntry& entry : slice.needs_review) {
    out += "\nreview " + entry.rollout_id.to_string() + " " +
           (entry.feedback_id ? entry.feedback_id->to_string() : "-") + " " +
           std::to_string(static_cast<int>(entry.reason));
  }
  return out;
}

// Reflex triggers for outcomes naming rollouts, a low-confidence pre-filter trigger,
// and a budget that keeps one budgeted trigger and drops the rest.
trigger::UploadDecision select_uploads() {
  trigger::TriggerCollector collector;
  for (const types::Rollout& r : rollouts()) collector.add_rollout(r);
  // Two collision outcomes (n = 0 and 1) explicitly name rollouts 1 and 2, so the collector
  // produces a reflex trigger for each.
  for (std::uint8_t n = 0; n < 2; ++n) {
    types::OutcomeEvent outcome = j::outcome(n, 100, types::OutcomeKind::Collision);
    outcome.explicit_rollout_id = rollouts()[n].id;
    collector.add_outcome(outcome);
  }
  std::vector<trigger::UploadRequest> triggers = collector.triggers();
  // The low-confidence trigger is added by hand for rollout 4, with priority 0.5 and tier
  // LearnedB. It is the one trigger that does not come from an outcome.
  triggers.push_back({trigger::kLowConfidenceDetectorId, rollouts()[3].id, 0.5F, std::nullopt,
                      trigger::UploadTier::LearnedB});
  return trigger::SelectiveUploadBroker{1, 100, 10}.select(triggers);
}

std::string describe_uploads(const trigger::UploadDecision& decision) {
  std::string out;
  // Kept requests are written first, then dropped triggers, each as detector id, rollout id and
  // priority. The clean run begins with a kept reflex.outcome request.
  for (const trigger::UploadRequest& r : decision.requests) {
    out += "request " + std::string(r.detector_id) + " " + r.rollout_id.to_string() + " " +
           std::to_string(r.priority) + "\n";
  }
  for (const trigger::DroppedTrigger& d : decision.dropped) {
    out += "dropped " + std::string(d.detector_id) + " " + d.rollout_id.to_string() + " " +
           std::to_string(d.priority) + "\n";
  }
  return out;
}

std::string describe_calibrator(const join::FittedCalibrator& calibrator) {
  std::string out;
  // write_debug appends its text to the string passed in. The clean run of the fit sweep begins
  // with the temporal curve for "arm".
  calibrator.write_debug(out);
  return out;
}

// Two embodiments, one metric, one label and the calibration table. The describe_config text of
// this config starts "calibration cal-1 1500 2".
const std::string kConfig = R"([embodiments.arm]
action_space = "joint_position"
[embodiments.arm.attribution.collision]
window_ms = 250
requires_monotonic_colocation = true
[embodiments.arm.attribution.teleop_takeover]
window_ms = 2000
requires_monotonic_colocation = false
[embodiments.base]
action_space = "discrete"
[metrics.grasp_success]
level = "episode"
kind = "boolean"
[labels.collision_hw]
outcome_kind = "collision"
failure_class = "hardware"
task = "pick"
attribution_window_ms = 500
[calibration]
version = "cal-1"
temporal_window_default_ms = 1500
heartbeat_coverage_k = 2
)";

// Well-formed TOML that validation refuses: the failure is built by this system's own
// readers, not by the TOML parser.
const std::string kRefusedConfig = kConfig + "[embodiments.ARM]\naction_space = \"discrete\"\n";

// Maps /cmd to decisions and maps /estop and /hb to outcomes, with time taken from publish_time.
// Nothing maps /other.
const std::string kMapping = R"(tenant_id = "acme"
robot_id = "arm-1"
boot_id = "0190a5b4-7c1e-7000-8000-000000000001"
episode_id = "0190a5b4-7c1e-7000-8000-000000000002"
embodiment = "ur5"
policy_version = "pv-1"
task_id = "pick"
[clock]
source = "publish_time"
[[decisions]]
topic = "/cmd"
[[outcomes]]
topic = "/estop"
outcome_kind = "e_stop"
[[outcomes]]
topic = "/hb"
outcome_kind = "heartbeat"
)";

// Decisions, outcomes and an unmapped topic, half of them in a compressed chunk.
const t::Bytes& recording() {
  // Channels 1 to 4 are declared first. Two messages lie outside any chunk, and three, including
  // the only /hb and /other messages, lie in a zstd chunk, so the read must decompress to see
  // them.
  static const t::Bytes bytes = [] {
    const t::Bytes declarations = t::concat({t::channel(1, "/cmd"), t::channel(2, "/estop"), t::channel(3, "/hb"),
                                             t::channel(4, "/other")});
    return t::recording({declarations, t::message(1, 300, 290), t::message(2, 250, 250),
                         t::chunk_of("zstd", t::concat({t::message(3, 50, 0), t::message(4, 10, 12),
                                                        t::message(1, 200, 210)}))});
  }();
  return bytes;
}

const mcap_import::MappingConfig& mapping() {
  // value() throws if kMapping fails to parse, so a broken mapping stops the test rather than
  // feeding the import sweeps an empty mapping.
  static const mcap_import::MappingConfig parsed = mcap_import::MappingConfig::from_toml(kMapping).value();
  return parsed;
}

// One reader under test. The name labels the test and its output; fresh builds a new subject, once
// here for the clean run and again by the sweep.
struct ReaderSweep {
  const char* name;
  std::string clean_start;  // how the result of a read that never runs out of memory begins
  std::function<test::Subject()> fresh;
};

// Lets gtest print the parameter by its name instead of dumping the struct's bytes.
void PrintTo(const ReaderSweep& sweep, std::ostream* out) { *out << sweep.name; }

class ReaderOutOfMemory : public testing::TestWithParam<ReaderSweep> {};

TEST_P(ReaderOutOfMemory, ThrowsBadAllocOrReadsAsWithoutFailure) {
  // The clean call runs before the sweep, so the function-local statics used by the subjects
  // (config, rollouts, feedbacks, recording, mapping, fitted) already exist when allocations start
  // failing.
  const test::Subject clean = GetParam().fresh();
  clean.call();
  // Only the beginning of the state is checked; the sweep itself compares the other runs against
  // the full clean result.
  EXPECT_TRUE(clean.state().starts_with(GetParam().clean_start)) << clean.state();
  const std::size_t points = test::sweep_allocation_failures(GetParam().fresh);
  // A count of zero would mean the subject never allocated, so the sweep would have proved
  // nothing.
  EXPECT_GT(points, 0u);
  std::printf("[ swept    ] %s: %zu allocation points\n", GetParam().name, points);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, ReaderOutOfMemory,
    testing::Values(
        ReaderSweep{"config", "calibration cal-1",
                    [] {
                      return reading([] { return config::Config::from_toml_str(kConfig); },
                                     [](const auto& r) { return value_or_message(r, describe_config); });
                    }},
        ReaderSweep{"refused_config", "error: ",
                    [] {
                      return reading([] { return config::Config::from_toml_str(kRefusedConfig); },
                                     [](const auto& r) { return value_or_message(r, describe_config); });
                    }},
        ReaderSweep{"mapping", "acme arm-1",
                    [] {
                      return reading([] { return mcap_import::MappingConfig::from_toml(kMapping); },
                                     [](const auto& r) { return value_or_message(r, describe_mapping); });
                    }},
        ReaderSweep{"mcap_import", "rollout 0 210 ",
                    [] {
                      // The expected first rollout is step 0 at 210 ns. Among the /cmd messages,
                      // 210 appears only as a stamp of the one inside the compressed chunk.
                      return reading([] { return mcap_import::import_mcap(recording(), mapping()); },
                                     [](const auto& r) { return value_or_message(r, describe_import); });
                    }},
        ReaderSweep{"doctor", "/cmd 2 ",
                    [] {
                      // "/cmd 2 " expects two /cmd messages, one outside the chunk and one inside
                      // it.
                      return reading([] { return mcap_import::diagnose(recording(), mapping(), 5); },
                                     [](const auto& r) { return value_or_message(r, describe_diagnosis); });
                    }},
        ReaderSweep{"attribution", "01000000-0000-0000-0000-000000000002 e_stop",
                    [] {
                      // The attribution run here uses the identity calibrator; the next entry
                      // repeats it with the fitted one.
                      return reading([] { return attribute_fleet(join::IdentityCalibrator()); }, describe_report);
                    }},
        ReaderSweep{"calibrated_attribution",
                    "01000000-0000-0000-0000-000000000002 e_stop 1 0.750000 0.500000 fitted-v1",
                    [] { return reading([] { return attribute_fleet(fitted()); }, describe_report); }},
        ReaderSweep{"curation", "{\"spec\":{\"policy_version\":\"p1\"",
                    [] {
                      // Site "lab" leaves out rollout 4, which was retagged "field".
                      // include_synthetic keeps rollout 3, and episode grain groups rollouts 1 and
                      // 2.
                      curation::SliceSpec spec;
                      spec.policy_version = "p1";
                      spec.site = "lab";
                      spec.include_synthetic = true;
                      spec.grain = curation::Grain::Episode;
                      return reading([=] { return curation::compile_slice(spec, rollouts(), feedbacks()); },
                                     describe_slice);
                    }},
        ReaderSweep{"upload_selection", "request reflex.outcome ",
                    [] { return reading([] { return select_uploads(); }, describe_uploads); }},
        ReaderSweep{"calibrator_fit", "FittedCalibrator { curves: {Temporal: {\"arm\": [",
                    [] {
                      return reading([] { return join::FittedCalibrator::fit(feedbacks(), rollouts(), 1); },
                                     describe_calibrator);
                    }}),
    [](const testing::TestParamInfo<ReaderSweep>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace sorrelvex
