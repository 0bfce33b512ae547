/*
 * Turns candidates into a Bound. Each candidate gets the raw weight exp(-dt/tau), and
 * conserved_credit_weights turns those weights into shares. All entries share the method and
 * confidence, each takes its delay from dt, and one fresh set id is shared when there is more than
 * one candidate.
 */
#include "join/shared_credit.hpp"

#include <cmath>
#include <optional>
#include <vector>

#include "join/clock_math.hpp"
#include "join/credit.hpp"

namespace sorrelvex::join {

Bound share_credit(std::span<const CreditCandidate> candidates, types::JoinMethod method,
                   double confidence) {
  std::vector<double> raw;
  raw.reserve(candidates.size());
  // Example: two candidates at dt 0 and dt = tau weigh 1 and 0.368, which gives shares of about
  // 0.731 and 0.269.
  for (const CreditCandidate& c : candidates) raw.push_back(std::exp(-static_cast<double>(c.dt_ns) / c.tau));
  const std::vector<float> shares = conserved_credit_weights(raw);
  const std::optional<types::Uuid> set_id =
      candidates.size() > 1 ? std::optional(types::Uuid::new_v7()) : std::nullopt;
  Bound bound;
  bound.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    bound.push_back({candidates[i].position,
                     {method, confidence, shares[i], delay_ms(candidates[i].dt_ns), set_id}});
  }
  return bound;
}

}  // namespace sorrelvex::join
