// The knobs of one attribution run. The engine only reads them; any text is used
// unchanged, the empty text included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sorrelvex::join {

struct AttributeOptions {
  // Absent: no absence pass; present: the pass's gap tolerance in nanoseconds.
  std::optional<std::uint64_t> heartbeat_period_ns;
  // The join_version of every feedback of the run and of both dedup-key forms.
  std::string join_version = "join-v2";
  // The metric_name of every synthetic-absence feedback.
  std::string absence_metric_name = "task_success";
  friend bool operator==(const AttributeOptions&, const AttributeOptions&) = default;
};

}  // namespace sorrelvex::join
