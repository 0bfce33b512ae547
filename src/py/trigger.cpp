// The select_uploads entry: rollout and outcome dicts in, the budgeted payload pulls
// and the dropped triggers out.
#include <array>
#include <optional>
#include <string_view>
#include <variant>

#include "py/args.hpp"
#include "py/entries.hpp"
#include "py/guard.hpp"
#include "py/marshal.hpp"
#include "py/marshal_records.hpp"
#include "trigger/broker.hpp"
#include "trigger/collect.hpp"

namespace sorrelvex::py {
namespace {

// Two positional lists, then the keyword parameters; only max_requests has no default.
constexpr std::array kParams{
    Param{"rollouts"},
    Param{"outcomes"},
    Param{"max_requests", true},
    Param{"max_bytes", true, false},
    Param{"bytes_per_request", true, false},
};
constexpr Signature kSignature{"select_uploads()", kParams};

constinit Interned kRequests{"requests"};
constinit Interned kDropped{"dropped"};
constinit Interned kRolloutId{"rollout_id"};
constinit Interned kOutcomeId{"outcome_id"};
constinit Interned kDetectorId{"detector_id"};
constinit Interned kTier{"tier"};
constinit Interned kPriority{"priority"};
// Interned from the trigger library's own detector ids so trigger_dict can compare against them
// and reuse one shared string object.
constinit Interned kReflexDetector{trigger::kReflexDetectorId.data()};
constinit Interned kLowConfidenceDetector{trigger::kLowConfidenceDetectorId.data()};
// Indexed by the numeric value of an UploadTier.
constinit auto kTierTexts = interned_table(trigger::kUploadTierTexts);

// A request dict, or a dropped-entry dict (no "outcome_id") when `outcome_id` is null.
Ref trigger_dict(const types::RolloutId& rollout_id, const std::optional<types::OutcomeId>* outcome_id,
                 std::string_view detector_id, trigger::UploadTier tier, float priority) {
  // Written keys: rollout_id, outcome_id (only for requests), detector_id, tier, priority.
  Ref dict = Ref::checked(PyDict_New());
  set_item(dict.get(), kRolloutId, new_uuid_str(rollout_id.uuid()).get());
  // A null pointer marks a dropped entry, which gets no outcome_id key; a request with an empty
  // optional gets the key as None.
  if (outcome_id != nullptr) {
    set_item(dict.get(), kOutcomeId, *outcome_id ? new_uuid_str((*outcome_id)->uuid()).get() : nullptr);
  }
  // Any detector id other than the reflex one is written as the low-confidence id.
  Interned& detector = detector_id == kReflexDetector.text() ? kReflexDetector : kLowConfidenceDetector;
  set_item(dict.get(), kDetectorId, detector.object());
  set_item(dict.get(), kTier, kTierTexts[static_cast<std::size_t>(tier)].object());
  set_item(dict.get(), kPriority, new_f32(priority).get());
  return dict;
}

// Requests and dropped entries keep the order the broker produced them in.
Ref decision_dict(const trigger::UploadDecision& decision) {
  const Ref requests = Ref::checked(PyList_New(0));
  for (const trigger::UploadRequest& request : decision.requests) {
    list_append(requests.get(), trigger_dict(request.rollout_id, &request.outcome_id, request.detector_id,
                                        request.tier, request.priority));
  }
  const Ref dropped = Ref::checked(PyList_New(0));
  for (const trigger::DroppedTrigger& entry : decision.dropped) {
    list_append(dropped.get(), trigger_dict(entry.rollout_id, nullptr, entry.detector_id, entry.tier, entry.priority));
  }
  Ref result = Ref::checked(PyDict_New());
  set_item(result.get(), kRequests, requests.get());
  set_item(result.get(), kDropped, dropped.get());
  return result;
}

// Arguments are checked and the budget set before any dict is converted, so a bad budget argument
// is reported ahead of a bad record dict.
PyObject* select_uploads(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    std::array<PyObject*, kParams.size()> given{};
    parse_args(kSignature, args, nargs, kwnames, given);
    const DictList rollout_dicts = dict_list_arg("rollouts", given[0]);
    const DictList outcome_dicts = dict_list_arg("outcomes", given[1]);
    trigger::SelectiveUploadBroker broker;
    broker.max_requests = size_arg("max_requests", given[2]);
    // max_bytes is set only when given, otherwise the broker's own default stays.
    if (!is_absent(given[3])) broker.max_bytes = u64_arg("max_bytes", given[3]);
    // bytes_per_request is assigned only when its slot was filled.
    if (given[4] != nullptr) broker.bytes_per_request = u64_arg("bytes_per_request", given[4]);

    // Every rollout is converted before any outcome.
    trigger::TriggerCollector collector;
    // A malformed rollout dict is thus reported before any outcome dict is read.
    for (PyObject* dict : rollout_dicts.dicts) collector.add_rollout(dict_to_rollout(dict));
    for (PyObject* dict : outcome_dicts.dicts) {
      // Heartbeat samples are validated and then have no part in the selection.
      const join::RoutedOutcome routed = dict_to_outcome(dict);
      // Only outcome events reach the collector; a heartbeat sample is dropped after its dict has
      // been fully read.
      if (const auto* event = std::get_if<types::OutcomeEvent>(&routed)) collector.add_outcome(*event);
    }
    // The broker applies max_requests and the byte cap to all collected triggers in one pass.
    const trigger::UploadDecision decision = broker.select(collector.triggers());
    return decision_dict(decision).release();
  });
}

}  // namespace

// The `--` line ends the signature CPython shows for the function.
PyMethodDef select_uploads_method = {
    "select_uploads",
    as_method(select_uploads),
    METH_FASTCALL | METH_KEYWORDS,
    "select_uploads(rollouts, outcomes, *, max_requests, max_bytes=None, bytes_per_request=0)\n"
    "--\n"
    "\n"
    "Decide which rollouts' heavy sensor payloads to pull, under a budget.\n"
    "\n"
    "`rollouts` and `outcomes` are the same flat dicts the other bindings use (an outcome\n"
    "pairs to its rollout via `explicit_rollout_id`; a `policy_confidence` rollout field\n"
    "arms the low-confidence pre-filter). `max_requests` caps how many budgeted pulls are\n"
    "kept; `max_bytes` (with `bytes_per_request`) optionally caps total bytes. Safety\n"
    "(reflex) triggers are kept even past the budget.\n"
    "\n"
    "Returns `{\"requests\": [...], \"dropped\": [...]}`: each request is a payload pull\n"
    "(rollout, optional outcome, detector, tier, priority); each dropped entry is a\n"
    "budgeted trigger that lost out, surfaced so an operator sees the sacrificed coverage.\n"
    "Raises `ValueError` on a malformed rollout/outcome dict.",
};

}  // namespace sorrelvex::py
