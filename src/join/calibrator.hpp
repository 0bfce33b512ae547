// Confidence calibration: turns the raw score of an automated binding into the
// confidence stamped on its feedback. The identity calibrator passes the score
// through, clamped; the fitted one holds isotonic step curves per (join method,
// embodiment) fitted from curator-confirmed manual labels. With either, explicit and
// manual bindings calibrate to 1.0. Calibrators are immutable once built and safe to
// read from any number of threads.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "types/enums.hpp"
#include "types/feedback.hpp"
#include "types/rollout.hpp"
#include "util/seeded_hash.hpp"

namespace sorrelvex::join {

class Calibrator {
 public:
  virtual ~Calibrator() = default;

  // Appends the calibrator's diagnostic form to `out`.
  virtual void write_debug(std::string& out) const = 0;

  // The confidence for a raw score of a binding made by `method` on a rollout of
  // `embodiment`.
  [[nodiscard]] virtual double calibrate(double raw, types::JoinMethod method,
                                         std::string_view embodiment) const = 0;

  // The calibration version this calibrator stamps on feedback, if it has one.
  [[nodiscard]] virtual std::optional<std::string_view> version_tag() const { return std::nullopt; }
};

// explicit and manual give 1.0; every other method clamps the raw score into [0, 1]
// (a NaN stays NaN). No version tag.
class IdentityCalibrator final : public Calibrator {
 public:
  // "IdentityCalibrator".
  void write_debug(std::string& out) const override;
  [[nodiscard]] double calibrate(double raw, types::JoinMethod method,
                                 std::string_view embodiment) const override;
};

// One knot of a calibration curve: raw scores from x on map to y.
struct CurvePoint {
  double x = 0;
  double y = 0;
  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};
using Curve = std::vector<CurvePoint>;

class FittedCalibrator final : public Calibrator {
 public:
  using TextHash = util::SeededTextHash;
  // Embodiment text (exact bytes) -> curve.
  using CurvesByEmbodiment = std::unordered_map<std::string, Curve, TextHash, std::equal_to<>>;
  // One map per join method, indexed by the method's value.
  using Curves = std::array<CurvesByEmbodiment, types::kEnumTexts<types::JoinMethod>.size()>;

  static constexpr std::string_view kTag = "fitted-v1";

  // Takes the curves as given, in any knot order and with unordered (NaN) knots.
  FittedCalibrator(Curves curves, std::string tag);

  // Fits one isotonic curve per (join method, embodiment) bucket holding at least
  // `min_labels` samples. A sample is an automated (temporal, spatial, causal or
  // synthetic-absence) feedback whose target's embodiment is known from `rollouts`:
  // x its confidence, y 1.0 when its bad-outcome flag agrees with the latest
  // non-retracted manual label on the same target, 0.0 when it disagrees or when the
  // feedback is retracted; feedbacks with neither are skipped. Never fails.
  [[nodiscard]] static FittedCalibrator fit(std::span<const types::Feedback> feedbacks,
                                            std::span<const types::Rollout> rollouts,
                                            std::size_t min_labels);

  // The structure form `FittedCalibrator { curves: {Temporal: {"arm": [(0.1, 0.5)]}},
  // tag: "fitted-v1" }`: methods by name in value order, embodiments in byte order,
  // each curve as its (x, y) knots.
  void write_debug(std::string& out) const override;

  // explicit and manual give 1.0; without a curve for (method, embodiment) the raw
  // score is clamped; otherwise the y of the knot where a forward walk from the first
  // knot stops, stepping while the next knot's x <= clamp(raw) (so the first knot's y
  // below it or for a NaN score), clamped. Found by binary search, in time
  // logarithmic in the curve's length.
  [[nodiscard]] double calibrate(double raw, types::JoinMethod method,
                                 std::string_view embodiment) const override;
  [[nodiscard]] std::optional<std::string_view> version_tag() const override { return tag_; }

  // The curve for (method, embodiment), or null.
  [[nodiscard]] const Curve* curve(types::JoinMethod method, std::string_view embodiment) const;

 private:
  // A curve with the search keys of its walk: reach[i] is the largest x among knots
  // 1 to i + 1, kept up to the first unordered knot after the first (the walk never
  // steps onto one). The walk from knot 0 reaches knot i + 1 exactly when
  // reach[i] <= x, and the reaches never decrease, whatever the order of the knots.
  struct SearchedCurve {
    Curve knots;
    std::vector<double> reach;
  };
  using SearchedByEmbodiment = std::unordered_map<std::string, SearchedCurve, TextHash, std::equal_to<>>;

  [[nodiscard]] const SearchedCurve* find(types::JoinMethod method, std::string_view embodiment) const;

  std::array<SearchedByEmbodiment, types::kEnumTexts<types::JoinMethod>.size()> curves_;
  std::string tag_;
};

}  // namespace sorrelvex::join
