/*
 * Drives winning_binding through a table of feedback lists and checks which element it returns by
 * address. Retracted feedback is ignored, and any live Manual entry outranks every automated one.
 * Within a rank the greatest feedback id wins whatever the confidence, and equal ids go to the
 * later element. An empty or fully retracted list yields null. A separate test pins that ids
 * compare byte by byte in the order their text reads.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "join/winning.hpp"

namespace sorrelvex::join {
namespace {

using types::Feedback;
using types::JoinMethod;

struct Entry {
  int id;  // last digits of the feedback id
  JoinMethod method;
  bool retracted = false;
  // Most cases keep the 0.5 default; confidence is varied only to show it does not decide.
  float confidence = 0.5F;
};

struct WinningCase {
  const char* name;
  std::vector<Entry> entries;
  std::optional<std::size_t> winner;  // index into entries
};

Feedback make(const Entry& entry) {
  char text[40];
  // %012x pads the id into the last 12-digit group, so ids differ only in their final bytes and
  // order numerically: 9 beats 8.
  std::snprintf(text, sizeof text, "01890000-0000-7000-8000-%012x", entry.id);
  Feedback feedback;
  // The dereference relies on the formatted text always reading back, which holds for the small
  // non-negative ids used here.
  feedback.feedback_id = *types::FeedbackId::from_str(text);
  feedback.join_method = entry.method;
  feedback.retracted = entry.retracted;
  feedback.join_confidence = entry.confidence;
  return feedback;
}

class WinningBinding : public testing::TestWithParam<WinningCase> {};

TEST_P(WinningBinding, PicksTheAuthoritativeFeedback) {
  std::vector<Feedback> feedbacks;
  for (const Entry& entry : GetParam().entries) feedbacks.push_back(make(entry));
  // The result points into feedbacks itself, or is null when nothing qualifies.
  const Feedback* winner = winning_binding(feedbacks);
  if (!GetParam().winner) {
    EXPECT_EQ(winner, nullptr);
  } else {
    // The very element, not an equal copy: equal ids are told apart by position.
    EXPECT_EQ(winner, &feedbacks[*GetParam().winner]);
  }
}

// Short aliases keep the case table on few lines.
constexpr auto kTemporal = JoinMethod::Temporal;
constexpr auto kExplicit = JoinMethod::Explicit;
constexpr auto kManual = JoinMethod::Manual;
constexpr auto kAbsence = JoinMethod::SyntheticAbsence;

// Trace "retracted_manual_does_not_shield": the retracted Manual id 9 is skipped, leaving Temporal
// 3 against Explicit 2, so 3 wins at index 0. Case names double as test names through the final
// lambda.
INSTANTIATE_TEST_SUITE_P(
    Cases, WinningBinding,
    testing::Values(
        WinningCase{"empty", {}, std::nullopt},
        WinningCase{"all_retracted", {{1, kManual, true}, {2, kTemporal, true}}, std::nullopt},
        WinningCase{"manual_first_beats_greater_automated",
                    {{1, kManual}, {9, kTemporal}, {8, kAbsence}}, 0},
        WinningCase{"manual_last_beats_greater_automated",
                    {{9, kExplicit}, {8, kAbsence}, {1, kManual}}, 2},
        WinningCase{"greater_automated_id_wins_over_confidence",
                    {{2, kTemporal, false, 0.1F}, {1, kExplicit, false, 1.0F}}, 0},
        WinningCase{"greater_id_later_in_list", {{1, kExplicit}, {5, kTemporal}, {3, kAbsence}}, 1},
        WinningCase{"greater_manual_id_wins", {{7, kManual}, {3, kTemporal}, {4, kManual}}, 0},
        WinningCase{"retracted_manual_does_not_shield",
                    {{3, kTemporal}, {9, kManual, true}, {2, kExplicit}}, 0},
        WinningCase{"retracted_greater_automated_is_skipped",
                    {{3, kTemporal}, {9, kTemporal, true}}, 0},
        WinningCase{"equal_ids_later_wins", {{4, kTemporal}, {4, kExplicit}, {4, kTemporal}}, 2},
        WinningCase{"equal_manual_ids_later_wins", {{4, kManual}, {4, kManual, false, 0.0F}}, 1}),
    [](const testing::TestParamInfo<WinningCase>& param_info) { return param_info.param.name; });

TEST(WinningBindingOrder, IdBytesCompareLikeTheirText) {
  // The id bytes decide, in text order: "…-9…" < "…-a…" and the first byte weighs most.
  Feedback low = make({0, kTemporal});
  // high starts as a copy of low, so the two differ only in the id set next.
  Feedback high = low;
  low.feedback_id = *types::FeedbackId::from_str("0fffffff-ffff-7fff-bfff-ffffffffffff");
  high.feedback_id = *types::FeedbackId::from_str("a0000000-0000-7000-8000-000000000000");
  const std::vector<Feedback> forward{high, low};
  const std::vector<Feedback> backward{low, high};
  // Both orders are tried, so list position cannot be what decides; 0x0f against 0xa0 in the first
  // byte outweighs all the 0xff bytes that follow.
  EXPECT_EQ(winning_binding(forward), &forward[0]);
  EXPECT_EQ(winning_binding(backward), &backward[1]);
}

}  // namespace
}  // namespace sorrelvex::join
