/*
 * Converts the flat Python dicts of rollouts, outcomes and feedback into core records, and a
 * feedback record back into a dict. Every key is an Interned object built once and shared by the
 * readers and the writer, so one spelling serves both directions. Each reader is a straight run of
 * field reads in which the first failing read raises and ends the conversion. The writer picks its
 * fixed texts by variant index or enum value from tables, so those tables must follow the order of
 * the variant alternatives and enumerators.
 */
#include "py/marshal_records.hpp"

#include <array>
#include <utility>
#include <variant>

#include "py/marshal.hpp"
#include "util/confidence_text.hpp"

namespace sorrelvex::py {
namespace {

// The key names below are the exact dict keys the Python side must use; renaming one changes the
// dict contract for both reading and writing.
constinit Interned kTenantId{"tenant_id"};
constinit Interned kRobotId{"robot_id"};
constinit Interned kBootId{"boot_id"};
constinit Interned kMonoNs{"mono_ns"};
constinit Interned kWallNs{"wall_ns"};
constinit Interned kEpisodeId{"episode_id"};
constinit Interned kStepIndex{"step_index"};
constinit Interned kPolicyVersion{"policy_version"};
constinit Interned kModelHash{"model_hash"};
constinit Interned kEmbodiment{"embodiment"};
constinit Interned kTaskId{"task_id"};
constinit Interned kInferenceUs{"inference_us"};
constinit Interned kRolloutId{"rollout_id"};
constinit Interned kPolicyConfidence{"policy_confidence"};
constinit Interned kSite{"site"};
constinit Interned kSyntheticGenerator{"synthetic_generator"};
constinit Interned kOutcomeKind{"outcome_kind"};
constinit Interned kExplicitRolloutId{"explicit_rollout_id"};
constinit Interned kOutcomeId{"outcome_id"};
constinit Interned kTargetId{"target_id"};
constinit Interned kTargetType{"target_type"};
constinit Interned kValueType{"value_type"};
constinit Interned kValue{"value"};
constinit Interned kFailureClass{"failure_class"};
constinit Interned kObjectKey{"object_key"};
constinit Interned kContentSha256{"content_sha256"};
constinit Interned kContributingSetId{"contributing_set_id"};
constinit Interned kSourceOutcomeId{"source_outcome_id"};
constinit Interned kFeedbackId{"feedback_id"};
constinit Interned kLabelKind{"label_kind"};
constinit Interned kMetricName{"metric_name"};
constinit Interned kJoinMethod{"join_method"};
constinit Interned kJoinConfidence{"join_confidence"};
constinit Interned kJoinVersion{"join_version"};
constinit Interned kCalibrationVersion{"calibration_version"};
constinit Interned kDelayMs{"delay_ms"};
constinit Interned kRetracted{"retracted"};
constinit Interned kDedupKey{"dedup_key"};
constinit Interned kOutcomeTsNs{"outcome_ts_ns"};
constinit Interned kCreditWeight{"credit_weight"};

// Reads a required text field and parses it as an id of `Tag`, passing the key name so a parse
// failure can name the offending key.
template <typename Tag>
types::Id<Tag> req_id(PyObject* dict, Interned& key) {
  return parse_id<Tag>(req_text(dict, key).text, key.text());
}

// An absent key gives nullopt; a present one is parsed exactly as req_id parses it, so a present
// but malformed id is not treated as absent.
template <typename Tag>
std::optional<types::Id<Tag>> opt_id(PyObject* dict, Interned& key) {
  const std::optional<TextField> text = opt_text(dict, key);
  if (!text) return std::nullopt;
  return parse_id<Tag>(text->text, key.text());
}

// The id is read before the type, so a missing target_id is reported ahead of a missing or unknown
// target_type. The result is a rollout id or an episode id held in the FeedbackTarget variant.
types::FeedbackTarget read_target(PyObject* dict) {
  const TextField id = req_text(dict, kTargetId);
  const TextField type = req_text(dict, kTargetType);
  if (type.text == "rollout") return parse_id<types::RolloutTag>(id.text, kTargetId.text());
  if (type.text == "episode") return parse_id<types::EpisodeTag>(id.text, kTargetId.text());
  // There is no return after this call, so the function relies on raise_value_error not returning.
  raise_value_error("unknown target_type `" + std::string(type.text) +
                    "` (expected `rollout` or `episode`)");
}

// The value_type text picks which keys are read: the `value` key only for boolean and float, and
// other keys for the other two types.
types::FeedbackValue read_value(PyObject* dict) {
  const TextField type = req_text(dict, kValueType);
  if (type.text == "boolean") return req_bool(dict, kValue);
  if (type.text == "float") return req_f32(dict, kValue);
  // A failure class is read from its own `failure_class` key, not from `value`.
  if (type.text == "failure_class") return parse_failure_class(req_text(dict, kFailureClass).text);
  if (type.text == "demonstration_ref") {
    types::DemonstrationRef reference;
    reference.object_key = req_str(dict, kObjectKey);
    // The digest is optional; only object_key is required for a demonstration reference.
    reference.content_sha256 = opt_str(dict, kContentSha256);
    return reference;
  }
  raise_value_error("unknown value_type `" + std::string(type.text) + "`");
}

// Fixed texts written into feedback dicts.
template <typename E>
constinit auto kEnumTexts = interned_table(types::kEnumTexts<E>);
// Indexed by feedback.value.index() in feedback_to_dict, so entry i must be the text of the i-th
// FeedbackValue alternative.
constinit auto kValueTypeTexts = interned_table(types::kFeedbackValueTypes);
// Indexed by feedback.target.index(), so entry 0 names the first FeedbackTarget alternative and
// entry 1 the second; read_target maps the same two texts back.
constinit std::array<Interned, 2> kTargetTypeTexts{Interned("rollout"), Interned("episode")};

// Uses the enumerator's numeric value as the table index, so the enum's values must run from 0 in
// the order of its text table.
template <typename E>
PyObject* text_of(E value) {
  return kEnumTexts<E>[static_cast<std::size_t>(value)].object();
}

}  // namespace

// Keys are read in the order tenant_id, robot_id, boot_id, mono_ns, wall_ns; only wall_ns is
// optional.
RobotAndClock read_robot_and_clock(PyObject* dict) {
  RobotAndClock out;
  out.identity.tenant_id = types::TenantId(req_str(dict, kTenantId));
  out.identity.robot_id = types::RobotId(req_str(dict, kRobotId));
  out.clock.boot_id = req_id<types::BootTag>(dict, kBootId);
  out.clock.mono_ns = req_u64(dict, kMonoNs);
  out.clock.ts_wall_ns = opt_i64(dict, kWallNs);
  return out;
}

// Missing model_hash becomes an empty string; the payload references and blob are left empty,
// since the dict carries no payloads.
types::Rollout dict_to_rollout(PyObject* dict) {
  RobotAndClock prefix = read_robot_and_clock(dict);
  const types::EpisodeId episode_id = req_id<types::EpisodeTag>(dict, kEpisodeId);
  const std::uint32_t step_index = req_u32(dict, kStepIndex);
  types::PolicyVersion policy_version(req_str(dict, kPolicyVersion));
  std::string model_hash = opt_str(dict, kModelHash).value_or(std::string());
  std::string embodiment = req_str(dict, kEmbodiment);
  std::string task_id = req_str(dict, kTaskId);
  const std::uint32_t inference_us = opt_u32(dict, kInferenceUs);
  types::Rollout rollout = types::Rollout::make(
      std::move(prefix.identity), episode_id, step_index, prefix.clock, std::move(policy_version),
      std::move(model_hash), std::move(embodiment), std::move(task_id), types::PayloadRef{},
      types::PayloadRef{}, types::BoundedBlob{}, inference_us);
  // Overwrites whatever id make assigned, so the rollout keeps the caller's id and feedback can
  // refer back to it.
  rollout.id = req_id<types::RolloutTag>(dict, kRolloutId);
  // The float confidence is stored as a text tag produced by util::confidence_text.
  if (const std::optional<float> confidence = opt_f32(dict, kPolicyConfidence)) {
    rollout.tags.emplace("policy_confidence", util::confidence_text(*confidence));
  }
  if (std::optional<std::string> site = opt_str(dict, kSite)) {
    rollout.tags.emplace("site", std::move(*site));
  }
  // Provenance is marked synthetic only when the key is present; otherwise make's provenance
  // stays.
  if (std::optional<std::string> generator = opt_str(dict, kSyntheticGenerator)) {
    rollout.provenance = types::Provenance::synthetic(std::move(*generator));
  }
  return rollout;
}

// The kind is checked right after the shared prefix, so a bad outcome_kind is reported before any
// id key is looked at.
join::RoutedOutcome dict_to_outcome(PyObject* dict) {
  RobotAndClock prefix = read_robot_and_clock(dict);
  const TextField kind_text = req_text(dict, kOutcomeKind);
  const std::optional<types::OutcomeKind> kind = types::enum_from_text<types::OutcomeKind>(kind_text.text);
  if (!kind) {
    raise_value_error("unknown outcome_kind `" + std::string(kind_text.text) +
                      "` (expected one of: teleop_takeover, e_stop, collision, "
                      "downstream_failure, heartbeat)");
  }
  types::OutcomeEvent event =
      types::OutcomeEvent::make(std::move(prefix.identity), prefix.clock, *kind, types::BoundedBlob{});
  // For a heartbeat the two id keys are never read, so even a malformed value under them raises
  // nothing.
  if (*kind != types::OutcomeKind::Heartbeat) {
    event.explicit_rollout_id = opt_id<types::RolloutTag>(dict, kExplicitRolloutId);
    // outcome_id is replaced only when the key is present; otherwise the id set by make is kept.
    if (const auto outcome_id = opt_id<types::OutcomeTag>(dict, kOutcomeId)) event.outcome_id = *outcome_id;
  }
  // route_outcome decides from the event whether it becomes a heartbeat sample or an outcome event
  // for joining.
  return join::route_outcome(std::move(event));
}

// Reads keys in a fixed order, target and value first, so the first bad key in that order is the
// one reported.
types::Feedback dict_to_feedback(PyObject* dict) {
  types::Feedback feedback;
  feedback.target = read_target(dict);
  feedback.value = read_value(dict);
  if (const std::optional<TextField> set = opt_text(dict, kContributingSetId)) {
    // Parsed as a bare UUID rather than a typed id.
    feedback.contributing_set_id = parse_uuid(set->text, kContributingSetId.text());
  }
  feedback.source_outcome_id = opt_id<types::OutcomeTag>(dict, kSourceOutcomeId);
  feedback.feedback_id = req_id<types::FeedbackTag>(dict, kFeedbackId);
  feedback.tenant_id = types::TenantId(req_str(dict, kTenantId));
  feedback.label_kind = parse_label_kind(req_text(dict, kLabelKind).text);
  feedback.metric_name = req_str(dict, kMetricName);
  feedback.join_method = parse_join_method(req_text(dict, kJoinMethod).text);
  feedback.join_confidence = req_f32(dict, kJoinConfidence);
  feedback.join_version = opt_str(dict, kJoinVersion).value_or(std::string());
  feedback.calibration_version = opt_str(dict, kCalibrationVersion).value_or(std::string());
  // Unlike the other optionals, absence is kept as an empty optional rather than replaced by a
  // default.
  feedback.delay_ms = opt_i64_opt(dict, kDelayMs);
  // A missing retracted flag means false.
  feedback.retracted = opt_bool(dict, kRetracted, false);
  feedback.dedup_key = opt_str(dict, kDedupKey).value_or(std::string());
  feedback.outcome_ts_ns = opt_i64(dict, kOutcomeTsNs);
  // A missing credit weight means a full weight of 1.0.
  feedback.credit_weight = opt_f32(dict, kCreditWeight).value_or(1.0F);
  return feedback;
}

// Reserves once for the whole list; if a dict fails, the exception propagates and the partly
// filled vector is discarded.
std::vector<types::Rollout> dicts_to_rollouts(std::span<PyObject* const> dicts) {
  std::vector<types::Rollout> rollouts;
  rollouts.reserve(dicts.size());
  for (PyObject* dict : dicts) rollouts.push_back(dict_to_rollout(dict));
  return rollouts;
}

std::vector<types::Feedback> dicts_to_feedbacks(std::span<PyObject* const> dicts) {
  std::vector<types::Feedback> feedbacks;
  feedbacks.reserve(dicts.size());
  for (PyObject* dict : dicts) feedbacks.push_back(dict_to_feedback(dict));
  return feedbacks;
}

// Builds a new dict; each fresh value is a temporary Ref that lives until the end of its set_item
// call, so the pointer from get() stays valid while it is stored.
Ref feedback_to_dict(const types::Feedback& feedback) {
  Ref dict = Ref::checked(PyDict_New());
  PyObject* out = dict.get();
  set_item(out, kFeedbackId, new_uuid_str(feedback.feedback_id.uuid()).get());
  set_item(out, kTenantId, new_str(feedback.tenant_id.str()).get());
  set_item(out, kTargetType, kTargetTypeTexts[feedback.target.index()].object());
  // Both target alternatives expose uuid(), so one generic lambda serves either id type.
  const types::Uuid& target = std::visit([](const auto& id) -> const types::Uuid& { return id.uuid(); },
                                         feedback.target);
  set_item(out, kTargetId, new_uuid_str(target).get());
  set_item(out, kLabelKind, text_of(feedback.label_kind));
  set_item(out, kMetricName, new_str(feedback.metric_name).get());
  set_item(out, kValueType, kValueTypeTexts[feedback.value.index()].object());
  // Writes only the keys that belong to the value's alternative, mirroring read_value: boolean and
  // float under `value`, a failure class under its own key.
  if (const bool* flag = std::get_if<bool>(&feedback.value)) {
    set_item(out, kValue, *flag ? Py_True : Py_False);
  } else if (const float* number = std::get_if<float>(&feedback.value)) {
    set_item(out, kValue, new_f32(*number).get());
  } else if (const auto* failure = std::get_if<types::FailureClass>(&feedback.value)) {
    set_item(out, kFailureClass, text_of(*failure));
  } else {
    // Any alternative not matched above must be a DemonstrationRef; std::get throws
    // bad_variant_access otherwise.
    const auto& reference = std::get<types::DemonstrationRef>(feedback.value);
    set_item(out, kObjectKey, new_str(reference.object_key).get());
    // A null value stands for a missing digest, which the header contract writes as None.
    set_item(out, kContentSha256,
             reference.content_sha256 ? new_str(*reference.content_sha256).get() : nullptr);
  }
  set_item(out, kJoinMethod, text_of(feedback.join_method));
  set_item(out, kJoinConfidence, new_f32(feedback.join_confidence).get());
  set_item(out, kJoinVersion, new_str(feedback.join_version).get());
  set_item(out, kCalibrationVersion, new_str(feedback.calibration_version).get());
  set_item(out, kSourceOutcomeId,
           feedback.source_outcome_id ? new_uuid_str(feedback.source_outcome_id->uuid()).get() : nullptr);
  // An absent delay is written through the same null path, keeping absence distinct from zero.
  set_item(out, kDelayMs, feedback.delay_ms ? new_i64(*feedback.delay_ms).get() : nullptr);
  set_item(out, kRetracted, feedback.retracted ? Py_True : Py_False);
  set_item(out, kDedupKey, new_str(feedback.dedup_key).get());
  set_item(out, kOutcomeTsNs, new_i64(feedback.outcome_ts_ns).get());
  set_item(out, kCreditWeight, new_f32(feedback.credit_weight).get());
  set_item(out, kContributingSetId,
           feedback.contributing_set_id ? new_uuid_str(*feedback.contributing_set_id).get() : nullptr);
  return dict;
}

}  // namespace sorrelvex::py
