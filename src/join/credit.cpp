#include "join/credit.hpp"

namespace sorrelvex::join {

std::vector<float> conserved_credit_weights(std::span<const double> raw) {
  const std::size_t n = raw.size();
  std::vector<float> shares;
  if (n == 0) return shares;
  double sum = 0.0;
  for (const double weight : raw) sum += weight;
  shares.reserve(n);
  float acc = 0.0f;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const float share = static_cast<float>(sum > 0.0 ? raw[i] / sum : 1.0 / static_cast<double>(n));
    shares.push_back(share);
    acc += share;
  }
  // When the rounded shares add up past 1 the remainder would be negative; a share
  // never is.
  const float last = 1.0f - acc;
  shares.push_back(last < 0.0f ? 0.0f : last);
  return shares;
}

}  // namespace sorrelvex::join
