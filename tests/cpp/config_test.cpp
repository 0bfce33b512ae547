/*
 * Tests Config::from_toml_str end to end. One example configuration is read in four TOML
 * spellings, and documents that look odd but break no rule must load. Schema faults are reported
 * with a dotted path and the parser's message, and rule faults as whole messages found in a fixed
 * section order. Embodiment, metric and label names are folded from A to Z only for keys and
 * duplicate checks. Embodiments keep their written name while labels take the folded one. Most
 * documents append kCalibration, because a document without a valid calibration table fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "util/fnv.hpp"

namespace sorrelvex::config {
namespace {

using types::FailureClass;
using types::OutcomeKind;

// The smallest valid calibration table. It opens its own [calibration] header, so text placed
// before it keeps its own tables.
constexpr std::string_view kCalibration =
    "[calibration]\nversion = \"cal-1\"\ntemporal_window_default_ms = 1500\nheartbeat_coverage_k = 2\n";

// Parses the text, or records a test failure showing the document and the error. It then falls
// back to kCalibration, so the caller still gets a Config to inspect and the test carries on.
Config read(const std::string& text) {
  auto config = Config::from_toml_str(text);
  if (!config) ADD_FAILURE() << text << "\n" << config.error().message();
  return config ? std::move(*config) : *Config::from_toml_str(kCalibration);
}

// The example configuration written with table headers, with dotted keys, with inline
// tables, and in the positional form with the table form of enumerations.
const std::vector<std::string> kExampleForms = {
    R"([embodiments.arm]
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
[metrics.path_length]
level = "inference"
kind = "float"
optimize = "min"
[labels.collision_hw]
outcome_kind = "collision"
failure_class = "hardware"
task = "pick"
severity = "critical"
attribution_window_ms = 500
[calibration]
version = "cal-1"
temporal_window_default_ms = 1500
heartbeat_coverage_k = 2
)",
    R"(calibration.version = "cal-1"
calibration.temporal_window_default_ms = 1500
calibration.heartbeat_coverage_k = 2.0
labels.collision_hw.outcome_kind = "collision"
labels.collision_hw.failure_class = "hardware"
labels.collision_hw.task = "pick"
labels.collision_hw.severity = "critical"
labels.collision_hw.attribution_window_ms = 500
embodiments.base.action_space = "discrete"
embodiments.arm.attribution.teleop_takeover.window_ms = 2000
embodiments.arm.attribution.teleop_takeover.requires_monotonic_colocation = false
embodiments.arm.attribution.collision.window_ms = 250
embodiments.arm.attribution.collision.requires_monotonic_colocation = true
embodiments.arm.action_space = "joint_position"
metrics.path_length = { level = "inference", kind = "float", optimize = "min" }
metrics.grasp_success.level = "episode"
metrics.grasp_success.kind = "boolean"
)",
    R"(embodiments = { arm = { action_space = "joint_position", attribution = { collision = { window_ms = 250, requires_monotonic_colocation = true }, teleop_takeover = { window_ms = 2000, requires_monotonic_colocation = false } } }, base = { action_space = "discrete" } }
metrics = { grasp_success = { level = "episode", kind = "boolean" }, path_length = { level = "inference", kind = "float", optimize = "min" } }
labels = { collision_hw = { outcome_kind = "collision", failure_class = "hardware", task = "pick", severity = "critical", attribution_window_ms = 500 } }
calibration = { version = "cal-1", temporal_window_default_ms = 1500, heartbeat_coverage_k = 2 }
)",
    R"(calibration = ["cal-1", 1500, 2]
[embodiments]
arm = [{ joint_position = {} }, { collision = [250, true], teleop_takeover = [2000, false] }]
base = ["discrete"]
[metrics]
grasp_success = ["episode", "boolean"]
path_length = ["inference", { float = [] }, "min"]
[labels]
collision_hw = ["collision", { hardware = {} }, "pick", "critical", 500]
)",
};

TEST(Config, ReadsTheExampleInEveryForm) {
  for (const std::string& text : kExampleForms) {
    // Each form must give the same config. The positional form lists fields by position, so
    // calibration = ["cal-1", 1500, 2] is the version, the default window and the factor.
    const Config config = read(text);
    EXPECT_EQ(config.calibration().version, "cal-1");
    EXPECT_EQ(config.calibration().temporal_window_default_ms, 1500u);
    // The factor reads as f64 whether it is written 2 or 2.0, so an integer is accepted there.
    EXPECT_EQ(config.calibration().heartbeat_coverage_k, 2.0);

    // Streaming the text into the failure shows which of the four forms went wrong.
    ASSERT_EQ(config.embodiments().size(), 2u) << text;
    const EmbodimentConfig& arm = config.embodiments().at("arm");
    EXPECT_EQ(arm.name, "arm");
    EXPECT_EQ(arm.action_space, ActionSpace::JointPosition);
    EXPECT_EQ(arm.attribution.size(), 2u);
    // In the positional form the attribution map is the second array element, and each window is a
    // [window_ms, requires_monotonic_colocation] pair.
    EXPECT_EQ(config.attribution_window("arm", OutcomeKind::Collision), (AttributionWindow{250, true}));
    EXPECT_EQ(config.attribution_window("arm", OutcomeKind::TeleopTakeover), (AttributionWindow{2000, false}));
    EXPECT_EQ(config.embodiments().at("base").action_space, ActionSpace::Discrete);
    // An embodiment with no attribution table gets an empty map, not a failure.
    EXPECT_TRUE(config.embodiments().at("base").attribution.empty());

    ASSERT_EQ(config.metrics().size(), 2u);
    EXPECT_EQ(config.metrics().at("grasp_success").level, MetricLevel::Episode);
    // kind holds the metric variant. The table form { float = [] } selects FloatMetric just as the
    // string "float" does.
    EXPECT_TRUE(std::holds_alternative<BooleanMetric>(config.metrics().at("grasp_success").kind));
    const MetricConfig& path_length = config.metrics().at("path_length");
    EXPECT_EQ(path_length.level, MetricLevel::Inference);
    ASSERT_TRUE(std::holds_alternative<FloatMetric>(path_length.kind));
    EXPECT_EQ(std::get<FloatMetric>(path_length.kind).optimize, Optimize::Min);

    // The positional label is [outcome_kind, failure_class, task, severity,
    // attribution_window_ms], so the 500 lands in the window.
    ASSERT_EQ(config.labels().size(), 1u);
    const LabelConfig& label = config.labels().at("collision_hw");
    EXPECT_EQ(label.outcome_kind, OutcomeKind::Collision);
    EXPECT_EQ(label.failure_class, FailureClass::Hardware);
    EXPECT_EQ(label.task, "pick");
    EXPECT_EQ(label.severity, Severity::Critical);
    EXPECT_EQ(label.attribution_window_ms, 500u);
  }
}

TEST(Config, AcceptsWhatNoRuleForbids) {
  // The smallest document: three empty sections.
  Config config = read(std::string(kCalibration));
  // Each of the three maps may be empty; only the calibration table must be present.
  EXPECT_TRUE(config.embodiments().empty());
  EXPECT_TRUE(config.metrics().empty());
  EXPECT_TRUE(config.labels().empty());
  // An unknown embodiment gives nullopt rather than a failure.
  EXPECT_EQ(config.attribution_window("arm", OutcomeKind::Collision), std::nullopt);

  // Here the attribution table comes before its [embodiments.arm] header, and a metric reuses an
  // embodiment name. The reserved-name rule rejects sorrelvex and sorrelvex_latency in the rule
  // cases below, yet lets Sorrelvex_latency, sorrelvexlatency and latency_sorrelvex through.
  config = read(R"(
calibration = { version = " v2\t", temporal_window_default_ms = 0, heartbeat_coverage_k = -inf }
[embodiments.arm.attribution]
heartbeat = { window_ms = 0, requires_monotonic_colocation = false }
e_stop = { window_ms = 1, requires_monotonic_colocation = false }
[embodiments.arm]
action_space = "end_effector_pose"
[embodiments."Ärm"]
action_space = "joint_velocity"
[embodiments."ärm"]
action_space = "joint_velocity"
[metrics]
arm = { level = "episode", kind = "failure_class" }
Sorrelvex_latency = { level = "episode", kind = "boolean" }
sorrelvexlatency = { level = "episode", kind = "boolean" }
latency_sorrelvex = { level = "episode", kind = "float", optimize = "max" }
[labels]
arm = { outcome_kind = "e_stop", failure_class = "operator" }
Grip = { outcome_kind = "heartbeat", failure_class = "network", attribution_window_ms = 1 }
)");
  // The version keeps its white space; any factor is accepted.
  EXPECT_EQ(config.calibration().version, " v2\t");
  // A zero default temporal window is allowed, unlike a zero label window.
  EXPECT_EQ(config.calibration().temporal_window_default_ms, 0u);
  // heartbeat_coverage_k = -inf is a valid TOML float, and no rule bounds it.
  EXPECT_TRUE(std::isinf(config.calibration().heartbeat_coverage_k));
  // Non-ASCII letters are not folded: two embodiments.
  EXPECT_EQ(config.embodiments().size(), 3u);
  // Embodiment windows may be zero and need colocation only for collision, so a heartbeat window
  // of {0, false} stands.
  EXPECT_EQ(config.attribution_window("arm", OutcomeKind::Heartbeat), (AttributionWindow{0, false}));
  EXPECT_EQ(config.metrics().size(), 4u);
  // Metric, embodiment and label names live in separate maps, so a metric named arm clashes with
  // nothing.
  EXPECT_TRUE(std::holds_alternative<FailureClassMetric>(config.metrics().at("arm").kind));
  // Labels are keyed and named by the folded name; severity defaults to standard.
  const LabelConfig& grip = config.labels().at("grip");
  // The label written Grip is both stored and named grip, unlike embodiments, which keep their
  // written name.
  EXPECT_EQ(grip.name, "grip");
  EXPECT_EQ(grip.severity, Severity::Standard);
  // task and attribution_window_ms are optional; when omitted, they stay nullopt.
  EXPECT_EQ(grip.task, std::nullopt);
  EXPECT_EQ(grip.attribution_window_ms, 1u);
  EXPECT_EQ(config.labels().at("arm").attribution_window_ms, std::nullopt);
  EXPECT_EQ(config.labels().at("arm").failure_class, FailureClass::Operator);
}

// path is the dotted location given by the schema error, with "." for the document root and [n]
// for an array position. fragment only has to appear somewhere inside the message.
struct SchemaCase {
  std::string text;
  std::string path;
  std::string fragment;
};

class SchemaFailure : public testing::TestWithParam<SchemaCase> {};

TEST_P(SchemaFailure, ReportsPathAndMessage) {
  const SchemaCase& c = GetParam();
  const auto config = Config::from_toml_str(c.text);
  ASSERT_FALSE(config.has_value()) << c.text;
  // The fault must be the ConfigError::Schema alternative of detail, not merely any error.
  const auto* schema = std::get_if<ConfigError::Schema>(&config.error().detail);
  ASSERT_NE(schema, nullptr) << config.error().message();
  EXPECT_EQ(schema->path, c.path) << schema->message;
  EXPECT_NE(schema->message.find(c.fragment), std::string::npos) << schema->message;
  // message() puts the path in backticks before the schema message, so the whole display is
  // checked and not just the fragment.
  EXPECT_EQ(config.error().message(),
            "config does not parse or match the schema at `" + c.path + "`: " + schema->message);
}

// `text` followed by a valid calibration table.
std::string with_calibration(std::string_view text) { return std::string(text) + "\n" + std::string(kCalibration); }

INSTANTIATE_TEST_SUITE_P(
    Kinds, SchemaFailure,
    testing::Values(
        SchemaCase{"", ".", "missing field `calibration`"},
        SchemaCase{"[calibration]\ntemporal_window_default_ms = 1\nheartbeat_coverage_k = 1", "calibration",
                   "missing field `version`"},
        SchemaCase{with_calibration("[labels.x]\noutcome_kind = \"collision\""), "labels.x",
                   "missing field `failure_class`"},
        SchemaCase{with_calibration("version = \"1\""), "version",
                   "unknown field `version`, expected one of `embodiments`, `metrics`, `labels`, `calibration`"},
        SchemaCase{with_calibration("[embodiments.arm]\naction_space = \"discrete\"\nspeed = 1"),
                   "embodiments.arm.speed", "unknown field `speed`, expected `action_space` or `attribution`"},
        SchemaCase{with_calibration("[embodiments.arm.attribution.collision]\nWindow_ms = 1"),
                   "embodiments.arm.attribution.collision.Window_ms",
                   "unknown field `Window_ms`, expected `window_ms` or `requires_monotonic_colocation`"},
        SchemaCase{"calibration = { version = \"v\", temporal_window_default_ms = 1, heartbeat_coverage_k = \"2\" }",
                   "calibration.heartbeat_coverage_k", "invalid type: string \"2\", expected f64"},
        SchemaCase{with_calibration("[embodiments.arm.attribution.collision]\nwindow_ms = -1"),
                   "embodiments.arm.attribution.collision.window_ms", "invalid value: integer `-1`, expected u64"},
        SchemaCase{with_calibration("[embodiments.arm.attribution.collision]\nwindow_ms = 1.5"),
                   "embodiments.arm.attribution.collision.window_ms",
                   "invalid type: floating point `1.5`, expected u64"},
        SchemaCase{with_calibration("embodiments.arm.attribution.x.requires_monotonic_colocation = 1"),
                   "embodiments.arm.attribution.x.requires_monotonic_colocation",
                   "invalid type: integer `1`, expected a boolean"},
        SchemaCase{with_calibration("labels.x.task = 1"), "labels.x.task",
                   "invalid type: integer `1`, expected a string"},
        SchemaCase{with_calibration("[embodiments.arm]\naction_space = \"Joint_position\""),
                   "embodiments.arm.action_space",
                   "unknown variant `Joint_position`, expected one of `joint_position`, `joint_velocity`, "
                   "`end_effector_pose`, `discrete`"},
        SchemaCase{with_calibration("[metrics.path_length]\nlevel = \"inference\"\nkind = \"float\"\n"
                                    "optimize = \"lowest\""),
                   "metrics.path_length.optimize", "unknown variant `lowest`, expected `max` or `min`"},
        SchemaCase{with_calibration("labels.x = { outcome_kind = \"estop\", failure_class = \"hardware\" }"),
                   "labels.x.outcome_kind",
                   "unknown variant `estop`, expected one of `teleop_takeover`, `e_stop`, `collision`, "
                   "`downstream_failure`, `heartbeat`"},
        SchemaCase{with_calibration("labels.x = { outcome_kind = \"e_stop\", failure_class = \"hardware\", "
                                    "severity = \"Critical\" }"),
                   "labels.x.severity", "unknown variant `Critical`, expected `standard` or `critical`"},
        SchemaCase{with_calibration("labels.x = { outcome_kind = 3, failure_class = \"hardware\" }"),
                   "labels.x.outcome_kind", "wanted string or table"},
        SchemaCase{with_calibration("metrics.m = { level = {}, kind = \"boolean\" }"), "metrics.m.level",
                   "wanted exactly 1 element, found 0 elements"},
        SchemaCase{with_calibration("metrics.m = { level = \"episode\", kind = { float = {}, boolean = {} } }"),
                   "metrics.m.kind", "wanted exactly 1 element, more than 1 element"},
        SchemaCase{"calibration = 3", "calibration",
                   "invalid type: integer `3`, expected struct UninitializedCalibrationConfig"},
        SchemaCase{with_calibration("embodiments.arm = \"x\""), "embodiments.arm",
                   "invalid type: string \"x\", expected struct UninitializedEmbodimentConfig"},
        SchemaCase{with_calibration("embodiments = [1]"), "embodiments", "invalid type: sequence, expected a map"},
        SchemaCase{with_calibration("embodiments.arm = { action_space = \"discrete\", attribution = 1 }"),
                   "embodiments.arm.attribution", "invalid type: integer `1`, expected a map"},
        // The positional form: an element adds its position; a short array names the record.
        SchemaCase{"calibration = [\"v\", 1, true]", "calibration[2]", "invalid type: boolean `true`, expected f64"},
        SchemaCase{"calibration = [\"v\", 1]", "calibration",
                   "invalid length 2, expected struct UninitializedCalibrationConfig with 3 elements"},
        SchemaCase{with_calibration("embodiments.arm = []"), "embodiments.arm",
                   "invalid length 0, expected struct UninitializedEmbodimentConfig with 2 elements"},
        SchemaCase{with_calibration("embodiments.arm = [\"discrete\", { collision = [1] }]"),
                   "embodiments.arm[1].collision",
                   "invalid length 1, expected struct AttributionWindow with 2 elements"},
        SchemaCase{with_calibration("metrics.m = [\"episode\"]"), "metrics.m",
                   "invalid length 1, expected struct UninitializedMetricConfig with 3 elements"},
        SchemaCase{with_calibration("labels.x = [\"collision\", \"hardware\", \"t\", \"standard\", 1, 2]"),
                   "labels.x", "invalid length 6, expected struct UninitializedLabelConfig with 5 elements"},
        // The parser's own failures.
        SchemaCase{with_calibration("[calibration]\nversion = \"again\""), ".", "TOML parse error at line 3"},
        SchemaCase{"calibration = {", ".", "TOML parse error at line 1"}));

TEST(Config, SchemaFailureMessageInFull) {
  // Checks the whole message() text, including the parser's snippet. "heartbeat_coverage_k = "
  // takes 23 columns, so the quoted "2" starts at column 24, and the three carets cover its three
  // characters.
  const auto config = Config::from_toml_str(
      "[calibration]\nversion = \"v\"\ntemporal_window_default_ms = 1\nheartbeat_coverage_k = \"2\"\n");
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().message(),
            "config does not parse or match the schema at `calibration.heartbeat_coverage_k`: "
            "TOML parse error at line 4, column 24\n"
            "  |\n"
            "4 | heartbeat_coverage_k = \"2\"\n"
            "  |                        ^^^\n"
            "invalid type: string \"2\", expected f64");
}

struct RuleCase {
  std::string text;
  // display is the complete message() output; rule faults carry no path prefix.
  std::string display;
};

class RuleFailure : public testing::TestWithParam<RuleCase> {};

// Only one fault is displayed even when several exist. The last three rows show the order: with
// faults in all four sections the embodiment fault wins, without it the metric fault, then the
// label fault. So a blank version is reported only when nothing else fails.
TEST_P(RuleFailure, DisplaysTheFault) {
  const auto config = Config::from_toml_str(GetParam().text);
  ASSERT_FALSE(config.has_value()) << GetParam().text;
  EXPECT_EQ(config.error().message(), GetParam().display);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RuleFailure,
    testing::Values(
        RuleCase{with_calibration("embodiments.Arm.action_space = \"discrete\"\n"
                                  "embodiments.ARM.action_space = \"discrete\""),
                 "duplicate embodiment name `arm` \u2014 names must be unique"},
        RuleCase{with_calibration("metrics.Speed = [\"episode\", \"boolean\"]\n"
                                  "metrics.speed = [\"episode\", \"boolean\"]"),
                 "duplicate metric name `speed` \u2014 names must be unique"},
        RuleCase{with_calibration("labels.GRIP = [\"e_stop\", \"hardware\"]\nlabels.grip = [\"e_stop\", \"hardware\"]"),
                 "duplicate label name `grip` \u2014 names must be unique"},
        RuleCase{with_calibration("[embodiments.Arm]\naction_space = \"discrete\"\n"
                                  "attribution.Collision = { window_ms = 1, requires_monotonic_colocation = true }"),
                 "embodiment `Arm` has an attribution entry for unknown outcome kind `Collision`"},
        RuleCase{with_calibration("[embodiments.Arm]\naction_space = \"discrete\"\n"
                                  "attribution.collision = { window_ms = 1, requires_monotonic_colocation = false }"),
                 "embodiment `Arm` declares a `collision` attribution window without "
                 "`requires_monotonic_colocation = true` \u2014 collision attribution must be clock-safe"},
        RuleCase{with_calibration("metrics.sorrelvex = [\"episode\", \"boolean\"]"),
                 "metric name `sorrelvex` is reserved \u2014 names must not use the `sorrelvex` prefix"},
        RuleCase{with_calibration("metrics.sorrelvex_latency = [\"episode\", \"boolean\"]"),
                 "metric name `sorrelvex_latency` is reserved \u2014 names must not use the `sorrelvex` prefix"},
        RuleCase{with_calibration("metrics.Latency = [\"episode\", \"float\"]"),
                 "metric `Latency`: a float metric must declare an `optimize` direction"},
        RuleCase{with_calibration("metrics.ok = [\"episode\", \"boolean\", \"max\"]"),
                 "metric `ok`: only a float metric may declare an `optimize` direction"},
        RuleCase{with_calibration("metrics.why = [\"inference\", \"failure_class\", \"min\"]"),
                 "metric `why`: only a float metric may declare an `optimize` direction"},
        RuleCase{with_calibration("labels.Grip = { outcome_kind = \"e_stop\", failure_class = \"hardware\", "
                                  "attribution_window_ms = 0 }"),
                 "label `grip`: attribution_window_ms must be greater than zero when set"},
        RuleCase{"calibration = [\"\", 1, 1]", "calibration version must be a non-empty string"},
        RuleCase{"calibration = [\" \\t\\r\\n\\u00a0\\u2003\\u3000\\u0085\", 1, 1]",
                 "calibration version must be a non-empty string"},
        // Sections are checked in a fixed order, whatever the document's order.
        RuleCase{"calibration = [\" \", 1, 1]\nlabels.x = [\"e_stop\", \"hardware\", \"t\", \"standard\", 0]\n"
                 "metrics.sorrelvex = [\"episode\", \"boolean\"]\n"
                 "embodiments.arm = [\"discrete\", { collision = [1, false] }]",
                 "embodiment `arm` declares a `collision` attribution window without "
                 "`requires_monotonic_colocation = true` \u2014 collision attribution must be clock-safe"},
        RuleCase{"calibration = [\" \", 1, 1]\nlabels.x = [\"e_stop\", \"hardware\", \"t\", \"standard\", 0]\n"
                 "metrics.sorrelvex = [\"episode\", \"boolean\"]",
                 "metric name `sorrelvex` is reserved \u2014 names must not use the `sorrelvex` prefix"},
        RuleCase{"calibration = [\" \", 1, 1]\nlabels.x = [\"e_stop\", \"hardware\", \"t\", \"standard\", 0]",
                 "label `x`: attribution_window_ms must be greater than zero when set"}));

TEST(Config, AttributionWindowLookup) {
  // Built through read(), so a parse failure is reported and the lookups below still run on the
  // calibration-only config.
  const Config config = read(with_calibration(R"(
[embodiments.Arm]
action_space = "discrete"
attribution.collision = { window_ms = 250, requires_monotonic_colocation = true }
attribution.e_stop = { window_ms = 0, requires_monotonic_colocation = false }
[embodiments."Ä"]
action_space = "discrete"
attribution.collision = { window_ms = 9, requires_monotonic_colocation = true }
)"));
  // The stored key is folded, the name stays as written.
  EXPECT_EQ(config.embodiments().at("arm").name, "Arm");
  // The queried name is folded too, so arm, Arm and ARM all reach the embodiment written Arm.
  for (const std::string_view name : {"arm", "Arm", "ARM"}) {
    EXPECT_EQ(config.attribution_window(name, OutcomeKind::Collision), (AttributionWindow{250, true})) << name;
  }
  // A zero window is a window.
  EXPECT_EQ(config.attribution_window("arm", OutcomeKind::EStop), (AttributionWindow{0, false}));
  // No fallback to the default window or to another embodiment.
  EXPECT_EQ(config.attribution_window("arm", OutcomeKind::TeleopTakeover), std::nullopt);
  // Neither a name that merely starts with a known one nor the empty name matches.
  EXPECT_EQ(config.attribution_window("arm2", OutcomeKind::Collision), std::nullopt);
  EXPECT_EQ(config.attribution_window("", OutcomeKind::Collision), std::nullopt);
  // Only A to Z fold.
  EXPECT_EQ(config.attribution_window("Ä", OutcomeKind::Collision), (AttributionWindow{9, true}));
  EXPECT_EQ(config.attribution_window("ä", OutcomeKind::Collision), std::nullopt);
}

TEST(ConfigNames, CraftedNamesDoNotCrowdOneBucket) {
  // Names that unkeyed FNV-1a sends to one bucket of a map sized for them spread over
  // its buckets under the process's key, and are found under any case.
  FoldedMap<std::size_t> map;
  // Reserving first fixes the bucket count, so the names below are picked for exactly this table
  // size.
  map.reserve(512);
  const std::size_t buckets = map.bucket_count();
  std::vector<std::string> names;
  // Keeps only names whose unkeyed FNV-1a hash falls in bucket 0, trying arm-0, arm-1 and so on
  // until 512 are found.
  for (std::uint64_t i = 0; names.size() < 512; ++i) {
    std::string name = "arm-" + std::to_string(i);
    if (util::fnv1a64(name) % buckets == 0) names.push_back(std::move(name));
  }
  for (std::size_t i = 0; i < names.size(); ++i) map.emplace(names[i], i);
  // Had inserting rehashed, the bucket indices would no longer be the ones the names were picked
  // for.
  ASSERT_EQ(map.bucket_count(), buckets);
  std::size_t largest = 0;
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) largest = std::max(largest, map.bucket_size(bucket));
  // If all 512 names shared one bucket, this would be 512. Staying under 16 means placement does
  // not follow unkeyed FNV-1a.
  EXPECT_LT(largest, 16u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string upper = names[i];
    // Only the lowercase a is raised, turning arm-7 into Arm-7. The lookup must still find the
    // same value, so both hashing and comparison fold case.
    std::ranges::transform(upper, upper.begin(), [](char c) { return c == 'a' ? 'A' : c; });
    EXPECT_EQ(map.at(upper), i);
  }
}

}  // namespace
}  // namespace sorrelvex::config
