// Where the capture engine's time stamps come from. The engine owns one ClockSource
// and reaches time only through it, so tests and other platforms can inject their own.
#pragma once

#include <cstdint>

#include "platform/clock.hpp"
#include "types/ids.hpp"

namespace sorrelvex::capture {

struct ClockReading {
  std::uint64_t mono_ns = 0;  // monotonic nanoseconds in the source's clock domain
  std::int64_t wall_ns = 0;   // wall-clock nanoseconds since the Unix epoch
};

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  // One reading of both clocks, monotonic first.
  [[nodiscard]] virtual ClockReading read() = 0;
  // The clock domain of every `mono_ns` this source returns.
  [[nodiscard]] virtual types::BootId boot_id() = 0;
};

// The operating system's clocks. `mono_ns` counts from the first read in the process
// (one origin shared by every SystemClock), so the first stamp is close to 0; it is
// qualified by the boot id given at construction. Thread-safe, lock-free after the
// first read; faults only if the OS refuses a clock reading.
class SystemClock final : public ClockSource {
 public:
  explicit SystemClock(types::BootId boot_id) noexcept : boot_id_(boot_id) {}
  [[nodiscard]] ClockReading read() override;
  [[nodiscard]] types::BootId boot_id() override { return boot_id_; }

 private:
  types::BootId boot_id_;
};

// Nanoseconds from `origin` to `now`: 0 when `now` is earlier, 2^64 - 1 when the
// difference does not fit.
[[nodiscard]] std::uint64_t mono_ns_between(platform::Timespec origin, platform::Timespec now) noexcept;

// Nanoseconds since the Unix epoch: 0 for a time before 1970 or at or beyond 2^63 ns.
[[nodiscard]] std::int64_t wall_ns_of(platform::Timespec wall) noexcept;

}  // namespace sorrelvex::capture
