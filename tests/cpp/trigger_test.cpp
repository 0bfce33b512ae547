/*
 * Exercises the trigger pipeline with GoogleTest. LowConfidenceDetector turns a rollout's
 * policy_confidence tag into an upload request. SelectiveUploadBroker splits requests into uploads
 * and drops under count and byte budgets. TriggerCollector joins rollouts with the outcomes that
 * name them. Rollout ids differ only in their last uuid byte, and ids_of reads that byte back, so
 * expected orders are written as short lists of small numbers.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "trigger/broker.hpp"
#include "trigger/collect.hpp"
#include "trigger/detector.hpp"

namespace sorrelvex::trigger {
namespace {

// Only byte 15 is set, so two ids built from the same number compare equal and ids_of can recover
// the number.
types::RolloutId rollout_id(unsigned char last) {
  types::Uuid uuid;
  uuid.bytes[15] = last;
  return types::RolloutId(uuid);
}

// A null confidence leaves the tag absent, which is a different case from an empty string; the
// detector rejects both.
types::Rollout rollout_with(std::optional<std::string> confidence, unsigned char id = 1) {
  types::Rollout rollout;
  rollout.id = rollout_id(id);
  if (confidence) rollout.tags.emplace("policy_confidence", *confidence);
  return rollout;
}

// Every outcome comes from the same empty make arguments, so only the kind and the named rollout
// vary; nullopt means the outcome names no rollout.
types::OutcomeEvent outcome_naming(std::optional<types::RolloutId> rollout,
                                   types::OutcomeKind kind = types::OutcomeKind::Collision) {
  types::OutcomeEvent event = types::OutcomeEvent::make({}, {}, kind, {});
  event.explicit_rollout_id = rollout;
  return event;
}

// NaN never compares equal to itself, so tests compare raw bits to check that a NaN and its sign
// pass through unchanged.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

struct Priority {
  const char* confidence;
  double priority;
};

class LowConfidencePriority : public testing::TestWithParam<Priority> {};

// EXPECT_EQ needs the exact float result widened to double; for example, "0.15" gives 1 - 0.15 /
// 0.3 = 0.5.
TEST_P(LowConfidencePriority, IsOneMinusConfidenceOverThreshold) {
  const auto trigger = LowConfidenceDetector().inspect(rollout_with(GetParam().confidence));
  ASSERT_TRUE(trigger.has_value());
  EXPECT_EQ(static_cast<double>(trigger->priority), GetParam().priority);
  EXPECT_EQ(trigger->detector_id, "prefilter.low_confidence");
  EXPECT_EQ(trigger->tier, UploadTier::PreFilterAPrime);
  EXPECT_EQ(trigger->rollout_id, rollout_id(1));
  EXPECT_FALSE(trigger->outcome_id.has_value());
}

// Negative inputs, including -inf, and "1e-60", which rounds to zero as a float, all give 1.0, so
// priority tops out there. "0.29999998", the float just below 0.3, leaves exactly one float
// epsilon. "2E-1" shows that exponent notation reads the same as "0.2".
INSTANTIATE_TEST_SUITE_P(
    Confidences, LowConfidencePriority,
    testing::Values(Priority{"0", 1.0}, Priority{"0.1", 0.6666666865348816}, Priority{"0.15", 0.5},
                    Priority{"0.2", 0.3333333730697632}, Priority{"2E-1", 0.3333333730697632},
                    Priority{"0.25", 0.1666666865348816}, Priority{"0.29999998", 1.1920928955078125e-07},
                    Priority{"-0.5", 1.0}, Priority{"-inf", 1.0}, Priority{"1e-60", 1.0}));

TEST(LowConfidenceDetector, RaisesNothingAtOrAboveTheThresholdOrWithoutAReadableTag) {
  const LowConfidenceDetector detector;
  // "0.30000001" parses to the same float as "0.3", so it sits at the threshold. Leading or
  // trailing blanks, empty text and the "nan(1)" form count as unreadable.
  for (const char* text : {"0.3", "0.30000001", "inf", "1", "abc", " 0.1", "0.1 ", "", "nan(1)"}) {
    EXPECT_FALSE(detector.inspect(rollout_with(text)).has_value()) << text;
  }
  EXPECT_FALSE(detector.inspect(rollout_with(std::nullopt)).has_value());
  types::Rollout other_key = rollout_with(std::nullopt);
  // The tag key is matched case-sensitively, so this differently cased key is ignored.
  other_key.tags.emplace("Policy_Confidence", "0.1");
  EXPECT_FALSE(detector.inspect(other_key).has_value());
}

// Plain "NaN" text is accepted, unlike "nan(1)", and the priority keeps the sign that the text
// gave.
TEST(LowConfidenceDetector, KeepsTheSignOfANaNConfidence) {
  const auto positive = LowConfidenceDetector().inspect(rollout_with("NaN"));
  const auto negative = LowConfidenceDetector().inspect(rollout_with("-NaN"));
  ASSERT_TRUE(positive && negative);
  EXPECT_TRUE(std::isnan(positive->priority) && !std::signbit(positive->priority));
  EXPECT_TRUE(std::isnan(negative->priority) && std::signbit(negative->priority));
}

// Budgeted requests carry the low-confidence detector id and no outcome id. Only these are charged
// against the broker's count and byte limits.
UploadRequest budgeted(unsigned char id, float priority, UploadTier tier = UploadTier::PreFilterAPrime) {
  return UploadRequest{kLowConfidenceDetectorId, rollout_id(id), priority, std::nullopt, tier};
}

// Reflex requests have priority 1.0 and tier ReflexA, and the broker keeps them whatever the
// budget.
UploadRequest reflex(unsigned char id) {
  return UploadRequest{kReflexDetectorId, rollout_id(id), 1.0F, types::OutcomeId(), UploadTier::ReflexA};
}

std::vector<unsigned char> ids_of(const std::vector<UploadRequest>& requests) {
  std::vector<unsigned char> ids;
  for (const UploadRequest& request : requests) ids.push_back(request.rollout_id.uuid().bytes[15]);
  return ids;
}

std::vector<unsigned char> ids_of(const std::vector<DroppedTrigger>& dropped) {
  std::vector<unsigned char> ids;
  for (const DroppedTrigger& entry : dropped) ids.push_back(entry.rollout_id.uuid().bytes[15]);
  return ids;
}

// Broker limits, plus the expected kept and dropped ids, each in output order.
struct Budget {
  std::size_t max_requests;
  std::uint64_t max_bytes;
  std::uint64_t bytes_per_request;
  std::vector<unsigned char> requests;
  std::vector<unsigned char> dropped;
};

class BrokerBudget : public testing::TestWithParam<Budget> {};

// Reflex triggers 10 and 11 among budgeted triggers 1..3 of priorities 0.2, 0.9, 0.5.
TEST_P(BrokerBudget, KeepsReflexesAndTheBestBudgetedTriggersThatFit) {
  // Every expected list starts with the reflexes in input order (11 before 10). The budgeted ids
  // follow by falling priority: 2, 3, 1.
  const std::vector<UploadRequest> triggers{budgeted(1, 0.2F), reflex(11), budgeted(2, 0.9F),
                                            budgeted(3, 0.5F), reflex(10)};
  const Budget& budget = GetParam();
  const UploadDecision decision =
      SelectiveUploadBroker{budget.max_requests, budget.max_bytes, budget.bytes_per_request}.select(triggers);
  EXPECT_EQ(ids_of(decision.requests), budget.requests);
  EXPECT_EQ(ids_of(decision.dropped), budget.dropped);
  for (const DroppedTrigger& entry : decision.dropped) EXPECT_EQ(entry.detector_id, kLowConfidenceDetectorId);
}

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// In the kMax-per-request case, a second request would overflow the running total. The total
// clamps to kMax, which is still within the bound, so the count limit of 2 is what drops 1. In the
// last case, a single kMax-cost request already exceeds kMax - 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokerBudget,
    testing::Values(Budget{0, kMax, 0, {11, 10}, {2, 3, 1}},         // count 0: only reflexes
                    Budget{1, kMax, 0, {11, 10, 2}, {3, 1}},         // the highest priority wins
                    Budget{5, 0, 0, {11, 10, 2, 3, 1}, {}},          // no cost: bytes never bind
                    Budget{5, 10, 4, {11, 10, 2, 3}, {1}},           // 4 + 4 <= 10 < 12
                    Budget{5, 3, 4, {11, 10}, {2, 3, 1}},            // one request costs too much
                    Budget{2, kMax, kMax, {11, 10, 2, 3}, {1}},      // the total saturates at the bound
                    Budget{5, kMax - 1, kMax, {11, 10}, {2, 3, 1}}));

TEST(Broker, RanksByTotalOrderThenRolloutIdThenInputOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float big_nan = std::bit_cast<float>(std::uint32_t{0x7FFFFFFF});
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<UploadRequest> triggers{
      budgeted(1, -nan),  budgeted(2, -0.0F), budgeted(3, inf),     budgeted(4, 0.0F),
      budgeted(5, -inf),  budgeted(6, nan),   budgeted(7, 0.5F),    budgeted(8, big_nan),
      budgeted(9, 0.5F, UploadTier::LearnedB), budgeted(7, 0.5F, UploadTier::LearnedB),
      budgeted(0, 0.5F)};
  // A count limit of 0 drops every budgeted request, so the dropped list exposes the whole
  // ranking.
  const UploadDecision decision = SelectiveUploadBroker{0, kMax, 0}.select(triggers);
  EXPECT_TRUE(decision.requests.empty());
  // The order is descending IEEE total order: positive NaNs above +inf (big_nan before nan), +0
  // above -0, then -inf, with -nan last. Equal 0.5 priorities follow ascending rollout ids 0, 7,
  // 7, 9.
  EXPECT_EQ(ids_of(decision.dropped), (std::vector<unsigned char>{8, 6, 3, 0, 7, 7, 9, 4, 2, 5, 1}));
  EXPECT_EQ(decision.dropped[4].tier, UploadTier::PreFilterAPrime);  // same id and priority: input order
  EXPECT_EQ(decision.dropped[5].tier, UploadTier::LearnedB);
  // The last entry keeps -nan's exact bits, so the priority is not rewritten on the way through.
  EXPECT_EQ(bits(decision.dropped.back().priority), bits(-nan));
}

TEST(TriggerCollector, PairsOutcomesWithTheRolloutsTheyName) {
  const std::vector<types::Rollout> rollouts{rollout_with("0.1", 1), rollout_with("0.9", 2),
                                             rollout_with(std::nullopt, 3), rollout_with("0.2", 2)};
  types::OutcomeEvent first = outcome_naming(rollout_id(2), types::OutcomeKind::TeleopTakeover);
  types::OutcomeEvent later = outcome_naming(rollout_id(2), types::OutcomeKind::DownstreamFailure);
  later.identity.tenant_id = types::TenantId("another tenant");
  TriggerCollector collector;
  for (const types::Rollout& rollout : rollouts) collector.add_rollout(rollout);
  // Rollout 2 at 0.9 and the tagless rollout 3 raise no low-confidence trigger. Outcomes naming no
  // rollout, the unknown id 9, or a Heartbeat add nothing. Both outcomes naming id 2 add a reflex,
  // even though later belongs to another tenant.
  for (const types::OutcomeEvent& outcome :
       {first, later, outcome_naming(std::nullopt), outcome_naming(rollout_id(9)),
        outcome_naming(rollout_id(3), types::OutcomeKind::Heartbeat)}) {
    collector.add_outcome(outcome);
  }
  // Both reflex entries expect later.outcome_id, so the first outcome's request must carry an
  // equal id. They are expected between the triggers of rollouts[0] and rollouts[3].
  const std::vector<UploadRequest> expected{
      LowConfidenceDetector().inspect(rollouts[0]).value(),
      UploadRequest{"reflex.outcome", rollout_id(2), 1.0F, later.outcome_id, UploadTier::ReflexA},
      UploadRequest{"reflex.outcome", rollout_id(2), 1.0F, later.outcome_id, UploadTier::ReflexA},
      LowConfidenceDetector().inspect(rollouts[3]).value(),
  };
  EXPECT_EQ(collector.triggers(), expected);
}

}  // namespace
}  // namespace sorrelvex::trigger
