// The curate entry: a slice-spec dict, rollout dicts and feedback dicts in; the
// compiled slice (tenant, content hash, pinned items, episodes, review list) out.
#include <array>
#include <string>
#include <vector>

#include "curation/slice.hpp"
#include "curation/spec.hpp"
#include "py/args.hpp"
#include "py/entries.hpp"
#include "py/guard.hpp"
#include "py/marshal.hpp"
#include "py/marshal_records.hpp"

namespace sorrelvex::py {
namespace {

// Positional order of the three arguments; parse_args fills `given` in this order, so given[0],
// given[1] and given[2] hold spec, rollouts and feedbacks.
constexpr std::array kParams{Param{"spec"}, Param{"rollouts"}, Param{"feedbacks"}};
constexpr Signature kSignature{"curate()", kParams};

// Keys read from the spec dict and its outcome_ts window; each str is created on first use, with
// the GIL held.
constinit Interned kGrain{"grain"};
constinit Interned kOutcomeTs{"outcome_ts"};
constinit Interned kStartNs{"start_ns"};
constinit Interned kEndNs{"end_ns"};
constinit Interned kPolicyVersion{"policy_version"};
constinit Interned kFailureClass{"failure_class"};
constinit Interned kTaskId{"task_id"};
constinit Interned kSite{"site"};
constinit Interned kMinConfidence{"min_confidence"};
constinit Interned kIncludeSynthetic{"include_synthetic"};

// Keys and fixed values of the returned dicts; lists and dicts reuse these interned strs on every
// call.
constinit Interned kTenantId{"tenant_id"};
constinit Interned kContentHash{"content_hash"};
constinit Interned kItems{"items"};
constinit Interned kEpisodes{"episodes"};
constinit Interned kNeedsReview{"needs_review"};
constinit Interned kEpisodeId{"episode_id"};
constinit Interned kRolloutId{"rollout_id"};
constinit Interned kFeedbackId{"feedback_id"};
constinit Interned kProvenance{"provenance"};
constinit Interned kReason{"reason"};
constinit Interned kReal{"real"};
constinit Interned kSynthetic{"synthetic"};
// One interned str per review-reason text, looked up in review_dict by the reason's underlying
// value, so the table's order must follow the enumeration's.
constinit auto kReasonTexts = interned_table(curation::kReviewReasonTexts);

// A slice-spec dict, keys read in this order: grain, outcome_ts (start_ns, end_ns),
// policy_version, failure_class, task_id, site, min_confidence (0.8 when missing),
// include_synthetic (false when missing). Other keys are ignored.
curation::SliceSpec dict_to_slice_spec(PyObject* dict) {
  // Fields whose key is missing keep SliceSpec's own defaults; min_confidence, for one, is
  // assigned only when the key is present.
  curation::SliceSpec spec;
  // The TextField keeps the str alive, so grain.text stays valid until the error message below is
  // built; a missing or non-str grain has already raised ValueError here.
  const TextField grain = req_text(dict, kGrain);
  const auto parsed_grain = curation::grain_from_text(grain.text);
  // raise_value_error always throws, so the dereference below runs only for a recognised grain.
  if (!parsed_grain) {
    raise_value_error("unknown grain `" + std::string(grain.text) +
                      "` (expected `rollout` or `episode`)");
  }
  spec.grain = *parsed_grain;

  // field returns null for both an absent key and None, so `outcome_ts: None` means no window;
  // start_ns and end_ns are each optional, and a float there raises "must be an integer".
  if (const Ref window = field(dict, kOutcomeTs)) {
    if (!PyDict_Check(window.get())) {
      raise_value_error("field `outcome_ts` must be a dict with start_ns/end_ns");
    }
    spec.outcome_ts.start_ns = opt_i64_opt(window.get(), kStartNs);
    spec.outcome_ts.end_ns = opt_i64_opt(window.get(), kEndNs);
  }
  // opt_str copies the text, so the spec does not depend on the dict after this function returns.
  spec.policy_version = opt_str(dict, kPolicyVersion);
  if (const auto failure_class = opt_text(dict, kFailureClass)) {
    // Parsed while the TextField still holds the str; text that matches no failure class raises
    // "unknown failure_class".
    spec.failure_class = parse_failure_class(failure_class->text);
  }
  spec.task_id = opt_str(dict, kTaskId);
  spec.site = opt_str(dict, kSite);
  if (const auto min_confidence = opt_f32(dict, kMinConfidence)) spec.min_confidence = *min_confidence;
  // Only True, False or a numpy boolean is accepted here; 0 or 1 raises "must be a boolean".
  spec.include_synthetic = opt_bool(dict, kIncludeSynthetic, false);
  return spec;
}

// set_item only borrows each value, and the dict takes its own reference, so the temporary uuid
// strs can be dropped at the end of each statement.
Ref item_dict(const curation::PinnedItem& item) {
  Ref dict = Ref::checked(PyDict_New());
  set_item(dict.get(), kEpisodeId, new_uuid_str(item.episode_id.uuid()).get());
  set_item(dict.get(), kRolloutId, new_uuid_str(item.rollout_id.uuid()).get());
  set_item(dict.get(), kFeedbackId, new_uuid_str(item.feedback_id.uuid()).get());
  set_item(dict.get(), kProvenance,
           (item.provenance.is_synthetic() ? kSynthetic : kReal).object());
  return dict;
}

// A review entry without a feedback id passes null, which set_item stores as None.
Ref review_dict(const curation::ReviewEntry& entry) {
  Ref dict = Ref::checked(PyDict_New());
  set_item(dict.get(), kRolloutId, new_uuid_str(entry.rollout_id.uuid()).get());
  set_item(dict.get(), kFeedbackId,
           entry.feedback_id ? new_uuid_str(entry.feedback_id->uuid()).get() : nullptr);
  set_item(dict.get(), kReason, kReasonTexts[static_cast<std::size_t>(entry.reason)].object());
  return dict;
}

// The three lists are filled in the order of the slice's vectors before the result dict exists; if
// any step throws, nothing is returned and guarded raises the Python error instead.
Ref slice_dict(const curation::ResolvedSlice& slice) {
  const Ref items = Ref::checked(PyList_New(0));
  for (const curation::PinnedItem& item : slice.items) list_append(items.get(), item_dict(item));
  const Ref episodes = Ref::checked(PyList_New(0));
  for (const types::EpisodeId& episode : slice.episodes) {
    list_append(episodes.get(), new_uuid_str(episode.uuid()));
  }
  const Ref needs_review = Ref::checked(PyList_New(0));
  for (const curation::ReviewEntry& entry : slice.needs_review) {
    list_append(needs_review.get(), review_dict(entry));
  }
  Ref result = Ref::checked(PyDict_New());
  set_item(result.get(), kTenantId, new_str(slice.tenant_id.str()).get());
  set_item(result.get(), kContentHash, new_str(slice.content_hash).get());
  // The dict takes its own references to the lists, so the local Refs may release theirs when the
  // function returns.
  set_item(result.get(), kItems, items.get());
  set_item(result.get(), kEpisodes, episodes.get());
  set_item(result.get(), kNeedsReview, needs_review.get());
  return result;
}

// Every argument is checked and converted before compile_slice runs, in the order spec, rollouts,
// feedbacks, so the first malformed input in that order is the one reported.
PyObject* curate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    std::array<PyObject*, kParams.size()> given{};
    parse_args(kSignature, args, nargs, kwnames, given);
    PyObject* const spec_dict = given[0];
    if (!PyDict_Check(spec_dict)) raise_cannot_convert("spec", spec_dict, "PyDict");
    const DictList rollout_dicts = dict_list_arg("rollouts", given[1]);
    const DictList feedback_dicts = dict_list_arg("feedbacks", given[2]);

    // The spec is converted after both list arguments have been checked, so a rollouts argument
    // that fails dict_list_arg is reported before any malformed key in the spec.
    const curation::SliceSpec spec = dict_to_slice_spec(spec_dict);
    const std::vector<types::Rollout> rollouts = dicts_to_rollouts(rollout_dicts.dicts);
    const std::vector<types::Feedback> feedbacks = dicts_to_feedbacks(feedback_dicts.dicts);

    // compile_slice sees only C++ values; Python objects are used only for the conversion before
    // it and the result dict after it.
    const curation::ResolvedSlice slice = curation::compile_slice(spec, rollouts, feedbacks);
    // The new reference goes to CPython as the call's result; if anything above threw, guarded
    // returns null with the exception set.
    return slice_dict(slice).release();
  });
}

}  // namespace

// METH_FASTCALL | METH_KEYWORDS makes CPython pass an argument vector plus keyword names, the
// shape curate takes; the docstring's "--" line separates the text signature from the prose that
// follows.
PyMethodDef curate_method = {
    "curate",
    as_method(curate),
    METH_FASTCALL | METH_KEYWORDS,
    "curate(spec, rollouts, feedbacks)\n"
    "--\n"
    "\n"
    "Compile a training slice: pin which (rollout, authoritative feedback) pairs become\n"
    "training data, and hold out and flag the doubtful ones.\n"
    "\n"
    "`spec` is a slice-spec dict (`grain` \"rollout\" or \"episode\"; optional\n"
    "`policy_version`, `failure_class`, `task_id`, `site`, `outcome_ts` {start_ns, end_ns},\n"
    "`min_confidence` (default 0.8), `include_synthetic` (default False)). `rollouts` and\n"
    "`feedbacks` are the dicts that `attribute` consumes and returns, curator edits\n"
    "(manual labels, retractions) included. For every rollout that matches the spec the\n"
    "compiler picks the authoritative binding (manual outranks automated, else the\n"
    "newest) and then applies the confidence gate: a rollout whose bindings are all\n"
    "retracted, that has none, or whose binding is below `min_confidence` is left out and\n"
    "listed under `needs_review`.\n"
    "\n"
    "Returns {\"tenant_id\", \"content_hash\", \"items\", \"episodes\", \"needs_review\"}; the\n"
    "content hash identifies the spec and the pinned pairs. Raises `ValueError` on a\n"
    "malformed spec, rollout or feedback dict, before any result exists.",
};

}  // namespace sorrelvex::py
