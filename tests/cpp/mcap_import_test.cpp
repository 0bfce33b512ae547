#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mcap_import/mapping.hpp"

namespace sorrelvex::mcap_import {
namespace {

using types::OutcomeKind;

constexpr std::string_view kIdentity =
    "tenant_id = \"acme\"\nrobot_id = \"arm-1\"\nboot_id = \"0190a5b4-7c1e-7000-8000-000000000001\"\n"
    "episode_id = \"0190a5b4-7c1e-7000-8000-000000000002\"\nembodiment = \"ur5\"\n"
    "policy_version = \"pv-1\"\ntask_id = \"pick\"\n";

std::string doc(std::string_view rest) { return std::string(kIdentity) + std::string(rest); }

MappingConfig read(const std::string& text) {
  auto mapping = MappingConfig::from_toml(text);
  if (!mapping) ADD_FAILURE() << text << "\n" << mapping.error().message();
  return mapping ? std::move(*mapping) : MappingConfig{};
}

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

TEST(Mapping, EmptyOrPositionalClockSelectsTheLogTime) {
  for (const char* clock : {"[clock]\n", "clock = []\n", "[clock]\nsource = \"log_time\"\n"}) {
    EXPECT_EQ(read(doc(clock)).clock.source, ClockSource::LogTime) << clock;
  }
}

struct Failure {
  std::string document;
  std::string description;  // the message's last line
};

class MappingFailure : public testing::TestWithParam<Failure> {};

TEST_P(MappingFailure, ReportsTheFirstFailureInTheText) {
  const Failure& c = GetParam();
  const auto mapping = MappingConfig::from_toml(c.document);
  ASSERT_FALSE(mapping.has_value()) << c.document;
  ASSERT_TRUE(std::holds_alternative<ImportError::Mapping>(mapping.error().detail));
  const std::string message = mapping.error().message();
  EXPECT_TRUE(message.starts_with("invalid mapping: ")) << message;
  EXPECT_EQ(message.substr(message.rfind('\n') + 1), c.description) << message;
}

const std::string kElevenKeys =
    "expected one of `tenant_id`, `robot_id`, `boot_id`, `episode_id`, `embodiment`, `policy_version`, "
    "`task_id`, `model_hash`, `clock`, `decisions`, `outcomes`";
const std::string kFiveKinds =
    "expected one of `teleop_takeover`, `e_stop`, `collision`, `downstream_failure`, `heartbeat`";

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

TEST(Mapping, TopicMapRunsInByteOrder) {
  const MappingConfig mapping = read(
      doc("[[decisions]]\ntopic = \"b\"\n[[decisions]]\ntopic = \"/cmd\"\n[[decisions]]\ntopic = \"/Cmd\"\n"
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
  };
  const std::vector<std::pair<std::string, TopicRole>> got(roles->begin(), roles->end());
  EXPECT_EQ(got, expected);
}

class DuplicateTopics : public testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(DuplicateTopics, FailAtTheFirstRepeat) {
  const auto& [topics, repeated] = GetParam();
  const auto mapping = MappingConfig::from_toml(doc(topics));
  ASSERT_FALSE(mapping.has_value());
  ASSERT_TRUE(std::holds_alternative<ImportError::DuplicateTopic>(mapping.error().detail))
      << mapping.error().message();
  EXPECT_EQ(mapping.error().message(),
            "topic `" + repeated + "` is declared more than once; each topic may carry only one role");
}

INSTANTIATE_TEST_SUITE_P(
    Orders, DuplicateTopics,
    testing::Values(
        std::pair{"decisions = [[\"/a\"], [\"/b\"], [\"/b\"], [\"/a\"]]", "/b"},
        std::pair{"decisions = [[\"/a\"]]\noutcomes = [[\"/b\", \"e_stop\"], [\"/a\", \"e_stop\"]]", "/a"},
        std::pair{"outcomes = [[\"/b\", \"e_stop\"], [\"/b\", \"e_stop\"]]", "/b"},
        std::pair{"decisions = [[\"\"]]\noutcomes = [[\"\", \"heartbeat\"]]", ""}));

TEST(Mapping, TopicRolesChecksARecordBuiltByHand) {
  MappingConfig mapping;
  mapping.decisions = {{"/a"}};
  mapping.outcomes = {{"/a", OutcomeKind::Collision}};
  const auto roles = mapping.topic_roles();
  ASSERT_FALSE(roles.has_value());
  EXPECT_EQ(std::get<ImportError::DuplicateTopic>(roles.error().detail).topic, "/a");
}

}  // namespace
}  // namespace sorrelvex::mcap_import
