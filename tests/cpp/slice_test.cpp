/*
 * Exercises slice compilation and its JSON view. compile_slice takes a spec, rollouts and
 * feedbacks and yields pinned items, their sorted episodes, a review list, a tenant and a content
 * hash. write_view renders the spec, items and episodes, and write_min_confidence writes the
 * gate's number. Small builders make rollouts and feedbacks whose ids differ only in a hex suffix,
 * table-driven cases follow one rollout to its fate, and a seeded generator compares compile_slice
 * against the plain reference compilation over many random inputs. Byte-exact expectations pin the
 * view text, its length and the hash strings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "curation/slice.hpp"
#include "curation/view.hpp"
#include "plain_slice.hpp"

namespace sorrelvex::curation {
namespace {

using types::Feedback;
using types::Rollout;

// Builds an id of any id type from a fixed text whose last 12 hex digits are n, zero-padded and
// lowercase, so id<types::EpisodeId>(0xe1) ends in 0000000000e1, exactly as kWorkedView spells it.
// The 40-byte buffer holds the 36-character text and its terminator for any unsigned n. The parse
// result is dereferenced unchecked, so every id built here must parse.
template <typename IdType>
IdType id(unsigned n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-7000-8000-%012x", n);
  return *IdType::from_str(text);
}

// Every rollout shares tenant "acme", policy version "pol-1" and task "pick", with no tags and
// default provenance. Only the rollout and episode numbers vary, so each case changes just the
// field under test.
Rollout rollout(unsigned n, unsigned episode) {
  Rollout r;
  r.id = id<types::RolloutId>(n);
  r.tenant_id = types::TenantId("acme");
  r.episode_id = id<types::EpisodeId>(episode);
  r.policy_version = types::PolicyVersion("pol-1");
  r.task_id = "pick";
  return r;
}

// A feedback on rollout target_rollout with a boolean value of true and a temporal join.
// Confidence defaults to 1.0, above the default 0.8 gate, so it binds unless a case lowers it.
Feedback feedback(unsigned n, unsigned target_rollout, float confidence = 1.0F) {
  Feedback f;
  f.feedback_id = id<types::FeedbackId>(n);
  f.tenant_id = types::TenantId("acme");
  f.target = id<types::RolloutId>(target_rollout);
  f.value = true;
  f.join_method = types::JoinMethod::Temporal;
  f.join_confidence = confidence;
  return f;
}

// The view of one rollout pinned under the default spec: every filter null, a 0.8 gate, synthetic
// data excluded, rollout grain, and keys in a fixed order. It is compared byte for byte, so any
// change to field order, spacing or number formatting fails the comparison.
constexpr const char* kWorkedView =
    R"({"spec":{"policy_version":null,"failure_class":null,"task_id":null,"site":null,)"
    R"("outcome_ts":{"start_ns":null,"end_ns":null},"min_confidence":0.8,)"
    R"("include_synthetic":false,"grain":"rollout"},"items":[{"episode_id":)"
    R"("00000000-0000-7000-8000-0000000000e1","rollout_id":"00000000-0000-7000-8000-000000000001",)"
    R"("feedback_id":"00000000-0000-7000-8000-0000000000f1","provenance":{"kind":"real"}}],)"
    R"("episodes":["00000000-0000-7000-8000-0000000000e1"]})";

// Rollout 0x1 in episode 0xe1 with one feedback 0xf1 passes every default filter and pins. The
// view must match kWorkedView and its 440 bytes, the hash must equal the recorded text, and
// nothing goes to review.
TEST(SliceView, WorkedExampleToTheByte) {
  const std::vector<Rollout> rollouts{rollout(0x1, 0xe1)};
  const std::vector<Feedback> feedbacks{feedback(0xf1, 0x1)};
  const ResolvedSlice slice = compile_slice(SliceSpec{}, rollouts, feedbacks);

  const std::string view = write_view(slice.spec, slice.items, slice.episodes);
  EXPECT_EQ(view, kWorkedView);
  EXPECT_EQ(view.size(), 440u);
  // The hash text is "sha-fnv:", the grain name, a colon and 16 lowercase hex digits. The digest
  // is a recorded value to compare against.
  EXPECT_EQ(slice.content_hash, "sha-fnv:rollout:a13a5ae5077137a2");
  EXPECT_EQ(slice.tenant_id.str(), "acme");
  EXPECT_TRUE(slice.needs_review.empty());
}

TEST(SliceView, EmptySlice) {
  // With no rollouts there is no tenant to take, so the tenant is empty. The view still carries
  // the full default spec (215 bytes) with empty items and episodes arrays, and the hash is still
  // produced.
  const ResolvedSlice slice = compile_slice(SliceSpec{}, {}, {});
  const std::string view = write_view(slice.spec, slice.items, slice.episodes);
  EXPECT_EQ(view.size(), 215u);
  EXPECT_NE(view.find(R"("grain":"rollout"},"items":[],"episodes":[]})"), std::string::npos);
  EXPECT_EQ(slice.content_hash, "sha-fnv:rollout:667a9464a5bfa035");
  EXPECT_EQ(slice.tenant_id.str(), "");
  EXPECT_TRUE(slice.items.empty() && slice.episodes.empty() && slice.needs_review.empty());
}

// Sets every filter to a non-null value and gives the policy version characters that need
// escaping, pinning how write_view writes each kind of character and value on its own, without
// compiling.
TEST(SliceView, EveryFilterAndEscapedText) {
  SliceSpec spec;
  spec.policy_version = "q\"b\\n\nt\tc\x01\x1f/\x7f\xc3\xa9\b\f\r";
  spec.failure_class = types::FailureClass::Operator;
  // An empty site is written as "" while the unset task_id is written as null, so set-but-empty
  // and unset stay distinct in the view.
  spec.site = "";
  // Bounds are written as plain signed integers, including the int64 maximum 9223372036854775807.
  spec.outcome_ts = {.start_ns = -5, .end_ns = std::numeric_limits<std::int64_t>::max()};
  // A gate above 1 is written as given, "2.0", with no clamping in the view.
  spec.min_confidence = 2.0F;
  spec.include_synthetic = true;
  spec.grain = Grain::Episode;
  // The item is built by hand rather than compiled. Its synthetic provenance adds a "generator"
  // key, whose embedded quote is escaped like any other text.
  const PinnedItem item{id<types::EpisodeId>(2), id<types::RolloutId>(1), id<types::FeedbackId>(3),
                        types::Provenance::synthetic("sim\"v2")};
  const std::vector<PinnedItem> items{item};
  const std::vector<types::EpisodeId> episodes{item.episode_id};
  EXPECT_EQ(write_view(spec, items, episodes),
            R"({"spec":{"policy_version":"q\"b\\n\nt\tc\u0001\u001f/)" "\x7f\xc3\xa9" R"(\b\f\r",)"
            R"("failure_class":"operator","task_id":null,"site":"",)"
            R"("outcome_ts":{"start_ns":-5,"end_ns":9223372036854775807},"min_confidence":2.0,)"
            R"("include_synthetic":true,"grain":"episode"},"items":[{"episode_id":)"
            R"("00000000-0000-7000-8000-000000000002","rollout_id":"00000000-0000-7000-8000-000000000001",)"
            R"("feedback_id":"00000000-0000-7000-8000-000000000003",)"
            R"("provenance":{"kind":"synthetic","generator":"sim\"v2"}}],)"
            R"("episodes":["00000000-0000-7000-8000-000000000002"]})");
}

// One float and the exact text write_min_confidence must produce for it.
struct F32Case {
  float value;
  const char* text;
};

class MinConfidenceText : public ::testing::TestWithParam<F32Case> {};

// Each case pins one rule. The output uses the shortest digits that read back as the same float.
// Plain decimal notation, with a trailing ".0" for whole numbers, covers decimal exponents from -6
// to 12. Outside that range the output switches to exponent notation with an explicit sign and no
// padding (1e-7, 1e+13). The sign is kept on -0.0, and NaN and both infinities become null.
TEST_P(MinConfidenceText, ShortestDigitsInItsNotation) {
  std::string out;
  write_min_confidence(out, GetParam().value);
  EXPECT_EQ(out, GetParam().text);
}

constexpr float kInf = std::numeric_limits<float>::infinity();

// Worked case: 0.123456789F rounds to the nearest float, whose shortest round-tripping text has
// eight significant digits, 0.12345679; 1e12 stays plain while 1e13 switches notation.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinConfidenceText,
    ::testing::Values(F32Case{0.8F, "0.8"}, F32Case{1.0F, "1.0"}, F32Case{100.0F, "100.0"},
                    F32Case{12.5F, "12.5"}, F32Case{1e-6F, "0.000001"}, F32Case{0.0F, "0.0"},
                    F32Case{-0.0F, "-0.0"}, F32Case{-0.25F, "-0.25"}, F32Case{1e-7F, "1e-7"},
                    F32Case{1.5e13F, "1.5e+13"}, F32Case{1e12F, "1000000000000.0"},
                    F32Case{1.25e12F, "1250000000000.0"}, F32Case{1e13F, "1e+13"},
                    F32Case{0.1F, "0.1"}, F32Case{0.123456789F, "0.12345679"},
                    F32Case{1.2345e-6F, "0.0000012345"}, F32Case{-3e-7F, "-3e-7"},
                    F32Case{std::numeric_limits<float>::max(), "3.4028235e+38"},
                    F32Case{std::numeric_limits<float>::denorm_min(), "1e-45"},
                    F32Case{std::nanf(""), "null"}, F32Case{kInf, "null"}, F32Case{-kInf, "null"}));

// One rollout, its feedbacks and the spec, and what becomes of the rollout.
enum class Fate { Pinned, Dropped, Reviewed };

// One table row: a setup that edits the default spec, rollout 1 in episode 0xe1 and its single
// feedback 0xf1, then the expected fate. The name becomes the test name.
struct OneRolloutCase {
  const char* name;
  std::function<void(SliceSpec&, Rollout&, std::vector<Feedback>&)> setup;
  Fate fate;
  // Read only for Reviewed rows; Pinned and Dropped rows never consult it.
  ReviewReason reason = ReviewReason::NoSurvivingBinding;
  int feedback = -1;  // index of the pinned or reviewed binding; -1 for none
};

class OneRollout : public ::testing::TestWithParam<OneRolloutCase> {};

// Starts from data that pins by default, applies the row's change, compiles, and checks the one
// outcome the fate allows. The feedback index refers to the vector after setup, since setups may
// append or clear feedbacks.
TEST_P(OneRollout, Fate) {
  SliceSpec spec;
  Rollout r = rollout(1, 0xe1);
  std::vector<Feedback> feedbacks{feedback(0xf1, 1)};
  GetParam().setup(spec, r, feedbacks);
  const std::vector<Rollout> rollouts{r};
  const ResolvedSlice slice = compile_slice(spec, rollouts, feedbacks);

  const int index = GetParam().feedback;
  switch (GetParam().fate) {
    // A pinned item carries the rollout's episode, id and provenance with the winning feedback's
    // id, and that episode is the only one listed.
    case Fate::Pinned:
      ASSERT_EQ(slice.items.size(), 1u);
      EXPECT_EQ(slice.items[0],
                (PinnedItem{r.episode_id, r.id, feedbacks[static_cast<std::size_t>(index)].feedback_id,
                            r.provenance}));
      EXPECT_EQ(slice.episodes, std::vector{r.episode_id});
      EXPECT_TRUE(slice.needs_review.empty());
      break;
    // A dropped rollout leaves no trace: neither pinned nor listed for review.
    case Fate::Dropped:
      EXPECT_TRUE(slice.items.empty());
      EXPECT_TRUE(slice.episodes.empty());
      EXPECT_TRUE(slice.needs_review.empty());
      break;
    // A reviewed rollout names its reason and, when a binding was judged, that feedback's id. Rows
    // left at index -1 had no surviving binding, so no feedback id is expected.
    case Fate::Reviewed:
      EXPECT_TRUE(slice.items.empty());
      ASSERT_EQ(slice.needs_review.size(), 1u);
      EXPECT_EQ(slice.needs_review[0].rollout_id, r.id);
      EXPECT_EQ(slice.needs_review[0].reason, GetParam().reason);
      if (index < 0) {
        EXPECT_EQ(slice.needs_review[0].feedback_id, std::nullopt);
      } else {
        EXPECT_EQ(slice.needs_review[0].feedback_id,
                  feedbacks[static_cast<std::size_t>(index)].feedback_id);
      }
      break;
  }
}

using Setup = std::function<void(SliceSpec&, Rollout&, std::vector<Feedback>&)>;
// Exactly one float step below 0.8F, so the row checks that the gate admits 0.8F itself and
// rejects anything under it; the setup asserts the step with std::nextafter.
constexpr auto kBelowDefaultGate = 0.79999995F;  // the float just below 0.8F

// The rows encode the order the compilation is expected to follow. Rollout filters (policy
// version, task, site, synthetic) drop a rollout before any binding is sought. Then a live,
// rollout-targeted feedback is chosen, and among otherwise identical ones the largest id wins. The
// confidence gate sends a low winner to review, and failure-class filtering only happens after the
// gate.
INSTANTIATE_TEST_SUITE_P(
    Cases, OneRollout,
    ::testing::Values(
        OneRolloutCase{"plain", [](auto&, auto&, auto&) {}, Fate::Pinned, {}, 0},
        OneRolloutCase{"no_feedback", [](auto&, auto&, auto& f) { f.clear(); }, Fate::Reviewed,
                       ReviewReason::NoSurvivingBinding},
        OneRolloutCase{"feedback_on_another_rollout",
                       [](auto&, auto&, auto& f) { f[0].target = id<types::RolloutId>(2); },
                       Fate::Reviewed, ReviewReason::NoSurvivingBinding},
        OneRolloutCase{"episode_targeted_feedback_ignored",
                       [](auto&, auto& r, auto& f) { f[0].target = r.episode_id; }, Fate::Reviewed,
                       ReviewReason::NoSurvivingBinding},
        OneRolloutCase{"all_retracted",
                       [](auto&, auto&, auto& f) {
                         // Both feedbacks are retracted, one temporal and one manual, so neither
                         // join method keeps a retracted binding alive. The reason is Retracted
                         // and no feedback id is given.
                         f[0].retracted = true;
                         f.push_back(feedback(0xf2, 1));
                         f[1].retracted = true;
                         f[1].join_method = types::JoinMethod::Manual;
                       },
                       Fate::Reviewed, ReviewReason::Retracted},
        OneRolloutCase{"retracted_and_live_pins_live",
                       [](auto&, auto&, auto& f) {
                         // The retracted 0xf9 has the larger id, yet the live 0xf1 at index 0
                         // pins: retraction removes a feedback before the winner is picked.
                         f.push_back(feedback(0xf9, 1));
                         f[1].retracted = true;
                       },
                       Fate::Pinned, {}, 0},
        OneRolloutCase{"confidence_equal_to_gate",
                       [](auto&, auto&, auto& f) { f[0].join_confidence = 0.8F; }, Fate::Pinned, {}, 0},
        OneRolloutCase{"confidence_just_below_gate",
                       [](auto&, auto&, auto& f) {
                         f[0].join_confidence = kBelowDefaultGate;
                         ASSERT_EQ(std::nextafter(0.8F, 0.0F), kBelowDefaultGate);
                       },
                       Fate::Reviewed, ReviewReason::BelowMinConfidence, 0},
        OneRolloutCase{"gate_sees_the_winner_only",
                       [](auto&, auto&, auto& f) {
                         // 0xf2 at 0.1 wins over 0xf1 at 1.0 by id, so the gate judges only 0xf2
                         // and sends the rollout to review naming it (index 1), even though 0xf1
                         // alone would pass.
                         f.push_back(feedback(0xf2, 1, 0.1F));
                       },
                       Fate::Reviewed, ReviewReason::BelowMinConfidence, 1},
        OneRolloutCase{"nan_confidence_passes",
                       [](auto&, auto&, auto& f) { f[0].join_confidence = std::nanf(""); },
                       Fate::Pinned, {}, 0},
        OneRolloutCase{"nan_gate_passes",
                       [](auto& s, auto&, auto& f) {
                         // A NaN gate with a zero confidence still pins, as does a NaN confidence
                         // against the 0.8 gate in the row above: NaN on either side is expected
                         // never to fail the gate.
                         s.min_confidence = std::nanf("");
                         f[0].join_confidence = 0.0F;
                       },
                       Fate::Pinned, {}, 0},
        OneRolloutCase{"gate_above_one",
                       [](auto& s, auto&, auto&) { s.min_confidence = 2.0F; }, Fate::Reviewed,
                       ReviewReason::BelowMinConfidence, 0},
        OneRolloutCase{"policy_version_match",
                       [](auto& s, auto&, auto&) { s.policy_version = "pol-1"; }, Fate::Pinned, {}, 0},
        OneRolloutCase{"policy_version_mismatch_before_binding",
                       [](auto& s, auto&, auto& f) {
                         // "POL-1" differs from "pol-1" only in letter case, and the rollout has
                         // no feedback at all, yet it is dropped rather than reviewed. The version
                         // match is exact and runs before binding.
                         s.policy_version = "POL-1";
                         f.clear();
                       },
                       Fate::Dropped},
        OneRolloutCase{"task_mismatch", [](auto& s, auto&, auto&) { s.task_id = "place"; },
                       Fate::Dropped},
        OneRolloutCase{"site_match",
                       [](auto& s, auto& r, auto&) {
                         s.site = "lab";
                         // The site filter reads the tag whose key is exactly "site"; "Site" in
                         // the next row does not count, and an empty site filter still needs the
                         // tag.
                         r.tags["site"] = "lab";
                       },
                       Fate::Pinned, {}, 0},
        OneRolloutCase{"site_tag_spelled_capital",
                       [](auto& s, auto& r, auto&) {
                         s.site = "lab";
                         r.tags["Site"] = "lab";
                       },
                       Fate::Dropped},
        OneRolloutCase{"empty_site_needs_the_tag",
                       [](auto& s, auto&, auto&) { s.site = ""; }, Fate::Dropped},
        OneRolloutCase{"synthetic_dropped_without_review",
                       [](auto&, auto& r, auto& f) {
                         // Without feedback a real rollout would go to review, but a synthetic one
                         // is dropped silently when include_synthetic is off.
                         r.provenance = types::Provenance::synthetic("sim");
                         f.clear();
                       },
                       Fate::Dropped},
        OneRolloutCase{"synthetic_admitted",
                       [](auto& s, auto& r, auto&) {
                         s.include_synthetic = true;
                         r.provenance = types::Provenance::synthetic("sim");
                       },
                       Fate::Pinned, {}, 0},
        OneRolloutCase{"failure_class_match",
                       [](auto& s, auto&, auto& f) {
                         s.failure_class = types::FailureClass::Hardware;
                         // value holds either a boolean or a failure class. A class filter pins
                         // only an equal class, and the default boolean true never matches one, as
                         // the rows below show.
                         f[0].value = types::FailureClass::Hardware;
                       },
                       Fate::Pinned, {}, 0},
        OneRolloutCase{"failure_class_other_class",
                       [](auto& s, auto&, auto& f) {
                         s.failure_class = types::FailureClass::Hardware;
                         f[0].value = types::FailureClass::Network;
                       },
                       Fate::Dropped},
        OneRolloutCase{"failure_class_boolean_value",
                       [](auto& s, auto&, auto&) { s.failure_class = types::FailureClass::Perception; },
                       Fate::Dropped},
        OneRolloutCase{"gate_before_label_filters",
                       [](auto& s, auto&, auto& f) {
                         s.failure_class = types::FailureClass::Perception;
                         // At 0.5 the binding fails the gate before its boolean value could fail
                         // the class filter, so the rollout is reviewed rather than dropped.
                         f[0].join_confidence = 0.5F;
                       },
                       Fate::Reviewed, ReviewReason::BelowMinConfidence, 0},
        OneRolloutCase{"outcome_at_start",
                       [](auto& s, auto&, auto& f) {
                         s.outcome_ts.start_ns = -100;
                         // The outcome window is half-open. start_ns is included (-100 pins, -101
                         // drops) and end_ns is excluded (499 pins, 500 drops).
                         f[0].outcome_ts_ns = -100;
                       },
                       Fate::Pinned, {}, 0},
        OneRolloutCase{"outcome_before_start",
                       [](auto& s, auto&, auto& f) {
                         s.outcome_ts.start_ns = -100;
                         f[0].outcome_ts_ns = -101;
                       },
                       Fate::Dropped},
        OneRolloutCase{"outcome_just_before_end",
                       [](auto& s, auto&, auto& f) {
                         s.outcome_ts.end_ns = 500;
                         f[0].outcome_ts_ns = 499;
                       },
                       Fate::Pinned, {}, 0},
        OneRolloutCase{"outcome_at_end",
                       [](auto& s, auto&, auto& f) {
                         s.outcome_ts = {.start_ns = 0, .end_ns = 500};
                         f[0].outcome_ts_ns = 500;
                       },
                       Fate::Dropped}),
    [](const ::testing::TestParamInfo<OneRolloutCase>& param_info) { return param_info.param.name; });

// Renders any range of ids to their strings, so the rollout ids of items can be compared as text.
std::vector<std::string> texts(const auto& ids) {
  std::vector<std::string> out;
  for (const auto& value : ids) out.push_back(value.to_string());
  return out;
}

// Input order must not matter. Items sort by rollout id, episodes by episode id and reviews by
// rollout id, and reversing both inputs gives equal items, episodes, reviews and hash. Rollout 6's
// feedback at 0.5 fails the gate and rollout 5 has none, so both go to review. Episode 7 holds
// only those two, so it is absent from episodes.
TEST(CompileSlice, OutputsSortedByIdWhateverTheInputOrder) {
  // Rollouts 3, 1, 4, 2 in episodes 9, 8, 9, 8; rollout 5 has no feedback; rollout 6
  // a low one.
  std::vector<Rollout> rollouts{rollout(3, 9), rollout(1, 8), rollout(6, 7), rollout(4, 9),
                                rollout(5, 7), rollout(2, 8)};
  // The slice's tenant is expected to come from the first rollout in input order: "first" here,
  // and "acme" once reversal puts rollout 2 first. The hash stays equal across that change.
  rollouts[0].tenant_id = types::TenantId("first");
  std::vector<Feedback> feedbacks;
  for (const unsigned r : {1U, 2U, 3U, 4U}) feedbacks.push_back(feedback(0x100 + r, r));
  feedbacks.push_back(feedback(0x106, 6, 0.5F));

  const ResolvedSlice forward = compile_slice(SliceSpec{}, rollouts, feedbacks);
  EXPECT_EQ(forward.tenant_id.str(), "first");
  std::vector<std::string> item_rollouts;
  for (const PinnedItem& item : forward.items) item_rollouts.push_back(item.rollout_id.to_string());
  EXPECT_EQ(item_rollouts, texts(std::vector{id<types::RolloutId>(1), id<types::RolloutId>(2),
                                             id<types::RolloutId>(3), id<types::RolloutId>(4)}));
  EXPECT_EQ(forward.episodes, (std::vector{id<types::EpisodeId>(8), id<types::EpisodeId>(9)}));
  ASSERT_EQ(forward.needs_review.size(), 2u);
  EXPECT_EQ(forward.needs_review[0].rollout_id, id<types::RolloutId>(5));
  EXPECT_EQ(forward.needs_review[1].rollout_id, id<types::RolloutId>(6));

  std::reverse(rollouts.begin(), rollouts.end());
  std::reverse(feedbacks.begin(), feedbacks.end());
  const ResolvedSlice backward = compile_slice(SliceSpec{}, rollouts, feedbacks);
  EXPECT_EQ(backward.items, forward.items);
  EXPECT_EQ(backward.episodes, forward.episodes);
  EXPECT_EQ(backward.needs_review, forward.needs_review);
  EXPECT_EQ(backward.content_hash, forward.content_hash);
  EXPECT_EQ(backward.tenant_id.str(), "acme");
}

// Rollout 2 under episode 0xb precedes rollout 2 under 0xa in items, while episodes sort to 0xa,
// 0xb. Rollout 3 has no feedback, so it is reviewed once per copy.
TEST(CompileSlice, EqualRolloutIdsKeepTheirInputOrder) {
  // The same rollout listed twice (under two episodes) is compiled twice.
  const std::vector<Rollout> rollouts{rollout(2, 0xb), rollout(1, 0xa), rollout(2, 0xa),
                                      rollout(3, 0xc), rollout(3, 0xd)};
  const std::vector<Feedback> feedbacks{feedback(0xf2, 2)};
  const ResolvedSlice slice = compile_slice(SliceSpec{}, rollouts, feedbacks);
  ASSERT_EQ(slice.items.size(), 2u);
  EXPECT_EQ(slice.items[0].episode_id, id<types::EpisodeId>(0xb));
  EXPECT_EQ(slice.items[1].episode_id, id<types::EpisodeId>(0xa));
  EXPECT_EQ(slice.episodes, (std::vector{id<types::EpisodeId>(0xa), id<types::EpisodeId>(0xb)}));
  ASSERT_EQ(slice.needs_review.size(), 3u);
  EXPECT_EQ(slice.needs_review[0].rollout_id, id<types::RolloutId>(1));
  EXPECT_EQ(slice.needs_review[1].rollout_id, id<types::RolloutId>(3));
  EXPECT_EQ(slice.needs_review[2].rollout_id, id<types::RolloutId>(3));
}

// The hash covers the spec and pinned items only. Tenant and reviewed rollouts leave it unchanged.
// Grain and filters change it even when the pinned set is the same, and so does a different
// winning feedback.
TEST(CompileSlice, HashCoversSpecAndPinnedSetOnly) {
  const std::vector<Rollout> rollouts{rollout(1, 0xe1)};
  const std::vector<Feedback> feedbacks{feedback(0xf1, 1)};
  const std::string base = compile_slice(SliceSpec{}, rollouts, feedbacks).content_hash;

  // Another tenant and an extra reviewed rollout leave the hash alone.
  std::vector<Rollout> more{rollout(1, 0xe1), rollout(7, 0xe1)};
  more[0].tenant_id = types::TenantId("other");
  const ResolvedSlice reviewed = compile_slice(SliceSpec{}, more, feedbacks);
  EXPECT_EQ(reviewed.needs_review.size(), 1u);
  EXPECT_EQ(reviewed.content_hash, base);

  // The grain is in the view and in the text.
  SliceSpec episode;
  episode.grain = Grain::Episode;
  const std::string by_episode = compile_slice(episode, rollouts, feedbacks).content_hash;
  EXPECT_TRUE(by_episode.starts_with("sha-fnv:episode:"));
  // Both prefixes are 16 characters long, so substr(16) is the bare digest. It differs because the
  // grain is also written into the spec's text.
  EXPECT_NE(by_episode.substr(16), base.substr(16));

  // A filter that changes nothing pinned still changes the spec, hence the hash; so does
  // another binding.
  SliceSpec filtered;
  filtered.task_id = "pick";
  EXPECT_NE(compile_slice(filtered, rollouts, feedbacks).content_hash, base);
  // 0xf2 becomes the winner, so the pinned feedback id changes, and with it the hash.
  const std::vector<Feedback> newer{feedback(0xf1, 1), feedback(0xf2, 1)};
  EXPECT_NE(compile_slice(SliceSpec{}, rollouts, newer).content_hash, base);
}

// Random slices over small id pools, so that rollout ids repeat (under other
// episodes, versions, tags and provenances), feedback ids repeat, and many feedbacks
// land on one rollout.
class RandomSlice {
 public:
  // Seeded explicitly, so every run sees the same inputs for a seed and a failing seed can be
  // replayed.
  explicit RandomSlice(std::uint64_t seed) : rng_(seed) {}

  // Each filter is set only some of the time, from values the generated rollouts and feedbacks
  // also use, so filters both match and miss. The gate is drawn from 0.8, 0, 0.5, 1 and NaN.
  SliceSpec spec() {
    SliceSpec s;
    if (chance(20)) s.policy_version = pick<std::string>({"pol-1", "pol-2"});
    if (chance(15)) s.task_id = pick<std::string>({"pick", "place"});
    if (chance(15)) s.site = pick<std::string>({"lab", ""});
    if (chance(15)) s.failure_class = pick({types::FailureClass::Hardware, types::FailureClass::Network});
    // start_ns falls in [-10, 9] and end_ns in [-5, 14], against outcome times in [-15, 14], so
    // windows can be empty, reversed or partial.
    if (chance(20)) s.outcome_ts.start_ns = below(20) - 10;
    if (chance(20)) s.outcome_ts.end_ns = below(20) - 5;
    s.min_confidence = pick({0.8F, 0.0F, 0.5F, 1.0F, std::nanf("")});
    s.include_synthetic = chance(50);
    s.grain = chance(50) ? Grain::Rollout : Grain::Episode;
    return s;
  }

  std::vector<Rollout> rollouts(unsigned n, unsigned pool) {
    std::vector<Rollout> out;
    for (unsigned i = 0; i < n; ++i) {
      // Rollout numbers come from 1..pool and episodes from 0xe0..0xe5. Small pools therefore
      // repeat one rollout id under several episodes, and the random version, task, site,
      // provenance and tenant edits give those copies different fates.
      Rollout r = rollout(1 + below(pool), 0xe0 + below(6));
      if (chance(20)) r.policy_version = types::PolicyVersion("pol-2");
      if (chance(20)) r.task_id = "place";
      if (chance(30)) r.tags["site"] = pick<std::string>({"lab", "", "yard"});
      if (chance(15)) r.provenance = types::Provenance::synthetic(pick<std::string>({"sim", "gen\\"}));
      if (chance(10)) r.tenant_id = types::TenantId("other");
      out.push_back(std::move(r));
    }
    return out;
  }

  std::vector<Feedback> feedbacks(unsigned n, unsigned rollout_pool) {
    std::vector<Feedback> out;
    for (unsigned i = 0; i < n; ++i) {
      // Feedback ids come from n/2+1 values, so ids repeat; n = 7 draws from 0xf00..0xf03. Targets
      // run up to pool+2, past any rollout drawn, so some feedbacks bind nothing.
      Feedback f = feedback(0xf00 + below(n / 2 + 1), 1 + below(rollout_pool + 2),
                            pick({1.0F, 0.9F, 0.8F, 0.5F, 0.0F, std::nanf("")}));
      // A tenth of feedbacks target an episode id with a small number, a target the compilation is
      // expected to ignore.
      if (chance(10)) f.target = id<types::EpisodeId>(1 + below(rollout_pool));
      f.join_method = pick({types::JoinMethod::Temporal, types::JoinMethod::Manual, types::JoinMethod::Explicit,
                            types::JoinMethod::SyntheticAbsence});
      f.retracted = chance(25);
      if (chance(30)) f.value = pick({types::FailureClass::Hardware, types::FailureClass::Network});
      f.outcome_ts_ns = below(30) - 15;
      out.push_back(std::move(f));
    }
    return out;
  }

 private:
  // below(n) is rng % n, in [0, n), and needs n > 0; every caller passes at least 1.
  bool chance(unsigned percent) { return below(100) < percent; }
  std::int64_t below(unsigned n) { return static_cast<std::int64_t>(rng_() % n); }
  template <typename T>
  T pick(std::initializer_list<T> values) {
    // T is deduced from the list unless named, which is why string lists name std::string rather
    // than deducing const char*.
    return values.begin()[below(static_cast<unsigned>(values.size()))];
  }

  std::mt19937_64 rng_;
};

// For seeds 1 to 400, the pool size runs 1..12, the rollout count 0..39 and the feedback count
// 0..59; seed 1 gives a pool of 2, one rollout and 7 feedbacks. Every output field must equal the
// plain reference, and the first mismatch reports its seed.
TEST(CompileSlice, MatchesThePlainCompilation) {
  std::size_t items = 0, reviewed = 0;
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    RandomSlice random(seed);
    const unsigned pool = 1 + static_cast<unsigned>(seed % 12);
    const SliceSpec spec = random.spec();
    const std::vector<Rollout> rollouts = random.rollouts(static_cast<unsigned>(seed % 40), pool);
    const std::vector<Feedback> feedbacks = random.feedbacks(static_cast<unsigned>(seed * 7 % 60), pool);
    const ResolvedSlice got = compile_slice(spec, rollouts, feedbacks);
    const ResolvedSlice want = testing::plain_compile_slice(spec, rollouts, feedbacks);
    ASSERT_EQ(got.tenant_id, want.tenant_id) << "seed " << seed;
    ASSERT_EQ(got.items, want.items) << "seed " << seed;
    ASSERT_EQ(got.episodes, want.episodes) << "seed " << seed;
    ASSERT_EQ(got.needs_review, want.needs_review) << "seed " << seed;
    ASSERT_EQ(got.content_hash, want.content_hash) << "seed " << seed;
    items += got.items.size();
    reviewed += got.needs_review.size();
  }
  // The inputs pin and review plenty.
  EXPECT_GT(items, 400u);
  // The totals check that the generated inputs pin and review in bulk, so the comparison exercises
  // both paths rather than passing on empty slices.
  EXPECT_GT(reviewed, 400u);
}

// 7919 shares no factor with 3000, so (n * 7919) % 3000 visits every residue 0..2999 once, in
// scrambled order. The 3000 feedback ids are distinct, and the largest, 0x10000 + 2999, must be
// the winner for each of the 3000 copies of rollout 1.
TEST(CompileSlice, ManyCopiesOfOneRolloutShareOneBinding) {
  // Every copy of the rollout pins the one winner among all the feedbacks on it.
  const std::vector<Rollout> rollouts(3'000, rollout(1, 0xe1));
  std::vector<Feedback> feedbacks;
  for (unsigned n = 0; n < 3'000; ++n) feedbacks.push_back(feedback(0x10000 + (n * 7919) % 3'000, 1));
  const ResolvedSlice slice = compile_slice(SliceSpec{}, rollouts, feedbacks);
  ASSERT_EQ(slice.items.size(), rollouts.size());
  for (const PinnedItem& item : slice.items) EXPECT_EQ(item.feedback_id, id<types::FeedbackId>(0x10000 + 2'999));
  // At this size the hash must still agree with the plain reference.
  EXPECT_EQ(slice.content_hash, testing::plain_compile_slice(SliceSpec{}, rollouts, feedbacks).content_hash);
}

// The same text hashed under Episode and under Rollout must give the same 16 lowercase hex digits,
// so the grain appears only in the prefix.
TEST(ContentHash, GrainNamesTheTextNotTheDigest) {
  const std::string text = content_hash(Grain::Episode, "{}");
  ASSERT_EQ(text.size(), std::string("sha-fnv:episode:").size() + 16);
  EXPECT_TRUE(text.starts_with("sha-fnv:episode:"));
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef", 16), std::string::npos);
  EXPECT_EQ(content_hash(Grain::Rollout, "{}").substr(16), text.substr(16));
}

}  // namespace
}  // namespace sorrelvex::curation
