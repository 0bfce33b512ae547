// The record dicts: rollout, outcome (or heartbeat) and feedback dicts read into
// records, and feedback records written as dicts. Each reader reads its keys in a
// fixed order with the field readers of py/marshal.hpp and raises at the first
// failing key, so the read order is the order in which errors are reported.
#pragma once

#include <span>
#include <vector>

#include "join/heartbeat.hpp"
#include "py/ref.hpp"
#include "types/clock.hpp"
#include "types/feedback.hpp"
#include "types/identity.hpp"
#include "types/rollout.hpp"

namespace sorrelvex::py {

struct RobotAndClock {
  types::RobotIdentity identity;
  types::MonoClock clock;
};

// The prefix shared by rollout and outcome dicts: tenant_id, robot_id, boot_id (parsed
// at once), mono_ns, wall_ns (default 0).
[[nodiscard]] RobotAndClock read_robot_and_clock(PyObject* dict);

// A rollout dict: the prefix, episode_id, step_index, policy_version, model_hash,
// embodiment, task_id, inference_us, rollout_id (always required), then the optional
// policy_confidence and site tags and the synthetic_generator provenance.
[[nodiscard]] types::Rollout dict_to_rollout(PyObject* dict);

// An outcome dict: the prefix, outcome_kind, then (unless the kind is heartbeat, whose
// other keys are never read) explicit_rollout_id and outcome_id (freshly minted when
// missing). A heartbeat becomes a heartbeat sample.
[[nodiscard]] join::RoutedOutcome dict_to_outcome(PyObject* dict);

// A feedback dict, keys in the order target_id, target_type, value_type and its value
// keys, contributing_set_id, source_outcome_id, feedback_id, tenant_id, label_kind,
// metric_name, join_method, join_confidence, join_version, calibration_version,
// delay_ms, retracted, dedup_key, outcome_ts_ns, credit_weight. No range or
// consistency check is made.
[[nodiscard]] types::Feedback dict_to_feedback(PyObject* dict);

// Every dict of a list converted, in list order; the first failure is raised.
[[nodiscard]] std::vector<types::Rollout> dicts_to_rollouts(std::span<PyObject* const> dicts);
[[nodiscard]] std::vector<types::Feedback> dicts_to_feedbacks(std::span<PyObject* const> dicts);

// A new feedback dict of 19 keys (20 for a demonstration reference) in the written
// order; absent optionals are None, 32-bit floats are widened exactly. Reading it back
// gives an equal record.
[[nodiscard]] Ref feedback_to_dict(const types::Feedback& feedback);

}  // namespace sorrelvex::py
