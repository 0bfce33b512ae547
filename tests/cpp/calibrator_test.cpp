/*
 * Tests the two calibrators against hand-worked cases. The identity calibrator clamps scores to
 * [0, 1] and maps Explicit and Manual feedback to 1.0. The fitted calibrator looks up a curve per
 * method and embodiment and otherwise behaves like the identity. Randomised curves check the
 * fitted look-up bit for bit against the forward walk in calibration_walk.hpp. Further cases pin
 * the debug text, down to string escapes and number spelling, and FittedCalibrator::fit, which
 * turns feedback agreeing or disagreeing with manual labels into knots by pooling adjacent
 * violators over sorted confidences.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "calibration_walk.hpp"
#include "join/calibrator.hpp"
#include "join_fixtures.hpp"

namespace sorrelvex::join {
namespace {

using testing::rollout;
using types::Feedback;
using types::JoinMethod;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct CalibrationCase {
  double raw;
  JoinMethod method;
  double expected;  // NaN: expect NaN
};

// NaN never compares equal to itself, so a NaN expectation is checked with isnan; other results
// must match exactly, with no tolerance.
void expect_calibrates(const Calibrator& calibrator, const CalibrationCase& c, std::string_view embodiment) {
  const double got = calibrator.calibrate(c.raw, c.method, embodiment);
  if (std::isnan(c.expected)) {
    EXPECT_TRUE(std::isnan(got)) << c.raw;
  } else {
    EXPECT_EQ(got, c.expected) << c.raw << " " << types::to_text(c.method);
  }
}

const std::vector<CalibrationCase> kIdentityCases = {
    {1.7, JoinMethod::Temporal, 1.0},      {-0.2, JoinMethod::Temporal, 0.0},
    {kNaN, JoinMethod::Spatial, kNaN},     {0.42, JoinMethod::Causal, 0.42},
    {0.0, JoinMethod::Explicit, 1.0},      {kNaN, JoinMethod::Explicit, 1.0},
    {-3.0, JoinMethod::Manual, 1.0},       {0.9, JoinMethod::SyntheticAbsence, 0.9},
};

TEST(IdentityCalibrator, ClampsAndCertifiesExplicitAndManual) {
  const IdentityCalibrator identity;
  for (const CalibrationCase& c : kIdentityCases) expect_calibrates(identity, c, "arm");
  EXPECT_FALSE(identity.version_tag().has_value());
}

std::string debug_text(const Calibrator& calibrator) {
  std::string out;
  calibrator.write_debug(out);
  return out;
}

FittedCalibrator with_curve(JoinMethod method, std::string embodiment, Curve curve) {
  FittedCalibrator::Curves curves;
  // The curve table is indexed by the method's enum value, then keyed by embodiment text.
  curves[static_cast<std::size_t>(method)].emplace(std::move(embodiment), std::move(curve));
  return FittedCalibrator(std::move(curves), "fitted-v1");
}

TEST(FittedCalibrator, WithoutACurveActsLikeTheIdentity) {
  const FittedCalibrator fitted = with_curve(JoinMethod::Temporal, "arm", {{0.0, 0.25}});
  // Another embodiment (letter case counts) or another method has no curve.
  for (const CalibrationCase& c : kIdentityCases) {
    expect_calibrates(fitted, c, "ARM");
    // Temporal with "arm" is skipped here because that pair has a curve, whose single knot would
    // give 0.25.
    if (c.method != JoinMethod::Temporal) expect_calibrates(fitted, c, "arm");
  }
  EXPECT_EQ(fitted.version_tag(), "fitted-v1");
}

struct CurveCase {
  Curve curve;
  double raw;
  double expected;
};

class FittedLookup : public ::testing::TestWithParam<CurveCase> {};

TEST_P(FittedLookup, WalksToTheLastKnotAtOrBelowTheClampedScore) {
  const FittedCalibrator fitted = with_curve(JoinMethod::Spatial, "arm", GetParam().curve);
  EXPECT_EQ(fitted.calibrate(GetParam().raw, JoinMethod::Spatial, "arm"), GetParam().expected);
  // Explicit has no curve here, and the check shows the fitted calibrator still certifies it as
  // 1.0.
  EXPECT_EQ(fitted.calibrate(GetParam().raw, JoinMethod::Explicit, "arm"), 1.0);
}

const Curve kThreeKnots = {{0.25, 0.0}, {0.5, 0.5}, {0.75, 1.0}};
// With equal x the walk passes every knot at or below the score, so 0.5 ends on the second knot, y
// 1.0.
const Curve kEqualX = {{0.5, 0.0}, {0.5, 1.0}};

INSTANTIATE_TEST_SUITE_P(
    Curves, FittedLookup,
    ::testing::Values(CurveCase{kThreeKnots, 0.1, 0.0}, CurveCase{kThreeKnots, 0.5, 0.5},
                      CurveCase{kThreeKnots, 0.7, 0.5}, CurveCase{kThreeKnots, 0.75, 1.0},
                      CurveCase{kThreeKnots, 1.3, 1.0}, CurveCase{kThreeKnots, kNaN, 0.0},
                      CurveCase{{{0.5, 0.75}}, 0.1, 0.75}, CurveCase{{{0.5, 0.75}}, 0.9, 0.75},
                      CurveCase{kEqualX, 0.5, 1.0},
                      // A knot from the single-precision confidence 0.8 lies just above 0.8.
                      CurveCase{{{0.0, 0.0}, {double{0.8f}, 1.0}}, 0.8, 0.0},
                      // The walk stops at an unordered knot.
                      CurveCase{{{0.1, 0.2}, {kNaN, 0.6}, {0.3, 0.9}}, 0.9, 0.2}));

constexpr double kInf = std::numeric_limits<double>::infinity();

// Random curves of every shape: knots in fitted order (ascending, NaN knots kept in
// place) or in any order, repeated x values, infinities, NaN knots and y values outside
// [0, 1]; scores on, just beside, between and outside the knots, infinite and NaN.
class RandomCurve {
 public:
  explicit RandomCurve(std::uint64_t seed) : rng_(seed) {}

  Curve curve() {
    // The inner draw runs first: one curve in eight gets 1 to 400 knots, the rest 1 to 12.
    const std::size_t size = 1 + below(below(8) == 0 ? 400 : 12);
    Curve curve;
    for (std::size_t i = 0; i < size; ++i) curve.push_back({x(), y()});
    if (below(2) == 0) {
      // Fitted order: sort the ordered knots around the NaN ones, which stay in place.
      std::vector<double> ordered;
      for (const CurvePoint& p : curve) {
        if (!std::isnan(p.x)) ordered.push_back(p.x);
      }
      std::ranges::sort(ordered);
      // The sorted values refill only the non-NaN slots, in order, so x values (0.7, NaN, 0.2)
      // become (0.2, NaN, 0.7).
      auto next = ordered.begin();
      for (CurvePoint& p : curve) {
        if (!std::isnan(p.x)) p.x = *next++;
      }
    }
    return curve;
  }

  std::vector<double> scores(const Curve& curve) {
    // Fixed edge scores first: NaN, both infinities, both zeros, the ends of [0, 1] and one score
    // past each end.
    std::vector<double> out = {kNaN, kInf, -kInf, -0.0, 0.0, 1.0, -0.5, 1.5};
    for (const CurvePoint& p : curve) {
      out.push_back(p.x);
      // The neighbours of each knot probe the boundary where x <= score switches.
      out.push_back(std::nextafter(p.x, -kInf));
      out.push_back(std::nextafter(p.x, kInf));
    }
    for (int i = 0; i < 20; ++i) out.push_back(uniform(-0.2, 1.2));
    return out;
  }

 private:
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  double x() {
    // Six in ten x values are uniform in [-0.1, 1.1); the others are NaN, an infinity, a
    // single-precision value widened to double, or a signed zero.
    switch (below(10)) {
      case 0: return kNaN;
      case 1: return below(2) == 0 ? kInf : -kInf;
      case 2: return static_cast<double>(std::array{0.0f, 0.25f, 0.5f, 0.8f, 1.0f}[below(5)]);
      case 3: return below(2) == 0 ? -0.0 : 0.0;
      default: return uniform(-0.1, 1.1);
    }
  }
  double y() {
    // One y in eight is NaN and one is outside [0, 1], so the clamp on the looked-up y is
    // exercised.
    switch (below(8)) {
      case 0: return kNaN;
      case 1: return uniform(-1.0, 2.0);
      default: return uniform(0.0, 1.0);
    }
  }

  std::mt19937_64 rng_;
};

TEST(FittedCalibrator, SearchStopsWhereTheWalkStops) {
  std::size_t scores = 0;
  for (std::uint64_t seed = 1; seed <= 3'000; ++seed) {
    RandomCurve random(seed);
    const Curve curve = random.curve();
    const FittedCalibrator fitted = with_curve(JoinMethod::Causal, "arm", curve);
    for (const double raw : random.scores(curve)) {
      const double got = fitted.calibrate(raw, JoinMethod::Causal, "arm");
      // Comparing bit patterns makes NaN results equal to each other and tells -0.0 from 0.0,
      // which EXPECT_EQ on doubles would not.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(testing::walk_calibrate(curve, raw)))
          << "seed " << seed << " raw " << raw;
      ++scores;
    }
  }
  // Each seed yields 28 scores plus 3 per knot, at least 31, so passing this floor also requires
  // that longer curves were drawn.
  EXPECT_GT(scores, 100'000u);
}

TEST(CalibratorDebugText, IdentityAndFitted) {
  EXPECT_EQ(debug_text(IdentityCalibrator{}), "IdentityCalibrator");
  FittedCalibrator::Curves curves;
  curves[static_cast<std::size_t>(JoinMethod::SyntheticAbsence)]["leg"] = {{0.5, 1.0}};
  curves[static_cast<std::size_t>(JoinMethod::Temporal)]["base"] = {{0.25, 0.0}, {0.5, 0.5}, {0.75, 1.0}};
  curves[static_cast<std::size_t>(JoinMethod::Temporal)]["Arm"] = {};
  curves[static_cast<std::size_t>(JoinMethod::Temporal)]["arm"] = {{kNaN, 2.0 / 3.0}};
  curves[static_cast<std::size_t>(JoinMethod::Causal)]["q\"\\\t\n\r\x01\x7f\xc2\x85\xc3\xa9\xff"] = {{-0.0, 0.1}};
  curves[static_cast<std::size_t>(JoinMethod::Causal)][std::string("nul\0", 4)] = {{1.0, 0.0}};
  const FittedCalibrator fitted(std::move(curves), "tag \"2\"");
  // The expected text lists methods as Temporal, Causal, SyntheticAbsence and embodiments in byte
  // order ("Arm", "arm", "base"). It prints an empty curve as [] and a NaN knot as NaN, and
  // escapes quotes, backslashes and control characters. An ill-formed byte shows as U+FFFD and a
  // NUL as \0, and methods without curves are left out.
  EXPECT_EQ(debug_text(fitted),
            "FittedCalibrator { curves: {"
            "Temporal: {\"Arm\": [], \"arm\": [(NaN, 0.6666666666666666)], "
            "\"base\": [(0.25, 0.0), (0.5, 0.5), (0.75, 1.0)]}, "
            "Causal: {\"nul\\0\": [(1.0, 0.0)], "
            "\"q\\\"\\\\\\t\\n\\r\\u{1}\\u{7f}\\u{85}\xc3\xa9\xef\xbf\xbd\": [(-0.0, 0.1)]}, "
            "SyntheticAbsence: {\"leg\": [(0.5, 1.0)]}"
            "}, tag: \"tag \\\"2\\\"\" }");
}

struct NumberText {
  double value;
  const char* text;
};

class CalibratorDebugNumber : public ::testing::TestWithParam<NumberText> {};

TEST_P(CalibratorDebugNumber, ShortestDigitsInItsNotation) {
  const FittedCalibrator fitted = with_curve(JoinMethod::Spatial, "a", {{GetParam().value, 0.5}});
  // Numbers print in the shortest digits for their double. The cases place the switch to exponent
  // form between 0.00012 and 0.00001 and between 1.25e15 and 1e16, and integral values in fixed
  // form keep a ".0".
  EXPECT_EQ(debug_text(fitted), std::string("FittedCalibrator { curves: {Spatial: {\"a\": [(") + GetParam().text +
                                    ", 0.5)]}}, tag: \"fitted-v1\" }");
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, CalibratorDebugNumber,
    ::testing::Values(NumberText{0.0, "0.0"}, NumberText{-0.0, "-0.0"}, NumberText{1.0, "1.0"},
                      NumberText{-2.5, "-2.5"}, NumberText{double{0.8f}, "0.800000011920929"},
                      NumberText{0.0001, "0.0001"}, NumberText{0.00012, "0.00012"}, NumberText{0.00001, "1e-5"},
                      NumberText{-1.5e-7, "-1.5e-7"}, NumberText{1e15, "1000000000000000.0"},
                      NumberText{1.25e15, "1250000000000000.0"}, NumberText{1e16, "1e16"},
                      NumberText{1.5e300, "1.5e300"}, NumberText{5e-324, "5e-324"}, NumberText{kNaN, "NaN"},
                      NumberText{kInf, "inf"}, NumberText{-kInf, "-inf"}));

// An automated or manual feedback on a target, with a confidence and a value.
Feedback feedback(JoinMethod method, types::FeedbackTarget target, types::FeedbackValue value,
                  float confidence = 0.5f, bool retracted = false) {
  Feedback f;
  f.feedback_id = types::FeedbackId::new_v7();
  f.target = target;
  f.join_method = method;
  f.value = std::move(value);
  f.join_confidence = confidence;
  f.retracted = retracted;
  return f;
}

// `n` rollouts of embodiment "arm" with manual labels "failure" (value false) on each.
struct Labelled {
  std::vector<types::Rollout> rollouts;
  std::vector<Feedback> feedbacks;
};
Labelled labelled(std::uint8_t n) {
  Labelled out;
  for (std::uint8_t i = 0; i < n; ++i) {
    out.rollouts.push_back(rollout(i, 0));
    out.feedbacks.push_back(feedback(JoinMethod::Manual, out.rollouts.back().id, false));
  }
  return out;
}


TEST(FittedCalibratorFit, PoolsAdjacentViolatorsOverSortedConfidences) {
  Labelled in = labelled(4);
  // (x, agrees with the label): sorted (0.1, 1), (0.2, 0), (0.3, 1), (0.4, 0), given shuffled.
  const std::vector<std::pair<float, bool>> samples = {{0.3f, true}, {0.1f, true}, {0.4f, false}, {0.2f, false}};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // With every label false, passing !agree as the value makes the sample agree exactly when the
    // flag is true.
    in.feedbacks.push_back(feedback(JoinMethod::Temporal, in.rollouts[i].id,
                                    !samples[i].second, samples[i].first));
  }
  const FittedCalibrator fitted = FittedCalibrator::fit(in.feedbacks, in.rollouts, 4);
  const Curve* curve = fitted.curve(JoinMethod::Temporal, "arm");
  ASSERT_NE(curve, nullptr);
  // Sorted y is 1, 0, 1, 0: each falling pair pools to 0.5, and the two equal blocks stay apart,
  // each a knot at its lowest x, the float confidence widened to double.
  EXPECT_EQ(*curve, (Curve{{double{0.1f}, 0.5}, {double{0.3f}, 0.5}}));
  EXPECT_EQ(fitted.version_tag(), "fitted-v1");
  // Only the fitted pair has a curve.
  EXPECT_EQ(debug_text(fitted),
            "FittedCalibrator { curves: {Temporal: {\"arm\": [(0.10000000149011612, 0.5), "
            "(0.30000001192092896, 0.5)]}}, tag: \"fitted-v1\" }");
}

TEST(FittedCalibratorFit, EqualConfidencesMergeOnlyWhenTheyViolateInListOrder) {
  for (const bool agree_first : {true, false}) {
    Labelled in = labelled(2);
    in.feedbacks.push_back(feedback(JoinMethod::Causal, in.rollouts[0].id, !agree_first, 0.5f));
    in.feedbacks.push_back(feedback(JoinMethod::Causal, in.rollouts[1].id, agree_first, 0.5f));
    const FittedCalibrator fitted = FittedCalibrator::fit(in.feedbacks, in.rollouts, 2);
    const Curve* curve = fitted.curve(JoinMethod::Causal, "arm");
    ASSERT_NE(curve, nullptr);
    // With agree_first the y values are 1 then 0, a violation in list order, so they pool to one
    // knot of 0.5; the reverse order rises, keeps both knots at x 0.5, and the walk ends on y 1.0.
    if (agree_first) {
      EXPECT_EQ(*curve, (Curve{{0.5, 0.5}}));
    } else {
      EXPECT_EQ(*curve, (Curve{{0.5, 0.0}, {0.5, 1.0}}));
      EXPECT_EQ(fitted.calibrate(0.5, JoinMethod::Causal, "arm"), 1.0);
    }
  }
}

TEST(FittedCalibratorFit, MinLabelsIsTheBucketFloor) {
  Labelled in = labelled(3);
  for (const types::Rollout& r : in.rollouts) in.feedbacks.push_back(feedback(JoinMethod::Spatial, r.id, false));
  // Three labelled samples: a floor up to 3 keeps the curve, and 4 drops it.
  for (const std::size_t min_labels : {0u, 1u, 3u}) {
    EXPECT_NE(FittedCalibrator::fit(in.feedbacks, in.rollouts, min_labels).curve(JoinMethod::Spatial, "arm"),
              nullptr);
  }
  EXPECT_EQ(FittedCalibrator::fit(in.feedbacks, in.rollouts, 4).curve(JoinMethod::Spatial, "arm"), nullptr);
  // An empty fit keeps the tag and prints an empty curve table.
  EXPECT_EQ(debug_text(FittedCalibrator::fit({}, {}, 0)), "FittedCalibrator { curves: {}, tag: \"fitted-v1\" }");
}

TEST(FittedCalibratorFit, GroundTruthAndSampleRules) {
  std::vector<types::Rollout> rollouts = {rollout(1, 0), rollout(2, 0), rollout(3, 0, "acme", "r1", "gripper"),
                                          rollout(4, 0, "acme", "r1", "leg")};
  rollouts[1].episode_id = rollouts[0].episode_id;  // rollout 2 shares episode 1, which starts as "arm"
  rollouts[3].episode_id = rollouts[0].episode_id;
  const types::RolloutId r1 = rollouts[0].id, r2 = rollouts[1].id, r3 = rollouts[2].id, r4 = rollouts[3].id;
  const types::EpisodeId episode = rollouts[0].episode_id;
  const std::vector<Feedback> feedbacks = {
      // Rollout 1: a "success" label overwritten by a later "failure" label; a retracted
      // manual label is ignored.
      feedback(JoinMethod::Manual, r1, true),
      feedback(JoinMethod::Manual, r1, false),
      feedback(JoinMethod::Manual, r1, true, 0.5f, true),
      // Agrees with the latest label: y 1 at x 0.9.
      feedback(JoinMethod::Temporal, r1, false, 0.9f),
      // An episode label does not label the rollouts of the episode: rollout 2 has no
      // ground truth, so its non-retracted feedback is skipped, its retracted one gives y 0.
      feedback(JoinMethod::Manual, episode, false),
      feedback(JoinMethod::Temporal, r2, true, 0.1f),
      feedback(JoinMethod::Temporal, r2, true, 0.2f, true),
      // Episode-targeted feedback takes the first rollout of the episode ("arm") and
      // agrees with the episode label: y 1 at x 0.3.
      feedback(JoinMethod::Temporal, episode, types::FailureClass::Planning, 0.3f),
      // Explicit and manual feedbacks are no samples; unknown targets are skipped.
      feedback(JoinMethod::Explicit, r1, false, 0.05f),
      feedback(JoinMethod::Temporal, types::RolloutId(testing::uuid(99)), false, 0.05f, true),
      // Float value below one half is a failure (single precision); rollout 3 has no label.
      feedback(JoinMethod::Temporal, r3, 0.25f, 0.7f, true),
      feedback(JoinMethod::Manual, r4, 0.5f),
      feedback(JoinMethod::SyntheticAbsence, r4, std::nanf(""), 0.6f),
  };
  // With a floor of 1, every bucket that holds a sample gets a curve.
  const FittedCalibrator fitted = FittedCalibrator::fit(feedbacks, rollouts, 1);
  const Curve* arm = fitted.curve(JoinMethod::Temporal, "arm");
  ASSERT_NE(arm, nullptr);
  // Knots in x order: the retracted 0.2 sample (y 0), the episode sample at 0.3 and rollout 1's at
  // 0.9 (both y 1); the rise needs no pooling.
  EXPECT_EQ(*arm, (Curve{{double{0.2f}, 0.0}, {double{0.3f}, 1.0}, {double{0.9f}, 1.0}}));
  const Curve* gripper = fitted.curve(JoinMethod::Temporal, "gripper");
  ASSERT_NE(gripper, nullptr);
  // The retracted feedback on unlabelled rollout 3 gives y 0, like rollout 2's.
  EXPECT_EQ(*gripper, (Curve{{double{0.7f}, 0.0}}));
  // 0.5 is no failure and NaN is no failure: they agree.
  const Curve* leg = fitted.curve(JoinMethod::SyntheticAbsence, "leg");
  ASSERT_NE(leg, nullptr);
  EXPECT_EQ(*leg, (Curve{{double{0.6f}, 1.0}}));
  // Explicit feedback is no sample, so it gets no curve.
  EXPECT_EQ(fitted.curve(JoinMethod::Explicit, "arm"), nullptr);
}

TEST(FittedCalibratorFit, UnorderedConfidencesKeepListOrderAndStillPool) {
  Labelled in = labelled(3);
  in.feedbacks.push_back(feedback(JoinMethod::Temporal, in.rollouts[0].id, false, std::nanf("")));
  in.feedbacks.push_back(feedback(JoinMethod::Temporal, in.rollouts[1].id, true, 0.2f));
  in.feedbacks.push_back(feedback(JoinMethod::Temporal, in.rollouts[2].id, false, 0.1f));
  const FittedCalibrator fitted = FittedCalibrator::fit(in.feedbacks, in.rollouts, 1);
  const Curve* curve = fitted.curve(JoinMethod::Temporal, "arm");
  ASSERT_NE(curve, nullptr);
  // Nothing is less than NaN, so it stays first: (NaN, 1), (0.1, 1), (0.2, 0). The
  // means still pool: 0.2 merges into 0.1, then that block into the NaN block.
  ASSERT_EQ(curve->size(), 1u);
  EXPECT_TRUE(std::isnan(curve->front().x));
  // The pooled mean of y values 1, 1 and 0 is 2/3, kept at the first knot, the NaN one.
  EXPECT_EQ(curve->front().y, 2.0 / 3.0);
  // An unordered first knot gives its y to every score.
  EXPECT_EQ(fitted.calibrate(0.9, JoinMethod::Temporal, "arm"), 2.0 / 3.0);
}

TEST(FittedCalibrator, SearchOfAFittedCurveWithUnorderedConfidences) {
  // NaN confidences sort among the others without moving; the curve keeps them.
  std::mt19937_64 rng(5);
  for (int round = 0; round < 50; ++round) {
    Labelled in = labelled(60);
    for (std::size_t i = 0; i < in.rollouts.size(); ++i) {
      // One confidence in six is NaN; the rest lie on a grid of 1000 steps in [0, 1]. One value in
      // three is true and so disagrees with the failure label.
      const float confidence = rng() % 6 == 0 ? std::nanf("") : static_cast<float>(rng() % 1000) / 999.0f;
      in.feedbacks.push_back(feedback(JoinMethod::Temporal, in.rollouts[i].id, rng() % 3 == 0, confidence));
    }
    const FittedCalibrator fitted = FittedCalibrator::fit(in.feedbacks, in.rollouts, 1);
    const Curve* curve = fitted.curve(JoinMethod::Temporal, "arm");
    ASSERT_NE(curve, nullptr);
    for (int i = 0; i <= 1'000; ++i) {
      // 1001 scores from 0 to 1 in steps of 0.001, compared with the walk over the fitted curve
      // itself.
      const double raw = i / 1'000.0;
      ASSERT_EQ(fitted.calibrate(raw, JoinMethod::Temporal, "arm"), testing::walk_calibrate(*curve, raw))
          << "round " << round << " raw " << raw;
    }
  }
}

}  // namespace
}  // namespace sorrelvex::join
