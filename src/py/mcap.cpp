// The attribute_mcap and doctor entries: an MCAP recording (bytes, read in place) and a
// topic-mapping TOML in; the attribution report, or the doctor's diagnosis dict, out.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "mcap_import/doctor.hpp"
#include "mcap_import/import.hpp"
#include "mcap_import/mapping.hpp"
#include "py/attribute.hpp"
#include "py/entries.hpp"
#include "py/guard.hpp"
#include "py/marshal.hpp"

namespace sorrelvex::py {
namespace {

using mcap_import::ImportError;

// The mapping of `text`, or ValueError "invalid mapping: {error}" (a reading failure's
// own text already starts with that prefix).
mcap_import::MappingConfig mapping_arg(std::string_view text) {
  // from_toml returns either a mapping or an ImportError, the latter tested below.
  auto mapping = mcap_import::MappingConfig::from_toml(text);
  if (!mapping) {
    const ImportError& error = mapping.error();
    // A Mapping-detail error already begins with "invalid mapping:", so the prefix is added only
    // for other error kinds and never doubled.
    raise_value_error(std::holds_alternative<ImportError::Mapping>(error.detail)
                          ? error.message()
                          : "invalid mapping: " + error.message());
  }
  return std::move(*mapping);
}

// Three positional parameters, then the four keyword parameters shared with attribute, which
// attribute_keywords reads from the slots after index 2.
constexpr std::array kAttributeMcapParams{
    Param{"config_toml"},   Param{"mcap_bytes"},    Param{"mapping_toml"},  kAttributeKeywords[0],
    kAttributeKeywords[1], kAttributeKeywords[2], kAttributeKeywords[3],
};
constexpr Signature kAttributeMcapSignature{"attribute_mcap()", kAttributeMcapParams};

// The argument types are checked first, then the config, the mapping and the MCAP import in that
// order, giving the documented precedence of ValueErrors; nothing is computed before all three
// inputs are valid.
PyObject* attribute_mcap(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    std::array<PyObject*, kAttributeMcapParams.size()> given{};
    parse_args(kAttributeMcapSignature, args, nargs, kwnames, given);
    const std::string_view config_text = text_arg("config_toml", given[0]);
    // The span views the caller's bytes object in place, so that object must outlive the import.
    const std::span<const unsigned char> bytes = bytes_arg("mcap_bytes", given[1]);
    const std::string_view mapping_text = text_arg("mapping_toml", given[2]);
    // Slots 3 to 6 of `given` are exactly the four shared keyword parameters.
    const AttributeKeywords keywords = attribute_keywords(std::span(given).subspan(3));

    const config::Config config = config_arg(config_text);
    const mcap_import::MappingConfig mapping = mapping_arg(mapping_text);
    auto imported = mcap_import::import_mcap(bytes, mapping);
    // Import failures are wrapped as ValueError before any attribution runs, so no partial report
    // is returned.
    if (!imported) raise_value_error("could not import MCAP: " + imported.error().message());

    // Heartbeat events feed coverage; every other event is joined. Both keep file order.
    RoutedOutcomes outcomes;
    // Each event is moved into route_outcome, leaving imported->outcomes holding moved-from events
    // after this loop.
    for (types::OutcomeEvent& event : imported->outcomes) outcomes.add(join::route_outcome(std::move(event)));

    // release hands the report's reference to CPython as the return value.
    return report_to_pydict(
               run_attribution(config, keywords, imported->rollouts, outcomes.events, outcomes.heartbeats))
        .release();
  });
}

constexpr std::array kDoctorParams{
    Param{"mcap_bytes"},
    Param{"mapping_toml"},
    Param{"clock_skew_threshold_ns", true, false},
};
constexpr Signature kDoctorSignature{"doctor()", kDoctorParams};
// One second expressed in nanoseconds, the default skew threshold.
constexpr std::uint64_t kDefaultSkewThresholdNs = 1'000'000'000;

// Keys of the diagnosis dict and of each per-topic dict.
constinit Interned kOk{"ok"};
constinit Interned kThreshold{"clock_skew_threshold_ns"};
constinit Interned kMissingTopics{"missing_topics"};
constinit Interned kSkewedTopics{"skewed_topics"};
constinit Interned kTopics{"topics"};
constinit Interned kTopic{"topic"};
constinit Interned kRole{"role"};
constinit Interned kMessageCount{"message_count"};
constinit Interned kLogTimeMin{"log_time_min_ns"};
constinit Interned kLogTimeMax{"log_time_max_ns"};
constinit Interned kMaxSkew{"max_clock_skew_ns"};
// Indexed by the numeric value of a topic's role, so the role enum must follow the order of
// kTopicReportRoleTexts.
constinit auto kRoleTexts = interned_table(mcap_import::kTopicReportRoleTexts);

// Builds a Python list of str in the order of the given texts; an empty vector gives an empty
// list.
Ref text_list(const std::vector<std::string>& texts) {
  Ref list = Ref::checked(PyList_New(0));
  for (const std::string& text : texts) list_append(list.get(), new_str(text));
  return list;
}

// One dict per topic, with the counts and nanosecond times written as unsigned 64-bit integers.
Ref topic_dict(const mcap_import::TopicReport& report) {
  Ref dict = Ref::checked(PyDict_New());
  set_item(dict.get(), kTopic, new_str(report.topic).get());
  set_item(dict.get(), kRole, kRoleTexts[static_cast<std::size_t>(report.role)].object());
  set_item(dict.get(), kMessageCount, new_u64(report.message_count).get());
  set_item(dict.get(), kLogTimeMin, new_u64(report.log_time_min_ns).get());
  set_item(dict.get(), kLogTimeMax, new_u64(report.log_time_max_ns).get());
  set_item(dict.get(), kMaxSkew, new_u64(report.max_clock_skew_ns).get());
  return dict;
}

// The topics list is built first; if any topic dict fails, the Refs drop everything already built
// and the exception propagates.
Ref diagnosis_dict(const mcap_import::Diagnosis& diagnosis) {
  const Ref topics = Ref::checked(PyList_New(0));
  for (const mcap_import::TopicReport& report : diagnosis.topics) list_append(topics.get(), topic_dict(report));
  Ref dict = Ref::checked(PyDict_New());
  // `ok` is taken from Diagnosis::clean(), not recomputed here.
  set_item(dict.get(), kOk, diagnosis.clean() ? Py_True : Py_False);
  set_item(dict.get(), kThreshold, new_u64(diagnosis.clock_skew_threshold_ns).get());
  set_item(dict.get(), kMissingTopics, text_list(diagnosis.missing_topics).get());
  set_item(dict.get(), kSkewedTopics, text_list(diagnosis.skewed_topics).get());
  set_item(dict.get(), kTopics, topics.get());
  return dict;
}

PyObject* doctor(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] {
    std::array<PyObject*, kDoctorParams.size()> given{};
    parse_args(kDoctorSignature, args, nargs, kwnames, given);
    const std::span<const unsigned char> bytes = bytes_arg("mcap_bytes", given[0]);
    const std::string_view mapping_text = text_arg("mapping_toml", given[1]);
    // An absent slot falls back to one second; a given value must convert as an unsigned 64-bit
    // integer.
    const std::uint64_t threshold =
        is_absent(given[2]) ? kDefaultSkewThresholdNs : u64_arg("clock_skew_threshold_ns", given[2]);

    const mcap_import::MappingConfig mapping = mapping_arg(mapping_text);
    // Mapping errors are raised before the file is read, so an invalid mapping is reported ahead
    // of an undecodable file.
    const auto diagnosis = mcap_import::diagnose(bytes, mapping, threshold);
    if (!diagnosis) raise_value_error("could not read MCAP: " + diagnosis.error().message());
    return diagnosis_dict(*diagnosis).release();
  });
}

}  // namespace

// The docstring's first line is the text signature CPython reads up to the `--` line.
PyMethodDef attribute_mcap_method = {
    "attribute_mcap",
    as_method(attribute_mcap),
    METH_FASTCALL | METH_KEYWORDS,
    "attribute_mcap(config_toml, mcap_bytes, mapping_toml, *, join_version=None, heartbeat_period_ns=None, "
    "absence_metric_name=None, calibrator=None)\n"
    "--\n"
    "\n"
    "Attribute the outcomes recorded in an MCAP file: the file-import counterpart of\n"
    "attribute.\n"
    "\n"
    "Instead of dicts it takes the raw MCAP bytes and a topic-mapping TOML: the identity\n"
    "constants every record carries (tenant_id, robot_id, boot_id, episode_id, embodiment,\n"
    "policy_version, task_id, model_hash), a [clock] source (log_time or publish_time), and\n"
    "the decisions and outcomes topic lists. The file is decoded into rollouts (one per\n"
    "message on a decision topic, in time order) and outcomes (one per message on an\n"
    "outcome topic); outcomes of kind \"heartbeat\" go to the coverage path, the same\n"
    "engine as attribute runs, and the same {\"feedbacks\": [...], \"skipped\": [...]} comes\n"
    "back. `config_toml` is the configuration attribute takes; the mapping's `embodiment`\n"
    "is meant to name one of its embodiments. The keyword arguments mean what they mean\n"
    "for attribute.\n"
    "\n"
    "The bytes are read in place, not copied. Raises ValueError, before any partial\n"
    "result exists, on an invalid config, an invalid mapping (a topic declared twice\n"
    "included) or an MCAP file that does not decode, in that order of precedence.",
};

PyMethodDef doctor_method = {
    "doctor",
    as_method(doctor),
    METH_FASTCALL | METH_KEYWORDS,
    "doctor(mcap_bytes, mapping_toml, *, clock_skew_threshold_ns=None)\n"
    "--\n"
    "\n"
    "Check an MCAP recording against a topic mapping before attribution.\n"
    "\n"
    "`mcap_bytes` is the whole recording (bytes, read in place); `mapping_toml` the topic\n"
    "mapping that attribute_mcap takes. Returns a dict with\n"
    "  ok                       True when no topic is missing and none is skewed\n"
    "  clock_skew_threshold_ns  the threshold used\n"
    "  missing_topics           topics the mapping declares that the file never carries\n"
    "  skewed_topics            topics whose source clock (publish_time) diverges from the\n"
    "                           recorder clock (log_time) by more than the threshold\n"
    "  topics                   one dict per topic of the file: topic, role (\"decision\",\n"
    "                           \"outcome\" or \"unmapped\"), message_count, log_time_min_ns,\n"
    "                           log_time_max_ns, max_clock_skew_ns\n"
    "with every topic list in byte order of the topic. A message whose publish_time is 0\n"
    "counts no skew. `clock_skew_threshold_ns` overrides the default of one second.\n"
    "\n"
    "Raises ValueError on an invalid mapping or an MCAP file that does not decode.",
};

}  // namespace sorrelvex::py
