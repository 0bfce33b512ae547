// Clock stamps: a monotonic reading qualified by its boot (clock domain) plus the
// wall clock, and the server anchor that places a monotonic stamp on server time.
#pragma once

#include <cstdint>

#include "types/ids.hpp"

namespace sorrelvex::types {

struct MonoClock {
  BootId boot_id;
  std::uint64_t mono_ns = 0;
  std::int64_t ts_wall_ns = 0;
  friend bool operator==(const MonoClock&, const MonoClock&) = default;
};

struct ServerAnchor {
  std::int64_t ts_ingest_ns = 0;
  std::int64_t server_anchor_offset_ns = 0;
  friend bool operator==(const ServerAnchor&, const ServerAnchor&) = default;
};

}  // namespace sorrelvex::types
