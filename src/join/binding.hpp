// What the join engine decided for one bound rollout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "types/enums.hpp"
#include "types/uuid.hpp"

namespace sorrelvex::join {

struct Binding {
  types::JoinMethod method = types::JoinMethod::Explicit;
  double confidence = 0;  // stored rounded to single precision
  float credit_weight = 1.0f;
  std::optional<std::int64_t> delay_ms;
  std::optional<types::Uuid> contributing_set_id;
};

// A binding of the rollout at `position` of the input list.
struct BoundRollout {
  std::size_t position = 0;
  Binding binding;
};

// Every rollout one join bound for one outcome, in the order its feedbacks are made.
using Bound = std::vector<BoundRollout>;

}  // namespace sorrelvex::join
