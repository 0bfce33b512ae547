// Exact time arithmetic between clock stamps: every difference is a signed 128-bit
// integer, so no stamp values can overflow it.
#pragma once

#include <cstdint>
#include <optional>

#include "types/clock.hpp"
#include "util/int128.hpp"

namespace sorrelvex::join {

inline constexpr util::i128 kNanosPerMilli = 1'000'000;

// `later` minus `earlier` on one monotonic clock.
[[nodiscard]] constexpr util::i128 mono_diff(std::uint64_t later, std::uint64_t earlier) noexcept {
  return static_cast<util::i128>(later) - static_cast<util::i128>(earlier);
}

// A window in milliseconds as nanoseconds, exact.
[[nodiscard]] constexpr util::i128 window_ns(std::uint64_t window_ms) noexcept {
  return static_cast<util::i128>(window_ms) * kNanosPerMilli;
}

// A nanosecond difference in whole milliseconds, truncated toward zero. Any
// difference of two anchored times fits.
[[nodiscard]] constexpr std::int64_t delay_ms(util::i128 diff_ns) noexcept {
  return static_cast<std::int64_t>(diff_ns / kNanosPerMilli);
}

// The server time of a monotonic stamp: mono_ns plus the anchor's offset; none
// without an anchor.
[[nodiscard]] constexpr std::optional<util::i128> anchored_time(
    std::uint64_t mono_ns, const std::optional<types::ServerAnchor>& anchor) noexcept {
  if (!anchor) return std::nullopt;
  return static_cast<util::i128>(mono_ns) + anchor->server_anchor_offset_ns;
}

}  // namespace sorrelvex::join
