// The attribute and fit_calibrator entries.
#include "py/attribute.hpp"

#include <string>
#include <vector>

#include "py/calibrator.hpp"
#include "py/entries.hpp"
#include "py/guard.hpp"
#include "py/marshal.hpp"
#include "py/marshal_records.hpp"

namespace sorrelvex::py {
namespace {

// Interned keys of the report dict and of each skipped entry, made once and shared by every call.
constinit Interned kFeedbacks{"feedbacks"};
constinit Interned kSkipped{"skipped"};
constinit Interned kOutcomeId{"outcome_id"};
constinit Interned kOutcomeKind{"outcome_kind"};
constinit Interned kReason{"reason"};

// Builds one skipped entry with the outcome's id as UUID text and its kind and reason as their
// text forms. Ref::checked turns a failed PyDict_New into an exception, so no dict is returned
// half-built.
Ref skipped_dict(const join::Skipped& skipped) {
  Ref dict = Ref::checked(PyDict_New());
  set_item(dict.get(), kOutcomeId, new_uuid_str(skipped.outcome.outcome_id.uuid()).get());
  set_item(dict.get(), kOutcomeKind, new_str(types::to_text(skipped.outcome.outcome_kind)).get());
  set_item(dict.get(), kReason, new_str(types::to_text(skipped.reason)).get());
  return dict;
}

// The first three are required and may be positional or keyword. The four keyword-only slots that
// follow must keep kAttributeKeywords order, because the parsed slots from index 3 are handed to
// attribute_keywords as one span.
constexpr std::array kAttributeParams{
    Param{"config_toml"}, Param{"rollouts"}, Param{"outcomes"},
    kAttributeKeywords[0], kAttributeKeywords[1], kAttributeKeywords[2], kAttributeKeywords[3],
};
constexpr Signature kAttributeSignature{"attribute()", kAttributeParams};

// Every argument is converted before the engine runs, so a TypeError, OverflowError or
// invalid-config ValueError leaves no partial result. The DictList owners live until the lambda
// returns, which keeps the borrowed dicts valid while the rollouts and outcomes are read.
PyObject* attribute(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    std::array<PyObject*, kAttributeParams.size()> given{};
    parse_args(kAttributeSignature, args, nargs, kwnames, given);
    const std::string_view config_text = text_arg("config_toml", given[0]);
    const DictList rollout_dicts = dict_list_arg("rollouts", given[1]);
    const DictList outcome_dicts = dict_list_arg("outcomes", given[2]);
    const AttributeKeywords keywords = attribute_keywords(std::span(given).subspan(3));

    const config::Config config = config_arg(config_text);
    const std::vector<types::Rollout> rollouts = dicts_to_rollouts(rollout_dicts.dicts);
    RoutedOutcomes outcomes;
    // Each outcome is routed as it is read: heartbeats go to the coverage samples and everything
    // else to the events to join. Both lists keep input order.
    for (PyObject* dict : outcome_dicts.dicts) outcomes.add(dict_to_outcome(dict));

    // The owning Ref is released so the new reference passes to the interpreter as the call's
    // result.
    return report_to_pydict(run_attribution(config, keywords, rollouts, outcomes.events, outcomes.heartbeats))
        .release();
  });
}

// min_labels is positional-or-keyword and optional: keyword_only is false and required is false.
constexpr std::array kFitParams{Param{"feedbacks"}, Param{"rollouts"}, Param{"min_labels", false, false}};
constexpr Signature kFitSignature{"fit_calibrator()", kFitParams};
constexpr std::size_t kDefaultMinLabels = 4;

PyObject* fit_calibrator(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    std::array<PyObject*, kFitParams.size()> given{};
    parse_args(kFitSignature, args, nargs, kwnames, given);
    const DictList feedback_dicts = dict_list_arg("feedbacks", given[0]);
    const DictList rollout_dicts = dict_list_arg("rollouts", given[1]);
    // An explicit None is no size: only an absent argument takes the default.
    const std::size_t min_labels = given[2] == nullptr ? kDefaultMinLabels : size_arg("min_labels", given[2]);

    const std::vector<types::Feedback> feedbacks = dicts_to_feedbacks(feedback_dicts.dicts);
    const std::vector<types::Rollout> rollouts = dicts_to_rollouts(rollout_dicts.dicts);

    // The fitted calibrator is moved into a new Calibrator object, which owns it from then on.
    return make_calibrator(join::FittedCalibrator::fit(feedbacks, rollouts, min_labels)).release();
  });
}

}  // namespace

// The span `given` must hold at least four slots, in kAttributeKeywords order. An absent argument
// and None both keep the option's default. The calibrator pointer is borrowed from the Python
// object, so it is valid only while that argument lives, which is the length of the call.
AttributeKeywords attribute_keywords(std::span<PyObject* const> given) {
  AttributeKeywords keywords;
  if (!is_absent(given[0])) keywords.options.join_version = std::string(text_arg("join_version", given[0]));
  if (!is_absent(given[1])) keywords.options.heartbeat_period_ns = u64_arg("heartbeat_period_ns", given[1]);
  if (!is_absent(given[2])) {
    keywords.options.absence_metric_name = std::string(text_arg("absence_metric_name", given[2]));
  }
  if (!is_absent(given[3])) keywords.calibrator = &calibrator_arg("calibrator", given[3]);
  return keywords;
}

// from_toml_str yields either a config or an error. On error the message is prefixed, for example
// "invalid config: {error}", and raised as ValueError.
config::Config config_arg(std::string_view text) {
  auto config = config::Config::from_toml_str(text);
  if (!config) raise_value_error("invalid config: " + config.error().message());
  return std::move(*config);
}

// With a calibrator the engine's calibrated entry is used; otherwise attribute_report runs, which
// the header describes as using the identity calibrator. The options are passed through unchanged
// either way.
join::AttributionReport run_attribution(const config::Config& config, const AttributeKeywords& keywords,
                                        std::span<const types::Rollout> rollouts,
                                        std::span<const types::OutcomeEvent> outcomes,
                                        std::span<const join::Heartbeat> heartbeats) {
  if (keywords.calibrator != nullptr) {
    return join::attribute_with(config, *keywords.calibrator, rollouts, outcomes, heartbeats, keywords.options);
  }
  return join::attribute_report(config, rollouts, outcomes, heartbeats, keywords.options);
}

// Both lists are filled in report order before the outer dict is made. Each element comes from
// feedback_to_dict or skipped_dict.
Ref report_to_pydict(const join::AttributionReport& report) {
  const Ref feedbacks = Ref::checked(PyList_New(0));
  for (const types::Feedback& feedback : report.feedbacks) list_append(feedbacks.get(), feedback_to_dict(feedback));
  const Ref skipped = Ref::checked(PyList_New(0));
  for (const join::Skipped& entry : report.skipped) list_append(skipped.get(), skipped_dict(entry));
  Ref result = Ref::checked(PyDict_New());
  set_item(result.get(), kFeedbacks, feedbacks.get());
  set_item(result.get(), kSkipped, skipped.get());
  return result;
}

// The first docstring line followed by "--" is CPython's text-signature convention, so help() and
// inspect show the keyword-only parameters as written there.
PyMethodDef attribute_method = {
    "attribute",
    as_method(attribute),
    METH_FASTCALL | METH_KEYWORDS,
    "attribute(config_toml, rollouts, outcomes, *, join_version=None, heartbeat_period_ns=None, "
    "absence_metric_name=None, calibrator=None)\n"
    "--\n"
    "\n"
    "Attribute outcomes (teleoperator takeovers, emergency stops, collisions, downstream\n"
    "failures) to the rollouts that caused them.\n"
    "\n"
    "Each outcome binds by its explicit rollout id, else by the configured time window,\n"
    "else spatially, else causally; every binding becomes a feedback dict with its join\n"
    "method, confidence and credit weight. Returns {\"feedbacks\": [...], \"skipped\": [...]}:\n"
    "the bindings, and the auditable non-bindings, one per outcome that bound nothing,\n"
    "with its reason. Outcome dicts of kind \"heartbeat\" are not joined; they go to the\n"
    "coverage set, and with `heartbeat_period_ns` every unbound rollout they fully cover\n"
    "gets a synthetic feedback under `absence_metric_name` (default \"task_success\").\n"
    "\n"
    "Without `calibrator` the confidence is the raw score, surfaced unchanged by the\n"
    "identity calibrator: a recency or coverage score, not a fitted probability. Pass a\n"
    "Calibrator from fit_calibrator to calibrate it.\n"
    "\n"
    "Raises ValueError, before any partial result exists, on an invalid config, a\n"
    "malformed id, an unrecognised outcome kind or a missing required field.",
};

// Registered with the same fastcall-with-keywords convention as attribute; its signature line
// gives min_labels its default of 4, matching kDefaultMinLabels.
PyMethodDef fit_calibrator_method = {
    "fit_calibrator",
    as_method(fit_calibrator),
    METH_FASTCALL | METH_KEYWORDS,
    "fit_calibrator(feedbacks, rollouts, min_labels=4)\n"
    "--\n"
    "\n"
    "Fit confidence calibration curves from feedback history.\n"
    "\n"
    "Curator-confirmed `manual` feedbacks are the ground truth: each automated feedback\n"
    "(temporal, spatial, causal, synthetic absence) on a labelled target is a sample of\n"
    "whether a binding at its confidence was right. Curves are fitted per (join method,\n"
    "embodiment) with isotonic regression; the rollouts give each target's embodiment.\n"
    "`min_labels` is the per-bucket floor: a bucket with fewer samples stays uncalibrated.\n"
    "\n"
    "Returns an opaque Calibrator, meant for attribute(..., calibrator=...). Raises\n"
    "ValueError on a malformed feedback or rollout dict.",
};

}  // namespace sorrelvex::py
