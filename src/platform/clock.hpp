// The operating system's clocks and process identity. Every call here is the only
// place the system reads them.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>

namespace sorrelvex::platform {

// A clock reading as returned by the OS: whole seconds and nanoseconds.
struct Timespec {
  std::int64_t sec;
  std::int64_t nsec;
};

// The monotonic clock that does not advance while the machine sleeps
// (Linux CLOCK_MONOTONIC, macOS CLOCK_UPTIME_RAW). Faults if the OS refuses.
[[nodiscard]] Timespec monotonic_now();

// The wall clock (CLOCK_REALTIME). Faults if the OS refuses.
[[nodiscard]] Timespec wall_now();

// The 12 bytes that identify this boot of this machine, the same in every process
// of one boot, or nothing when the OS cannot tell. macOS: the boot time from sysctl
// {CTL_KERN, KERN_BOOTTIME}, seconds as 8 bytes then microseconds as 4 bytes, both
// little-endian. Linux: the kernel's random boot id, its first 12 bytes.
[[nodiscard]] std::optional<std::array<unsigned char, 12>> boot_input();

// The process id.
[[nodiscard]] std::uint32_t process_id() noexcept;

}  // namespace sorrelvex::platform
