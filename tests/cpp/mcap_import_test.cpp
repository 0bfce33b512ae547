/*
 * Exercises the mapping document, the import and the doctor from end to end. Each mapping is the
 * fixed identity block followed by extra TOML, parsed through `MappingConfig::from_toml`. Parse
 * failures are checked by their error variant and by the exact text of their last message line.
 * The import tests feed recordings built with the record builder, or read from the shared
 * conformance folder, to `import_mcap` and then check every field of the rollouts and outcome
 * events it returns. The doctor tests run `diagnose` over the same kinds of recording and compare
 * its per-topic figures, its missing and skewed topic lists, and its overall verdict.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "mcap_import/doctor.hpp"
#include "mcap_import/import.hpp"
#include "mcap_import/mapping.hpp"
#include "mcap_record_builder.hpp"

namespace sorrelvex::mcap_import {
namespace {

using types::OutcomeKind;

constexpr std::string_view kIdentity =
    "tenant_id = \"acme\"\nrobot_id = \"arm-1\"\nboot_id = \"0190a5b4-7c1e-7000-8000-000000000001\"\n"
    "episode_id = \"0190a5b4-7c1e-7000-8000-000000000002\"\nembodiment = \"ur5\"\n"
    "policy_version = \"pv-1\"\ntask_id = \"pick\"\n";

// Builds a complete mapping document from the identity block and `rest`. An empty `rest` gives a
// document with only the required keys.
std::string doc(std::string_view rest) { return std::string(kIdentity) + std::string(rest); }

// Records a failure that does not stop the test, showing the document and the parser's message,
// and then returns a default record. The test goes on, and its own checks fail on the empty
// fields.
MappingConfig read(const std::string& text) {
  auto mapping = MappingConfig::from_toml(text);
  if (!mapping) ADD_FAILURE() << text << "\n" << mapping.error().message();
  return mapping ? std::move(*mapping) : MappingConfig{};
}

// With only the required keys present, the optional fields take their defaults: an empty model
// hash, the log-time clock, no decisions and no outcomes.
TEST(Mapping, RequiredKeysAloneTakeTheDefaults) {
  const MappingConfig mapping = read(std::string(kIdentity));
  EXPECT_EQ(mapping.tenant_id, "acme");
  EXPECT_EQ(mapping.robot_id, "arm-1");
  EXPECT_EQ(mapping.boot_id, "0190a5b4-7c1e-7000-8000-000000000001");
  EXPECT_EQ(mapping.episode_id, "0190a5b4-7c1e-7000-8000-000000000002");
  EXPECT_EQ(mapping.embodiment, "ur5");
  EXPECT_EQ(mapping.policy_version, "pv-1");
  EXPECT_EQ(mapping.task_id, "pick");
  EXPECT_EQ(mapping.model_hash, "");
  EXPECT_EQ(mapping.clock.source, ClockSource::LogTime);
  EXPECT_TRUE(mapping.decisions.empty());
  EXPECT_TRUE(mapping.outcomes.empty());
  // An empty topic list still gives a successful, empty role map.
  EXPECT_TRUE(mapping.topic_roles()->empty());
}

TEST(Mapping, ReadsEveryWayOfWritingTheSameDocument) {
  // Table headers, inline tables, the positional form and the table form of an
  // enumeration give one record; foreign keys inside the nested tables are skipped
  // whatever their value, and strings are kept exactly as written.
  const std::vector<std::string> forms = {
      doc("model_hash = \" H \"\n[clock]\nsource = \"publish_time\"\nclock_source = { x = 1 }\n"
          "[[decisions]]\ntopic = \"/cmd\"\nTopic = 5\n[[decisions]]\ntopic = \"\"\n"
          "[[outcomes]]\ntopic = \"/estop\"\noutcome_kind = \"e_stop\"\nextra = [1, \"x\"]\n"
          "[[outcomes]]\ntopic = \"/hb\"\noutcome_kind = \"heartbeat\"\n"),
      doc("model_hash = \" H \"\nclock = [\"publish_time\", \"past the last key\"]\n"
          "decisions = [[\"/cmd\", 1], { topic = \"\" }]\n"
          "outcomes = [[\"/estop\", { e_stop = {} }, \"x\"], { topic = \"/hb\", outcome_kind = { heartbeat = [] } }]\n"),
  };
  // Both forms must give the same record. In the positional form, array elements fill fields in
  // declaration order, and any element past the last field is dropped: the third element of
  // `["/estop", { e_stop = {} }, "x"]` is ignored. The one-key table `{ e_stop = {} }` reads the
  // same as the string `"e_stop"`.
  for (const std::string& form : forms) {
    const MappingConfig mapping = read(form);
    EXPECT_EQ(mapping.model_hash, " H ");
    EXPECT_EQ(mapping.clock.source, ClockSource::PublishTime);
    ASSERT_EQ(mapping.decisions.size(), 2u);
    EXPECT_EQ(mapping.decisions[0].topic, "/cmd");
    EXPECT_EQ(mapping.decisions[1].topic, "");
    ASSERT_EQ(mapping.outcomes.size(), 2u);
    EXPECT_EQ(mapping.outcomes[0].topic, "/estop");
    EXPECT_EQ(mapping.outcomes[0].outcome_kind, OutcomeKind::EStop);
    EXPECT_EQ(mapping.outcomes[1].topic, "/hb");
    EXPECT_EQ(mapping.outcomes[1].outcome_kind, OutcomeKind::Heartbeat);
  }
}

// An empty `[clock]` table and an empty positional array both leave `source` at its default.
// Naming `log_time` explicitly gives the same result.
TEST(Mapping, EmptyOrPositionalClockSelectsTheLogTime) {
  for (const char* clock : {"[clock]\n", "clock = []\n", "[clock]\nsource = \"log_time\"\n"}) {
    EXPECT_EQ(read(doc(clock)).clock.source, ClockSource::LogTime) << clock;
  }
}

// One refused document and the line of the error message that is expected to describe the fault.
struct Failure {
  std::string document;
  std::string description;  // the message's last line
};

class MappingFailure : public testing::TestWithParam<Failure> {};

// Every case must fail with the `Mapping` variant, even when the fault is a TOML syntax error
// rather than a wrong field.
TEST_P(MappingFailure, ReportsTheFirstFailureInTheText) {
  const Failure& c = GetParam();
  const auto mapping = MappingConfig::from_toml(c.document);
  ASSERT_FALSE(mapping.has_value()) << c.document;
  ASSERT_TRUE(std::holds_alternative<ImportError::Mapping>(mapping.error().detail));
  const std::string message = mapping.error().message();
  EXPECT_TRUE(message.starts_with("invalid mapping: ")) << message;
  // `rfind` returns npos for a message that has no newline, and npos + 1 wraps to 0, so the whole
  // message is compared. For `""` the whole message is "invalid mapping: missing field
  // `tenant_id`".
  EXPECT_EQ(message.substr(message.rfind('\n') + 1), c.description) << message;
}

// The accepted top-level keys, in the order the unknown-field message lists them.
const std::string kElevenKeys =
    "expected one of `tenant_id`, `robot_id`, `boot_id`, `episode_id`, `embodiment`, `policy_version`, "
    "`task_id`, `model_hash`, `clock`, `decisions`, `outcomes`";
// The five outcome kinds, in the order the unknown-variant message lists them.
const std::string kFiveKinds =
    "expected one of `teleop_takeover`, `e_stop`, `collision`, `downstream_failure`, `heartbeat`";

// A description that itself begins with "invalid mapping: " can only match a message of a single
// line, one that carries no location lines. The other descriptions are the last line after the
// location lines.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MappingFailure,
    testing::Values(
        // Required keys, checked in declaration order after the last key.
        Failure{"", "invalid mapping: missing field `tenant_id`"},
        Failure{"tenant_id = \"a\"", "invalid mapping: missing field `robot_id`"},
        Failure{"task_id = \"t\"\ntenant_id = \"a\"\nrobot_id = \"r\"", "invalid mapping: missing field `boot_id`"},
        // The top level rejects foreign keys, even with every required key present.
        Failure{doc("clock_source = \"log_time\""), "unknown field `clock_source`, " + kElevenKeys},
        Failure{doc("Tenant_id = \"a\""), "unknown field `Tenant_id`, " + kElevenKeys},
        // A bad value early in the document is reported before a foreign key later.
        Failure{"tenant_id = 1\nzzz = 2", "invalid type: integer `1`, expected a string"},
        Failure{doc("model_hash = true"), "invalid type: boolean `true`, expected a string"},
        // Nested entries: foreign keys skipped, so a misspelt key leaves `topic` missing;
        // `topic` is missing before `outcome_kind`.
        Failure{doc("[[decisions]]\nTopic = \"/a\""), "missing field `topic`"},
        Failure{doc("[[outcomes]]\nkind = \"e_stop\""), "missing field `topic`"},
        Failure{doc("[[outcomes]]\ntopic = \"/a\""), "missing field `outcome_kind`"},
        Failure{doc("[[decisions]]\ntopic = 7"), "invalid type: integer `7`, expected a string"},
        // Tables and sequences of the wrong shape.
        Failure{doc("clock = \"publish_time\""), "invalid type: string \"publish_time\", expected struct ClockConfig"},
        Failure{doc("decisions = [\"/a\"]"), "invalid type: string \"/a\", expected struct DecisionTopic"},
        Failure{doc("outcomes = [1]"), "invalid type: integer `1`, expected struct OutcomeTopic"},
        Failure{doc("decisions = { topic = \"/a\" }"), "invalid type: map, expected a sequence"},
        Failure{doc("outcomes = \"/a\""), "invalid type: string \"/a\", expected a sequence"},
        // Enumerations: exact strings, case included, or the one-key table form.
        Failure{doc("[clock]\nsource = \"Publish_Time\""),
                "unknown variant `Publish_Time`, expected `log_time` or `publish_time`"},
        Failure{doc("[[outcomes]]\ntopic = \"/a\"\noutcome_kind = \"estop\""), "unknown variant `estop`, " + kFiveKinds},
        Failure{doc("[[outcomes]]\ntopic = \"/a\"\noutcome_kind = \"E_STOP\""), "unknown variant `E_STOP`, " + kFiveKinds},
        Failure{doc("[[outcomes]]\ntopic = \"/a\"\noutcome_kind = 3"), "wanted string or table"},
        Failure{doc("[clock]\nsource = {}"), "wanted exactly 1 element, found 0 elements"},
        Failure{doc("[[outcomes]]\ntopic = \"/a\"\noutcome_kind = { e_stop = {}, collision = [] }"),
                "wanted exactly 1 element, more than 1 element"},
        // The positional form ending before a required key.
        Failure{doc("outcomes = [[\"/a\"]]"), "invalid length 1, expected struct OutcomeTopic with 2 elements"},
        Failure{doc("decisions = [[]]"), "invalid length 0, expected struct DecisionTopic with 1 element"},
        // The parser's own failures.
        Failure{doc("robot_id = \"again\""), "Error while parsing key-value pair: cannot redefine existing string 'robot_id'"},
        Failure{doc("decisions = [\n"), "Error while parsing array: encountered end-of-file"}));

TEST(Mapping, PlacesTheFailureInTheText) {
  const auto mapping = MappingConfig::from_toml(doc("[clock]\nsource = \"Log_Time\"\n"));
  ASSERT_FALSE(mapping.has_value());
  EXPECT_EQ(mapping.error().message(),
            "invalid mapping: TOML parse error at line 9, column 10\n"
            "  |\n"
            "9 | source = \"Log_Time\"\n"
            "  |          ^^^^^^^^^^\n"
            "unknown variant `Log_Time`, expected `log_time` or `publish_time`");
}

// Decisions and outcomes go into one role map, ordered by raw bytes. For example '/' (0x2F) sorts
// before 'B' and 'a', 'C' (0x43) sorts before 'a' (0x61), and "/cmd" sorts before "/cmd/" because
// it is a prefix.
TEST(Mapping, TopicMapRunsInByteOrder) {
  const MappingConfig mapping = read(
      doc("[[decisions]]\ntopic = \"\u00e9\"\n[[decisions]]\ntopic = \"b\"\n[[decisions]]\ntopic = \"/cmd\"\n"
          "[[decisions]]\ntopic = \"/Cmd\"\n"
          "[[outcomes]]\ntopic = \"/cmd/\"\noutcome_kind = \"collision\"\n"
          "[[outcomes]]\ntopic = \"/a\"\noutcome_kind = \"heartbeat\"\n"));
  const auto roles = mapping.topic_roles();
  ASSERT_TRUE(roles.has_value());
  const std::vector<std::pair<std::string, TopicRole>> expected = {
      {"/Cmd", {TopicRole::Decision{}}},
      {"/a", {TopicRole::Outcome{OutcomeKind::Heartbeat}}},
      {"/cmd", {TopicRole::Decision{}}},
      {"/cmd/", {TopicRole::Outcome{OutcomeKind::Collision}}},
      {"b", {TopicRole::Decision{}}},
      {"\xC3\xA9", {TopicRole::Decision{}}},  // bytes above 0x7F sort last
  };
  // Copies the map in its own iteration order, so the comparison also checks that order.
  const std::vector<std::pair<std::string, TopicRole>> got(roles->begin(), roles->end());
  EXPECT_EQ(got, expected);
}

// A document's topic declarations, and the topic that the duplicate error is expected to name.
class DuplicateTopics : public testing::TestWithParam<std::pair<std::string, std::string>> {};

// The error names the first topic seen a second time as the document is read, decisions before
// outcomes. In the first case the second `/b` comes before the second `/a`. `from_toml` itself
// reports the duplicate, with the `DuplicateTopic` variant rather than `Mapping`.
TEST_P(DuplicateTopics, FailAtTheFirstRepeat) {
  const auto& [topics, repeated] = GetParam();
  const auto mapping = MappingConfig::from_toml(doc(topics));
  ASSERT_FALSE(mapping.has_value());
  ASSERT_TRUE(std::holds_alternative<ImportError::DuplicateTopic>(mapping.error().detail))
      << mapping.error().message();
  EXPECT_EQ(mapping.error().message(),
            "topic `" + repeated + "` is declared more than once; each topic may carry only one role");
}

// The last case shows that the empty topic also counts when checking for duplicates.
INSTANTIATE_TEST_SUITE_P(
    Orders, DuplicateTopics,
    testing::Values(
        std::pair{"decisions = [[\"/a\"], [\"/b\"], [\"/b\"], [\"/a\"]]", "/b"},
        std::pair{"decisions = [[\"/a\"]]\noutcomes = [[\"/b\", \"e_stop\"], [\"/a\", \"e_stop\"]]", "/a"},
        std::pair{"outcomes = [[\"/b\", \"e_stop\"], [\"/b\", \"e_stop\"]]", "/b"},
        std::pair{"decisions = [[\"\"]]\noutcomes = [[\"\", \"heartbeat\"]]", ""}));

// `topic_roles` checks duplicates on a record that was never parsed. Its empty ids play no part,
// and a decision and an outcome that share a topic clash.
TEST(Mapping, TopicRolesChecksARecordBuiltByHand) {
  MappingConfig mapping;
  mapping.decisions = {{"/a"}};
  mapping.outcomes = {{"/a", OutcomeKind::Collision}};
  const auto roles = mapping.topic_roles();
  ASSERT_FALSE(roles.has_value());
  EXPECT_EQ(std::get<ImportError::DuplicateTopic>(roles.error().detail).topic, "/a");
}

// ---- import ---------------------------------------------------------------------------

namespace t = mcap::testing;
using t::Bytes;

// The same ids as in the identity block, kept here so tests can compare them with the typed ids of
// the imported records.
constexpr std::string_view kBootId = "0190a5b4-7c1e-7000-8000-000000000001";
constexpr std::string_view kEpisodeId = "0190a5b4-7c1e-7000-8000-000000000002";

// Decisions on /cmd; outcomes on /estop (e_stop) and /hb (heartbeat).
const std::string kTopics =
    "[[decisions]]\ntopic = \"/cmd\"\n"
    "[[outcomes]]\ntopic = \"/estop\"\noutcome_kind = \"e_stop\"\n"
    "[[outcomes]]\ntopic = \"/hb\"\noutcome_kind = \"heartbeat\"\n";

// The folder is the part of the name before its first '-'.
// "TenMessages-ch-chx-mx-pad-rch-rsh-st-sum" is read from `TenMessages/`. A name without '-' gets
// npos from `find`, so `substr` keeps the whole name. When the file is missing, the stream yields
// no bytes and an empty recording is returned after the failure is recorded.
Bytes conformance_file(const std::string& name) {
  const auto path = std::filesystem::path(SORRELVEX_SOURCE_DIR) / ".." / "shared" / "mcap-conformance" /
                    name.substr(0, name.find('-')) / (name + ".mcap");
  std::ifstream in(path, std::ios::binary);
  if (!in) ADD_FAILURE() << path << " is missing (the shared folder sits beside the repository)";
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The monotonic stamps of the rollouts, in the order the import returned them.
std::vector<std::uint64_t> stamps(const std::vector<types::Rollout>& rollouts) {
  std::vector<std::uint64_t> out;
  for (const types::Rollout& rollout : rollouts) out.push_back(rollout.clock.mono_ns);
  return out;
}

TEST(Import, BuildsOneEpisodeOfOneRobot) {
  // Two channels share /cmd; decisions are stored out of time order, outcomes run
  // backwards in time, and /other is not mapped.
  const Bytes declarations = t::concat({t::channel(1, "/cmd"), t::channel(2, "/estop"), t::channel(3, "/hb"),
                                        t::channel(4, "/other"), t::channel(5, "/cmd")});
  // Arguments are channel, log time and publish time. The /cmd messages on channels 1 and 5 have
  // log times 300, 100, 200 and 200. The outcomes in file order are 250 on /estop, 50 on /hb and
  // 20 on /estop. The message on channel 4 falls on an unmapped topic.
  const Bytes messages = t::concat({t::message(1, 300, 1), t::message(2, 250, 2), t::message(5, 100, 3),
                                    t::message(3, 50, 4), t::message(4, 10, 5), t::message(1, 200, 6),
                                    t::message(2, 20, 7), t::message(5, 200, 8)});
  MappingConfig mapping = read(doc("model_hash = \"m-1\"\n" + kTopics));
  // Overwriting the field after parsing shows that the embodiment reaches each rollout as given,
  // case included.
  mapping.embodiment = "UR5";  // used exactly as written
  // The same records unchunked and inside one zstd chunk must import identically.
  for (const Bytes& file : {t::recording({declarations, messages}),
                            t::recording({t::chunk_of("zstd", t::concat({declarations, messages}))})}) {
    const auto imported = import_mcap(file, mapping);
    ASSERT_TRUE(imported.has_value()) << imported.error().message();
    const types::BootId boot = *types::BootId::from_str(kBootId);

    // Decisions are sorted by log time: 300, 100, 200, 200 becomes 100, 200, 200, 300.
    ASSERT_EQ(stamps(imported->rollouts), (std::vector<std::uint64_t>{100, 200, 200, 300}));
    for (std::uint32_t step = 0; step < imported->rollouts.size(); ++step) {
      const types::Rollout& r = imported->rollouts[step];
      // The step index is the rollout's position after the sort, counting from 0.
      EXPECT_EQ(r.step_index, step);
      EXPECT_EQ(r.tenant_id.str(), "acme");
      EXPECT_EQ(r.robot_id.str(), "arm-1");
      EXPECT_EQ(r.episode_id, *types::EpisodeId::from_str(kEpisodeId));
      EXPECT_EQ(r.clock.boot_id, boot);
      // Only the monotonic stamp comes from the recording. The wall-clock stamp stays zero.
      EXPECT_EQ(r.clock.ts_wall_ns, 0);
      EXPECT_EQ(r.policy_version.str(), "pv-1");
      EXPECT_EQ(r.model_hash, "m-1");
      EXPECT_EQ(r.embodiment, "UR5");
      EXPECT_EQ(r.task_id, "pick");
      // Everything a recording does not carry stays at its default value: payload references,
      // context, inference time, and the optional sections.
      EXPECT_EQ(r.observation_ref, types::PayloadRef{});
      EXPECT_EQ(r.action_ref, types::PayloadRef{});
      EXPECT_EQ(r.context, types::BoundedBlob{});
      EXPECT_EQ(r.inference_us, 0u);
      EXPECT_FALSE(r.server_anchor || r.trust || r.eval || r.pose);
      EXPECT_FALSE(r.provenance.is_synthetic());
    }
    // Equal stamps give two rollouts with their own ids.
    EXPECT_NE(imported->rollouts[1].id, imported->rollouts[2].id);

    // Outcomes keep file order rather than time order: 250, 50, 20.
    ASSERT_EQ(imported->outcomes.size(), 3u);
    const std::vector<std::pair<types::OutcomeKind, std::uint64_t>> expected = {
        {OutcomeKind::EStop, 250}, {OutcomeKind::Heartbeat, 50}, {OutcomeKind::EStop, 20}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const types::OutcomeEvent& o = imported->outcomes[i];
      EXPECT_EQ(o.outcome_kind, expected[i].first);
      // The log time becomes the monotonic value under the mapping's boot id, with the last clock
      // field zero.
      EXPECT_EQ(o.clock, (types::MonoClock{boot, expected[i].second, 0}));
      EXPECT_EQ(o.identity, (types::RobotIdentity{types::TenantId("acme"), types::RobotId("arm-1")}));
      EXPECT_FALSE(o.explicit_rollout_id || o.server_anchor || o.pose);
      EXPECT_TRUE(o.frame_id.empty() && o.downstream_edges.empty() && o.detail == types::BoundedBlob{});
    }
    // Outcome ids are minted during the scan in file order, rollout ids after it in step order.
    for (std::size_t i = 1; i < imported->outcomes.size(); ++i) {
      EXPECT_LT(imported->outcomes[i - 1].outcome_id.uuid(), imported->outcomes[i].outcome_id.uuid());
    }
    for (std::size_t i = 1; i < imported->rollouts.size(); ++i) {
      EXPECT_LT(imported->rollouts[i - 1].id.uuid(), imported->rollouts[i].id.uuid());
    }
    // The last outcome id compares below the first rollout id, so every outcome id precedes every
    // rollout id.
    EXPECT_LT(imported->outcomes.back().outcome_id.uuid(), imported->rollouts.front().id.uuid());
  }
}

// With publish time selected, the decisions stamped 900 and 0 sort to 0 and 900. The outcomes take
// 0 and 40 in file order, even though their log times of 700 and 1 run backwards.
TEST(Import, PublishTimeSourceStampsWithThePublishTime) {
  const MappingConfig mapping = read(doc("clock = [\"publish_time\"]\n" + kTopics));
  const Bytes file = t::recording({t::channel(1, "/cmd"), t::channel(2, "/estop"), t::message(1, 10, 900),
                                   t::message(1, 500, 0), t::message(2, 700, 0), t::message(2, 1, 40)});
  const auto imported = import_mcap(file, mapping);
  ASSERT_TRUE(imported.has_value()) << imported.error().message();
  EXPECT_EQ(stamps(imported->rollouts), (std::vector<std::uint64_t>{0, 900}));
  ASSERT_EQ(imported->outcomes.size(), 2u);
  EXPECT_EQ(imported->outcomes[0].clock.mono_ns, 0u);
  EXPECT_EQ(imported->outcomes[1].clock.mono_ns, 40u);
}

TEST(Import, DecisionsFollowTimeNotFilePosition) {
  // Stored log times 0, 2, 1, 3, 3, 5, 4, 7, 8, 9 on topic "example", chunked and not.
  const MappingConfig mapping = read(doc("decisions = [[\"example\"]]"));
  for (const std::string name : {"TenMessages", "TenMessages-ch-chx-mx-pad-rch-rsh-st-sum"}) {
    // One name is the plain file and the other a chunked variant holding the same ten messages, so
    // both must give the same sorted stamps.
    const auto imported = import_mcap(conformance_file(name), mapping);
    ASSERT_TRUE(imported.has_value()) << name << ": " << imported.error().message();
    EXPECT_EQ(stamps(imported->rollouts), (std::vector<std::uint64_t>{0, 1, 2, 3, 3, 4, 5, 7, 8, 9})) << name;
  }
}

// No messages at all, a channel without messages, and messages only on a topic the mapping never
// names: each case imports nothing and reports no error.
TEST(Import, RecordingWithoutMessagesOrMappedTopicsYieldsNothing) {
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {kTopics, conformance_file("NoData")},
      {kTopics, t::recording({t::channel(1, "/cmd")})},
      {"", conformance_file("TenMessages")},
  };
  for (const auto& [topics, file] : cases) {
    const auto imported = import_mcap(file, read(doc(topics)));
    ASSERT_TRUE(imported.has_value()) << imported.error().message();
    EXPECT_TRUE(imported->rollouts.empty());
    EXPECT_TRUE(imported->outcomes.empty());
  }
}

// A recording whose second chunk does not decompress, after valid messages on /cmd.
Bytes recording_with_corrupt_chunk() {
  // Eight bytes that do not form a zstd frame.
  const Bytes corrupt = {1, 2, 3, 4, 5, 6, 7, 8};
  // The first chunk is valid and holds a mapped message. The second chunk declares a size of 64
  // and a CRC of 0 for its undecodable bytes, so decoding fails only after a message has already
  // been read.
  return t::recording({t::chunk_of("zstd", t::concat({t::channel(1, "/cmd"), t::message(1, 5, 5)})),
                       t::chunk("zstd", corrupt, 64, 0)});
}

// Ids to put into the mapping, the recording to import, and the expected start of the error
// message.
struct ImportFailure {
  std::string boot_id;
  std::string episode_id;
  Bytes file;
  std::string message_start;
};

class ImportFailures : public testing::TestWithParam<ImportFailure> {};

// The boot id is checked first, then the episode id, then the file. The second case pairs an empty
// boot id with a corrupt file, and only the boot id is reported.
TEST_P(ImportFailures, IdsAreCheckedBeforeTheFile) {
  const ImportFailure& c = GetParam();
  MappingConfig mapping = read(doc(kTopics));
  mapping.boot_id = c.boot_id;
  mapping.episode_id = c.episode_id;
  const auto imported = import_mcap(c.file, mapping);
  ASSERT_FALSE(imported.has_value());
  EXPECT_TRUE(imported.error().message().starts_with(c.message_start)) << imported.error().message();
}

// Copies of the ids as strings, so the aggregates below can hold them.
const std::string kBoot(kBootId);
const std::string kEpisode(kEpisodeId);

// An empty byte string and a lone magic both fail as decode errors once both ids are valid.
INSTANTIATE_TEST_SUITE_P(
    Precedence, ImportFailures,
    testing::Values(
        ImportFailure{"not-a-uuid", "nor-this", {}, "field `boot_id` is not a valid UUID: invalid BootId (expected a UUID): "},
        ImportFailure{"", kEpisode, recording_with_corrupt_chunk(),
                      "field `boot_id` is not a valid UUID: invalid BootId (expected a UUID): "},
        ImportFailure{kBoot, "x", {}, "field `episode_id` is not a valid UUID: invalid EpisodeId (expected a UUID): "},
        ImportFailure{kBoot, kEpisode, {}, "could not decode MCAP: "},
        ImportFailure{kBoot, kEpisode, t::kMagic, "could not decode MCAP: "},
        ImportFailure{kBoot, kEpisode, recording_with_corrupt_chunk(), "could not decode MCAP: zstd data "}));

// A decode fault ends the import even when the mapping names no topic. The whole file is decoded
// either way, and the error carries the `Mcap` variant.
TEST(Import, FileFaultEndsTheImportEvenWithNothingMapped) {
  const auto imported = import_mcap(recording_with_corrupt_chunk(), read(doc("")));
  ASSERT_FALSE(imported.has_value());
  EXPECT_TRUE(std::holds_alternative<ImportError::Mcap>(imported.error().detail));
}

// A duplicate topic, added by hand after parsing, is reported ahead of the bad boot id.
TEST(Import, DuplicateTopicComesFirst) {
  MappingConfig mapping = read(doc(kTopics));
  mapping.outcomes.push_back({"/cmd", OutcomeKind::Collision});
  mapping.boot_id = "bad";
  const auto imported = import_mcap({}, mapping);
  ASSERT_FALSE(imported.has_value());
  EXPECT_EQ(std::get<ImportError::DuplicateTopic>(imported.error().detail).topic, "/cmd");
  // `diagnose` also refuses a mapping with a duplicate topic, even with an empty file and a
  // threshold of 0.
  EXPECT_FALSE(diagnose({}, mapping, 0).has_value());
}

// ---- doctor ---------------------------------------------------------------------------

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(Doctor, ReportsEveryTopicInByteOrder) {
  // /cmd: a zero publish time (no skew) beside a large log time, and publish times on
  // both sides of the log time; two channels carry /estop; "B", "a" and "/z" are unmapped.
  const MappingConfig mapping = read(doc(kTopics + "[[decisions]]\ntopic = \"/zz\"\n[[outcomes]]\ntopic = \"/"
                                                   "aa\"\noutcome_kind = \"collision\"\n"));
  // Arguments are channel, log time and publish time. For /cmd the skews are |5000 - 4000| = 1000
  // and |3000 - 3600| = 600, and the zero publish time is left out, so the largest is 1000. /z has
  // skews of kMax - 1 both ways.
  const Bytes file = t::recording(
      {t::channel(1, "/cmd"), t::channel(2, "/estop"), t::channel(3, "a"), t::channel(4, "B"), t::channel(5, "/z"),
       t::channel(6, "/estop"), t::channel(7, "/zz"), t::message(1, 5000, 4000), t::message(1, 9000, 0),
       t::message(1, 3000, 3600), t::message(2, 70, 70), t::message(6, 60, 60), t::message(3, 1, 1),
       t::message(4, 2, 2), t::message(5, kMax, 1), t::message(5, 1, kMax)});
  // 600 is the skew threshold: /cmd at 1000 and /z at kMax - 1 exceed it, while /estop at 0 does
  // not.
  const auto diagnosis = diagnose(file, mapping, 600);
  ASSERT_TRUE(diagnosis.has_value()) << diagnosis.error().message();
  using R = TopicReportRole;
  // Each report holds the topic, the message count, the smallest and largest log times, the
  // largest skew and the role. The /estop entry merges channels 2 and 6 into 2 messages spanning
  // 60 to 70. Reports run in byte order, so "/z" comes before "B", and "B" before "a".
  const std::vector<TopicReport> expected = {
      {"/cmd", 3, 3000, 9000, 1000, R::Decision}, {"/estop", 2, 60, 70, 0, R::Outcome},
      {"/z", 2, 1, kMax, kMax - 1, R::Unmapped},   {"B", 1, 2, 2, 0, R::Unmapped},
      {"a", 1, 1, 1, 0, R::Unmapped},
  };
  EXPECT_EQ(diagnosis->topics, expected);
  // /hb is mapped but silent; /zz has a channel but no message.
  EXPECT_EQ(diagnosis->missing_topics, (std::vector<std::string>{"/aa", "/hb", "/zz"}));
  EXPECT_EQ(diagnosis->skewed_topics, (std::vector<std::string>{"/cmd", "/z"}));
  // The threshold passed in is echoed back in the result.
  EXPECT_EQ(diagnosis->clock_skew_threshold_ns, 600u);
  // A missing or skewed topic makes the diagnosis unclean.
  EXPECT_FALSE(diagnosis->clean());
}

// /cmd has a skew of 1000 and /x a skew of 1. A topic counts as skewed only when its skew is
// strictly greater than the threshold. So 1000 flags nothing, 999 flags /cmd, 0 flags both, and
// kMax flags none.
TEST(Doctor, SkewIsStrictlyAboveTheThreshold) {
  const Bytes file = t::recording({t::channel(1, "/cmd"), t::channel(2, "/x"), t::message(1, 100, 1100),
                                   t::message(2, 100, 101)});
  const MappingConfig mapping = read(doc("decisions = [[\"/cmd\"], [\"/x\"]]"));
  const std::vector<std::pair<std::uint64_t, std::vector<std::string>>> cases = {
      {1000, {}}, {999, {"/cmd"}}, {0, {"/cmd", "/x"}}, {kMax, {}}};
  for (const auto& [threshold, skewed] : cases) {
    const auto diagnosis = diagnose(file, mapping, threshold);
    ASSERT_TRUE(diagnosis.has_value());
    EXPECT_EQ(diagnosis->skewed_topics, skewed) << threshold;
    // Both topics have messages, so nothing is missing, and the verdict depends on skew alone.
    EXPECT_EQ(diagnosis->clean(), skewed.empty());
  }
}

// Every mapped topic is listed as missing in byte order. With no topics mapped, the same empty
// recording comes out clean.
TEST(Doctor, EmptyRecordingListsEveryMappedTopicAsMissing) {
  const auto diagnosis = diagnose(conformance_file("NoData"), read(doc(kTopics)), 0);
  ASSERT_TRUE(diagnosis.has_value());
  EXPECT_TRUE(diagnosis->topics.empty());
  EXPECT_EQ(diagnosis->missing_topics, (std::vector<std::string>{"/cmd", "/estop", "/hb"}));
  EXPECT_FALSE(diagnosis->clean());
  EXPECT_TRUE(diagnose(conformance_file("NoData"), read(doc("")), 0)->clean());
}

// An invalid boot id, an empty episode id and the publish-time clock change none of the figures,
// and neither report fails.
TEST(Doctor, IgnoresTheIdsAndTheClockSource) {
  const Bytes file = conformance_file("TenMessages");
  const auto plain = diagnose(file, read(doc("")), 0);
  MappingConfig other = read(doc("clock = [\"publish_time\"]"));
  other.boot_id = "not a uuid";
  other.episode_id = "";
  const auto changed = diagnose(file, other, 0);
  ASSERT_TRUE(plain.has_value() && changed.has_value());
  EXPECT_EQ(plain->topics, changed->topics);
  // TenMessages gives one unmapped topic, "example", with 10 messages, log times from 0 to 9 and a
  // skew of 0.
  EXPECT_EQ(plain->topics, (std::vector<TopicReport>{{"example", 10, 0, 9, 0, TopicReportRole::Unmapped}}));
}

// A decode fault returns only the error. No partial report is kept for the messages read before
// the fault.
TEST(Doctor, FileFaultDiscardsEveryFigure) {
  const auto diagnosis = diagnose(recording_with_corrupt_chunk(), read(doc(kTopics)), 0);
  ASSERT_FALSE(diagnosis.has_value());
  EXPECT_TRUE(diagnosis.error().message().starts_with("could not decode MCAP: zstd data ")) << diagnosis.error().message();
}

}  // namespace
}  // namespace sorrelvex::mcap_import
