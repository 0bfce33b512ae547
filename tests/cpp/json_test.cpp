/*
 * Tests the JSON writers for rollouts and their parts: exact text for a fresh rollout and for one
 * with every optional present, number text for chosen and for random doubles, string escaping, and
 * integer and byte arrays. The expected texts are raw string literals, so member order and escapes
 * appear as written.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "types/json.hpp"

namespace sorrelvex::types {
namespace {

// Builds a typed id from UUID text for the fixed ids below.
template <typename IdType>
IdType id(std::string_view text) {
  return IdType(Uuid::parse(text).value());
}

// Fixed ids, step 3, mono 42, wall -5 and inference 850 us; every optional is left empty.
Rollout fresh_rollout() {
  Rollout rollout = Rollout::make(
      RobotIdentity{TenantId("acme"), RobotId("r1")}, id<EpisodeId>("00000000-0000-7000-8000-0000000000e1"),
      3, MonoClock{id<BootId>("00000000-0000-0000-0000-0000000000b0"), 42, -5}, PolicyVersion("p1"),
      "m", "arm", "pick", PayloadRef{}, PayloadRef{}, BoundedBlob{}, 850);
  rollout.id = id<RolloutId>("00000000-0000-7000-8000-000000000001");
  return rollout;
}

std::string json_of(const Rollout& rollout) {
  std::string out;
  write_json(out, rollout);
  return out;
}

TEST(RolloutJson, FreshRolloutWritesEveryMemberInOrder) {
  // Absent optionals are written as null, while empty payload refs and the empty context still
  // write their full objects.
  EXPECT_EQ(json_of(fresh_rollout()),
            R"({"id":"00000000-0000-7000-8000-000000000001","tenant_id":"acme","robot_id":"r1",)"
            R"("episode_id":"00000000-0000-7000-8000-0000000000e1","step_index":3,)"
            R"("boot_id":"00000000-0000-0000-0000-0000000000b0","mono_ns":42,"ts_wall_ns":-5,)"
            R"("server_anchor":null,"policy_version":"p1","model_hash":"m","trust":null,)"
            R"("embodiment":"arm","task_id":"pick","eval":null,)"
            R"("observation_ref":{"object_key":"","range":null,"content_sha256":null},)"
            R"("action_ref":{"object_key":"","range":null,"content_sha256":null},)"
            R"("context":{"bytes":[],"schema_version":null},"schema_conformance":"unchecked",)"
            R"("inference_us":850,"tags":{},"provenance":{"kind":"real"},"pose":null,)"
            R"("frame_id":"","station_id":"","signals":{}})");
}

TEST(RolloutJson, EveryOptionalPresent) {
  Rollout rollout = fresh_rollout();
  rollout.server_anchor = ServerAnchor{1, -2};
  rollout.trust = Trust::Untrusted;
  rollout.eval = EvalContext{id<EvalRunId>("00000000-0000-7000-8000-0000000000a1"), "B"};
  rollout.observation_ref = PayloadRef{"obs/1", ByteRange{0, 10}, "abc"};
  rollout.context = BoundedBlob{{0, 255, 7}, "v1"};
  rollout.schema_conformance = SchemaConformance::EdgeValidated;
  // Tags and signals come out sorted by key whatever the order given; the NaN signal is written as
  // null.
  rollout.tags = {{"site", "a\n\"\xc3\xa9"}, {"policy_confidence", "0.5"}};
  rollout.provenance = Provenance::synthetic("sim");
  rollout.pose = Se3Pose{1, 2.5, -3, 1, 0, 0, 0};
  rollout.frame_id = "map";
  rollout.station_id = "s1";
  rollout.signals = {{"b", 2.5}, {"a", std::nan("")}, {"c", 3.0}};
  EXPECT_EQ(json_of(rollout),
            R"({"id":"00000000-0000-7000-8000-000000000001","tenant_id":"acme","robot_id":"r1",)"
            R"("episode_id":"00000000-0000-7000-8000-0000000000e1","step_index":3,)"
            R"("boot_id":"00000000-0000-0000-0000-0000000000b0","mono_ns":42,"ts_wall_ns":-5,)"
            R"("server_anchor":{"ts_ingest_ns":1,"server_anchor_offset_ns":-2},)"
            R"("policy_version":"p1","model_hash":"m","trust":"untrusted",)"
            R"("embodiment":"arm","task_id":"pick",)"
            R"("eval":{"eval_run_id":"00000000-0000-7000-8000-0000000000a1","arm_label":"B"},)"
            R"("observation_ref":{"object_key":"obs/1","range":{"start":0,"end":10},"content_sha256":"abc"},)"
            R"("action_ref":{"object_key":"","range":null,"content_sha256":null},)"
            R"("context":{"bytes":[0,255,7],"schema_version":"v1"},"schema_conformance":"edge_validated",)"
            R"("inference_us":850,"tags":{"policy_confidence":"0.5","site":"a\n\")"
            "\xc3\xa9"
            R"("},"provenance":{"kind":"synthetic","generator":"sim"},)"
            R"("pose":{"x":1.0,"y":2.5,"z":-3.0,"qw":1.0,"qx":0.0,"qy":0.0,"qz":0.0},)"
            R"("frame_id":"map","station_id":"s1","signals":{"a":null,"b":2.5,"c":3.0}})");
}

TEST(RolloutJson, SmallRecordsOnTheirOwn) {
  std::string out;
  write_json(out, Provenance::real());
  write_json(out, FailureClass::Manipulation);
  // Each call appends with no separator, so the two texts run together.
  EXPECT_EQ(out, R"({"kind":"real"}"manipulation")");
}

struct NumberCase {
  double value;
  const char* text;
};

class JsonNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(JsonNumber, WritesTheShortestRoundTripText) {
  std::string out;
  write_json_number(out, GetParam().value);
  EXPECT_EQ(out, GetParam().text);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// Integral values keep a ".0"; plain notation covers decimal exponents -5 to 15, beyond which
// exponent form is used, with "+" for positive exponents; NaN and both infinities become null.
INSTANTIATE_TEST_SUITE_P(
    Values, JsonNumber,
    testing::Values(NumberCase{0.0, "0.0"}, NumberCase{-0.0, "-0.0"}, NumberCase{1.0, "1.0"},
                    NumberCase{3.0, "3.0"}, NumberCase{2.5, "2.5"}, NumberCase{-2.5, "-2.5"},
                    NumberCase{0.5, "0.5"}, NumberCase{0.1, "0.1"}, NumberCase{0.001, "0.001"},
                    NumberCase{0.30000000000000004, "0.30000000000000004"},
                    NumberCase{123456.789, "123456.789"},
                    // Plain notation ends at decimal exponents -5 and 15.
                    NumberCase{1e-5, "0.00001"}, NumberCase{1.2345e-5, "0.000012345"},
                    NumberCase{9.9999e-6, "9.9999e-6"}, NumberCase{1e-6, "1e-6"},
                    NumberCase{1.5e-7, "1.5e-7"}, NumberCase{1e15, "1000000000000000.0"},
                    NumberCase{123456789012345.6, "123456789012345.6"},
                    NumberCase{9999999999999998.0, "9999999999999998.0"},
                    NumberCase{1e16, "1e+16"}, NumberCase{1.23e22, "1.23e+22"},
                    NumberCase{-1e300, "-1e+300"}, NumberCase{5e-324, "5e-324"},
                    NumberCase{1.7976931348623157e308, "1.7976931348623157e+308"},
                    NumberCase{std::nan(""), "null"}, NumberCase{kInf, "null"},
                    NumberCase{-kInf, "null"}));

TEST(JsonNumberProperty, EveryFiniteValueReadsBackExactly) {
  // A linear congruential sequence with a fixed seed, so every run tests the same 200 000 bit
  // patterns.
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (int i = 0; i < 200000; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double value = std::bit_cast<double>(state);
    // Non-finite values are written as null, which cannot read back as a number.
    if (!std::isfinite(value)) continue;
    std::string out;
    write_json_number(out, value);
    double back = 0;
    const auto [end, error] = std::from_chars(out.data(), out.data() + out.size(), back);
    ASSERT_EQ(error, std::errc()) << out;
    // from_chars must consume the whole text, so no trailing characters are allowed.
    ASSERT_EQ(end, out.data() + out.size()) << out;
    // Bits are compared rather than values, so a sign lost from -0.0 or any last-bit difference
    // fails.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), state) << out;
  }
}

struct StringCase {
  std::string value;
  std::string text;
};

class JsonString : public testing::TestWithParam<StringCase> {};

TEST_P(JsonString, EscapesOnlyWhatJsonRequires) {
  std::string out;
  write_json_string(out, GetParam().value);
  EXPECT_EQ(out, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, JsonString,
    testing::Values(StringCase{"", R"("")"}, StringCase{"plain", R"("plain")"},
                    StringCase{"\"\\", R"("\"\\")"},
                    StringCase{"\b\t\n\f\r", R"("\b\t\n\f\r")"},
                    StringCase{std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
                    StringCase{"/\x7f\xc3\xa9\xe2\x82\xac", "\"/\x7f\xc3\xa9\xe2\x82\xac\""},
                    StringCase{"a\"b\nc", R"("a\"b\nc")"}));

// The extremes of both integer widths, and byte arrays written as decimal lists, including the
// empty one.
TEST(JsonPrimitives, IntegersAndBytes) {
  std::string out;
  write_json_integer(out, std::numeric_limits<std::int64_t>::min());
  out += ' ';
  write_json_integer(out, std::numeric_limits<std::uint64_t>::max());
  out += ' ';
  write_json_bytes(out, std::vector<std::uint8_t>{});
  write_json_bytes(out, std::vector<std::uint8_t>{0, 9, 255});
  EXPECT_EQ(out, "-9223372036854775808 18446744073709551615 [][0,9,255]");
}

}  // namespace
}  // namespace sorrelvex::types
