/*
 * Tests the join's credit sharing, dedup keys and feedback building. Credit shares are checked on
 * raw weights directly and through share_credit for the temporal and causal methods, including a
 * crowd where float rounding would push the last share below zero. Dedup keys are pinned to worked
 * examples, and their digest is rebuilt byte by byte with util::fnv1a64 to fix the layout.
 * build_feedback is checked field by field for each outcome kind it labels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "join/credit.hpp"
#include "join/dedup_key.hpp"
#include "join/feedback_builder.hpp"
#include "join/shared_credit.hpp"
#include "join_fixtures.hpp"
#include "util/fnv.hpp"

namespace sorrelvex::join {
namespace {

using testing::parse_uuid;
using types::JoinMethod;
using types::OutcomeKind;

// Raw weights given to conserved_credit_weights and the exact float shares they must yield.
struct CreditCase {
  std::vector<double> raw;
  std::vector<float> expected;
};

class CreditWeights : public ::testing::TestWithParam<CreditCase> {};

TEST_P(CreditWeights, AreConservedWithTheLastShareAbsorbingRounding) {
  const std::vector<float> shares = conserved_credit_weights(GetParam().raw);
  EXPECT_EQ(shares, GetParam().expected);
  // Sums every share but the last, the one that absorbs rounding.
  float acc = 0.0f;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    EXPECT_GE(shares[i], 0.0f) << i;
    EXPECT_LE(shares[i], 1.0f) << i;
    if (i + 1 < shares.size()) acc += shares[i];
  }
  // The shares add up to 1 unless the others already reach past it.
  if (!shares.empty() && acc <= 1.0f) {
    // Exact float equality: the last share must make the sum land on 1, not merely near it.
    EXPECT_EQ(acc + shares.back(), 1.0f);
  }
}

// 1 896 candidates at the outcome's instant, then one 1 999 ms old in a 2 000 ms
// window: the first 1 896 rounded shares add up past 1, so the last one is 0, not
// about -8.3e-7.
const double kOldWeight = std::exp(-1'999.0 / (2'000.0 / 3.0));
std::vector<double> crowd_then_old() {
  std::vector<double> raw(1'896, 1.0);
  raw.push_back(kOldWeight);
  return raw;
}
std::vector<float> crowd_then_old_shares() {
  // Each crowd share is 1.0 over a total of 1 896 plus kOldWeight (exp(-2.9985), about 0.05),
  // rounded to float; the old candidate's expected share is held at 0.
  std::vector<float> shares(1'896, static_cast<float>(1.0 / (1'896.0 + kOldWeight)));
  shares.push_back(0.0f);
  return shares;
}

// Empty input gives no shares; {3, 1} gives 3/4 and 1/4; all-zero, negative or NaN raw weights
// give equal shares; {1, 1, 1} ends in 0.3333333f so the float sum is exactly 1. The temporal
// pair: exp(-1.5) ≈ 0.2231 and exp(-0.75) ≈ 0.4724 over their sum 0.6955 give about 0.3208 and
// 0.6792.
INSTANTIATE_TEST_SUITE_P(
    Examples, CreditWeights,
    ::testing::Values(CreditCase{{}, {}}, CreditCase{{3, 1}, {0.75f, 0.25f}}, CreditCase{{0, 0}, {0.5f, 0.5f}},
                      CreditCase{{1, 1, 1}, {0.33333334f, 0.33333334f, 0.3333333f}},
                      CreditCase{{0.0}, {1.0f}}, CreditCase{{-2.0, 1.0}, {0.5f, 0.5f}},
                      CreditCase{{std::nan(""), 1.0}, {0.5f, 0.5f}},
                      // Two temporal candidates at dt 1.5 and 0.75 taus.
                      CreditCase{{std::exp(-1.5), std::exp(-0.75)}, {0.32082132f, 0.6791787f}},
                      CreditCase{crowd_then_old(), crowd_then_old_shares()}));

// The same 1 896 candidates plus one must give the same float shares as the crowd_then_old case,
// in input order, for both methods.
TEST(ShareCredit, EveryCandidateGetsAShareInZeroToOne) {
  // The same crowd through the shared-credit path of the temporal and causal joins.
  const util::i128 window_ns = 2'000'000'000;
  std::vector<CreditCandidate> candidates;
  for (std::size_t i = 0; i < 1'896; ++i) candidates.push_back({i, 0, static_cast<double>(window_ns) / 3.0});
  // This candidate's 1 999 000 000 comes back as delay_ms 1 999 on its binding.
  candidates.push_back({1'896, 1'999'000'000, static_cast<double>(window_ns) / 3.0});
  const std::vector<float> expected = crowd_then_old_shares();
  for (const JoinMethod method : {JoinMethod::Temporal, JoinMethod::Causal}) {
    const Bound bound = share_credit(candidates, method, 0.5);
    ASSERT_EQ(bound.size(), candidates.size());
    for (std::size_t i = 0; i < bound.size(); ++i) {
      EXPECT_EQ(bound[i].position, i);
      EXPECT_EQ(bound[i].binding.method, method);
      EXPECT_EQ(bound[i].binding.credit_weight, expected[i]) << i;
    }
    EXPECT_EQ(bound.back().binding.delay_ms, 1'999);
  }
}

// Pins the hash used for key digests to known results for an empty and a three-byte input.
TEST(Fnv1a64, MatchesItsCheckValues) {
  EXPECT_EQ(util::fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(util::fnv1a64("abc"), 0xe71fa2190541574bULL);
}

// The records of the worked dedup-key examples.
types::Rollout worked_rollout() {
  // Fixed ids replace the fixture's generated ones so the worked keys are reproducible; the
  // rollout's monotonic clock is at 1 s.
  types::Rollout r = testing::rollout(1, 1'000'000'000);
  r.id = types::RolloutId(parse_uuid("01890000-0000-7000-8000-000000000001"));
  r.clock.boot_id = types::BootId(parse_uuid("00000000-0000-0000-0000-0000000000b0"));
  return r;
}
types::OutcomeEvent worked_outcome() {
  // Same boot as the rollout, at 1.5 s monotonic.
  types::OutcomeEvent o = testing::outcome(2, 1'500'000'000);
  o.outcome_id = types::OutcomeId(parse_uuid("01890000-0000-7000-8000-000000000002"));
  return o;
}

// An outcome key lists the outcome id, the rollout target, the method and the join version, then a
// 16-hex-digit digest.
TEST(DedupKey, OutcomeKeyOfTheWorkedExample) {
  EXPECT_EQ(outcome_dedup_key(worked_outcome(), worked_rollout(), JoinMethod::Temporal, "join-v2"),
            "dk2:out:01890000-0000-7000-8000-000000000002|tgt:rollout:01890000-0000-7000-8000-"
            "000000000001|method:temporal|jv:join-v2|digest:5efdcb470b5c06ae");
}

// An absence key has no outcome and no method; its third argument enters the digest as the
// tolerance.
TEST(DedupKey, AbsenceKeyOfTheWorkedExample) {
  EXPECT_EQ(absence_dedup_key(worked_rollout(), "join-v2", 100'000'000),
            "dk2:absence|tgt:rollout:01890000-0000-7000-8000-000000000001|jv:join-v2|digest:"
            "66a2b250899fe665");
}

// The digest input written out byte by byte, for the layouts the examples do not pin.
std::string outcome_key_input(const types::OutcomeEvent& o, const types::Rollout& r, std::string_view jv) {
  // Three 16-byte ids (outcome, rollout, boot), then rollout and outcome mono_ns, then the join
  // version's bytes. The method is not part of the digest input.
  std::string bytes;
  for (const types::Uuid* id : {&o.outcome_id.uuid(), &r.id.uuid(), &r.clock.boot_id.uuid()}) {
    bytes.append(reinterpret_cast<const char*>(id->bytes.data()), 16);
  }
  for (const std::uint64_t v : {r.clock.mono_ns, o.clock.mono_ns}) {
    // Low byte first: 0x0102030405060708 is written 08 07 … 01.
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>(v >> (8 * i));
  }
  return bytes.append(jv);
}

// The digest is the key's last field, so it follows the last colon.
std::string digest_of(const std::string& key) { return key.substr(key.rfind(':') + 1); }

// Lowercase, padded to 16 digits so a digest with leading zero nibbles keeps them; one extra byte
// holds the terminator.
std::string hex16(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

TEST(DedupKey, JoinVersionEntersAsItsBytesAndTheDigestIsZeroPadded) {
  types::Rollout r = worked_rollout();
  const types::OutcomeEvent o = worked_outcome();
  // An empty version, a non-ASCII UTF-8 one that must enter as raw bytes, and the usual one; the
  // mono values cover zero, distinct bytes that expose byte order, and all ones.
  for (const std::string jv : {"", "jöin-v3", "join-v2"}) {
    for (const std::uint64_t mono : {0ULL, 0x0102030405060708ULL, ~0ULL}) {
      r.clock.mono_ns = mono;
      const std::string key = outcome_dedup_key(o, r, JoinMethod::Spatial, jv);
      EXPECT_EQ(digest_of(key), hex16(util::fnv1a64(outcome_key_input(o, r, jv))));
      // The join version appears verbatim in the key text, between the method and the digest.
      EXPECT_NE(key.find("|method:spatial|jv:" + jv + "|digest:"), std::string::npos) << key;
    }
  }
  // Absence keys: the tolerance is the last 16 bytes, two's complement.
  std::string input(reinterpret_cast<const char*>(r.id.uuid().bytes.data()), 16);
  // mono_ns is still ~0 from the loop's last pass. Unlike the outcome input, the absence input has
  // no outcome id and no outcome clock.
  input.append(reinterpret_cast<const char*>(r.clock.boot_id.uuid().bytes.data()), 16);
  input.append(8, '\xff');  // mono_ns ~0
  input.append("jv");
  input.append(16, '\xff');  // tolerance -1
  EXPECT_EQ(digest_of(absence_dedup_key(r, "jv", -1)), hex16(util::fnv1a64(input)));
}

struct LabelCase {
  OutcomeKind kind;
  types::LabelKind label_kind;
  types::FeedbackValue value;
};

class BuildFeedback : public ::testing::TestWithParam<LabelCase> {};

// A negative wall time and distinct binding values make a dropped or swapped field show up.
TEST_P(BuildFeedback, FillsEveryFieldFromTheOutcomeRolloutAndBinding) {
  types::OutcomeEvent o = worked_outcome();
  o.outcome_kind = GetParam().kind;
  o.clock.ts_wall_ns = -42;
  const types::Rollout r = worked_rollout();
  // Method, confidence 0.1, credit 0.25, delay -3 ms and a contributing set id, read back below in
  // that order.
  const Binding binding{JoinMethod::Temporal, 0.1, 0.25f, -3, parse_uuid("01890000-0000-7000-8000-0000000000cc")};
  const types::Feedback f = build_feedback(o, r, binding, "calib-1", "join-v2");
  EXPECT_EQ(f.tenant_id, o.identity.tenant_id);
  EXPECT_EQ(f.target, types::FeedbackTarget(r.id));
  EXPECT_EQ(f.label_kind, GetParam().label_kind);
  EXPECT_EQ(f.metric_name, types::to_text(GetParam().kind));
  EXPECT_EQ(f.value, GetParam().value);
  EXPECT_EQ(f.join_method, JoinMethod::Temporal);
  EXPECT_EQ(f.join_confidence, 0.1f);
  EXPECT_EQ(f.join_version, "join-v2");
  EXPECT_EQ(f.calibration_version, "calib-1");
  EXPECT_EQ(f.source_outcome_id, o.outcome_id);
  EXPECT_EQ(f.delay_ms, -3);
  EXPECT_FALSE(f.retracted);
  EXPECT_EQ(f.dedup_key, outcome_dedup_key(o, r, JoinMethod::Temporal, "join-v2"));
  EXPECT_EQ(f.outcome_ts_ns, -42);
  EXPECT_EQ(f.credit_weight, 0.25f);
  EXPECT_EQ(f.contributing_set_id, binding.contributing_set_id);
  // Fresh version-7 ids; the key does not depend on them.
  const types::Feedback again = build_feedback(o, r, binding, "calib-2", "join-v2");
  // Version-7 ids are time-ordered, so the later build has the greater id; the version is the high
  // nibble of byte 6.
  EXPECT_LT(f.feedback_id, again.feedback_id);
  EXPECT_EQ(f.feedback_id.uuid().bytes[6] >> 4, 7);
  // The calibration version differs between the two builds, yet the key stays the same.
  EXPECT_EQ(f.dedup_key, again.dedup_key);
}

// Teleop takeover and e-stop label interventions with false; a collision is a terminal outcome
// carrying its failure class; a downstream failure is terminal with false.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BuildFeedback,
    ::testing::Values(LabelCase{OutcomeKind::TeleopTakeover, types::LabelKind::Intervention, false},
                      LabelCase{OutcomeKind::EStop, types::LabelKind::Intervention, false},
                      LabelCase{OutcomeKind::Collision, types::LabelKind::TerminalOutcome,
                                types::FailureClass::Hardware},
                      LabelCase{OutcomeKind::DownstreamFailure, types::LabelKind::TerminalOutcome, false}));

}  // namespace
}  // namespace sorrelvex::join
