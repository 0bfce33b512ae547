#include "join/calibrator.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include "join/numeric.hpp"
#include "util/seeded_hash.hpp"
#include "util/debug_text.hpp"

namespace sorrelvex::join {
namespace {

using types::JoinMethod;

bool always_certain(JoinMethod method) noexcept {
  return method == JoinMethod::Explicit || method == JoinMethod::Manual;
}

bool is_automated(JoinMethod method) noexcept {
  return method == JoinMethod::Temporal || method == JoinMethod::Spatial ||
         method == JoinMethod::Causal || method == JoinMethod::SyntheticAbsence;
}

// True when the value records a failure: a false boolean, a float below one half
// (in single precision, so NaN is no failure), a failure class, a demonstration.
bool bad_outcome(const types::FeedbackValue& value) {
  return std::visit(
      [](const auto& v) -> bool {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, bool>) return !v;
        else if constexpr (std::is_same_v<V, float>) return v < 0.5f;
        else return true;
      },
      value);
}

// A feedback target as a key that keeps rollouts and episodes apart.
struct TargetKey {
  bool episode = false;
  types::Uuid id;
  friend bool operator==(const TargetKey&, const TargetKey&) = default;
};
struct TargetKeyHash {
  std::size_t operator()(const TargetKey& key) const noexcept {
    return uuid_hash(key.id) ^ static_cast<std::size_t>(key.episode);
  }
  std::hash<types::Uuid> uuid_hash;
};

TargetKey key_of(const types::FeedbackTarget& target) {
  if (const auto* rollout = std::get_if<types::RolloutId>(&target)) return {false, rollout->uuid()};
  return {true, std::get<types::EpisodeId>(target).uuid()};
}

struct Sample {
  double x = 0;
  double y = 0;
};

// Stable merge sort by x with the plain `<` test. With a NaN among the x values that
// test is no strict weak order, which the standard sorts do not allow; a merge sort
// stays well defined for any test: it takes from the right run only when the right
// element is strictly less, so equal (and unordered) elements keep list order.
void stable_sort_by_x(std::vector<Sample>& samples) {
  std::vector<Sample> scratch(samples.size());
  for (std::size_t width = 1; width < samples.size(); width *= 2) {
    for (std::size_t lo = 0; lo < samples.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, samples.size());
      const std::size_t hi = std::min(lo + 2 * width, samples.size());
      std::size_t left = lo, right = mid, out = lo;
      while (left < mid && right < hi) {
        scratch[out++] = samples[right].x < samples[left].x ? samples[right++] : samples[left++];
      }
      while (left < mid) scratch[out++] = samples[left++];
      while (right < hi) scratch[out++] = samples[right++];
    }
    samples.swap(scratch);
  }
}

// Pool adjacent violators over samples sorted by x: a block merges into the one
// below it while the lower block's mean is strictly greater (an unordered
// comparison does not merge); the merged block keeps the lower block's x.
Curve pool_adjacent_violators(const std::vector<Sample>& sorted) {
  struct Block {
    double sum;
    double weight;
    double x;
  };
  std::vector<Block> stack;
  stack.reserve(sorted.size());
  for (const Sample& sample : sorted) {
    stack.push_back({sample.y, 1.0, sample.x});
    while (stack.size() >= 2) {
      const Block top = stack.back();
      Block& below = stack[stack.size() - 2];
      if (!(below.sum / below.weight > top.sum / top.weight)) break;
      below.sum += top.sum;
      below.weight += top.weight;
      stack.pop_back();
    }
  }
  Curve curve;
  curve.reserve(stack.size());
  for (const Block& block : stack) curve.push_back({block.x, block.sum / block.weight});
  return curve;
}

}  // namespace

void IdentityCalibrator::write_debug(std::string& out) const { out += "IdentityCalibrator"; }

double IdentityCalibrator::calibrate(double raw, JoinMethod method, std::string_view) const {
  return always_certain(method) ? 1.0 : clamp01(raw);
}

FittedCalibrator::FittedCalibrator(Curves curves, std::string tag) : tag_(std::move(tag)) {
  for (std::size_t method = 0; method < curves.size(); ++method) {
    for (auto& [embodiment, knots] : curves[method]) {
      std::vector<double> reach;
      double largest = -std::numeric_limits<double>::infinity();
      for (std::size_t i = 1; i < knots.size() && !std::isnan(knots[i].x); ++i) {
        largest = std::max(largest, knots[i].x);
        reach.push_back(largest);
      }
      curves_[method].emplace(embodiment, SearchedCurve{std::move(knots), std::move(reach)});
    }
  }
}

const FittedCalibrator::SearchedCurve* FittedCalibrator::find(JoinMethod method,
                                                              std::string_view embodiment) const {
  const SearchedByEmbodiment& by_embodiment = curves_[static_cast<std::size_t>(method)];
  const auto found = by_embodiment.find(embodiment);
  return found == by_embodiment.end() ? nullptr : &found->second;
}

const Curve* FittedCalibrator::curve(JoinMethod method, std::string_view embodiment) const {
  const SearchedCurve* const searched = find(method, embodiment);
  return searched == nullptr ? nullptr : &searched->knots;
}

double FittedCalibrator::calibrate(double raw, JoinMethod method, std::string_view embodiment) const {
  if (always_certain(method)) return 1.0;
  const double x = clamp01(raw);
  const SearchedCurve* const curve = find(method, embodiment);
  if (curve == nullptr || curve->knots.empty()) return x;
  std::size_t at = 0;
  // A NaN x or a NaN first knot stays on the first knot.
  if (curve->knots.front().x <= x) {
    at = static_cast<std::size_t>(std::ranges::upper_bound(curve->reach, x) - curve->reach.begin());
  }
  return clamp01(curve->knots[at].y);
}

void FittedCalibrator::write_debug(std::string& out) const {
  out += "FittedCalibrator { curves: {";
  bool first_method = true;
  for (std::size_t method = 0; method < curves_.size(); ++method) {
    if (curves_[method].empty()) continue;
    if (!first_method) out += ", ";
    first_method = false;
    util::append_debug_name(out, types::to_text(static_cast<JoinMethod>(method)));
    out += ": {";
    std::vector<const SearchedByEmbodiment::value_type*> entries;
    for (const auto& entry : curves_[method]) entries.push_back(&entry);
    std::ranges::sort(entries, {}, [](const auto* entry) -> std::string_view { return entry->first; });
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out += ", ";
      util::append_debug_string(out, entries[i]->first);
      out += ": [";
      const Curve& knots = entries[i]->second.knots;
      for (std::size_t k = 0; k < knots.size(); ++k) {
        if (k > 0) out += ", ";
        out += '(';
        util::append_debug_float(out, knots[k].x);
        out += ", ";
        util::append_debug_float(out, knots[k].y);
        out += ')';
      }
      out += ']';
    }
    out += '}';
  }
  out += "}, tag: ";
  util::append_debug_string(out, tag_);
  out += " }";
}

FittedCalibrator FittedCalibrator::fit(std::span<const types::Feedback> feedbacks,
                                       std::span<const types::Rollout> rollouts,
                                       std::size_t min_labels) {
  // Embodiment by target: a later rollout with the same id overwrites, the first
  // rollout of an episode wins.
  std::unordered_map<TargetKey, std::string_view, TargetKeyHash> embodiment_of;
  for (const types::Rollout& rollout : rollouts) {
    embodiment_of[TargetKey{false, rollout.id.uuid()}] = rollout.embodiment;
    embodiment_of.try_emplace(TargetKey{true, rollout.episode_id.uuid()}, rollout.embodiment);
  }

  // Ground truth: the latest non-retracted manual label per target.
  std::unordered_map<TargetKey, bool, TargetKeyHash> truth;
  for (const types::Feedback& feedback : feedbacks) {
    if (feedback.join_method == JoinMethod::Manual && !feedback.retracted) {
      truth[key_of(feedback.target)] = bad_outcome(feedback.value);
    }
  }

  // Samples per (method, embodiment), in feedback list order.
  using Buckets = std::unordered_map<std::string_view, std::vector<Sample>, util::SeededTextHash>;
  std::array<Buckets, types::kEnumTexts<JoinMethod>.size()> buckets;
  for (const types::Feedback& feedback : feedbacks) {
    if (!is_automated(feedback.join_method)) continue;
    const TargetKey key = key_of(feedback.target);
    const auto embodiment = embodiment_of.find(key);
    if (embodiment == embodiment_of.end()) continue;
    double y = 0.0;
    if (!feedback.retracted) {
      const auto label = truth.find(key);
      if (label == truth.end()) continue;
      y = bad_outcome(feedback.value) == label->second ? 1.0 : 0.0;
    }
    buckets[static_cast<std::size_t>(feedback.join_method)][embodiment->second].push_back(
        {static_cast<double>(feedback.join_confidence), y});
  }

  Curves curves;
  for (std::size_t method = 0; method < buckets.size(); ++method) {
    for (auto& [embodiment, samples] : buckets[method]) {
      if (samples.size() < min_labels) continue;
      stable_sort_by_x(samples);
      curves[method].emplace(std::string(embodiment), pool_adjacent_violators(samples));
    }
  }
  return FittedCalibrator(std::move(curves), std::string(kTag));
}

}  // namespace sorrelvex::join
