// Durable file writes: the only place the system asks the OS to put data on the
// storage device.
#pragma once

#include <system_error>

namespace sorrelvex::platform {

// Makes everything written to `fd` durable, emptying the device's write cache where
// the OS allows it (macOS fcntl F_FULLFSYNC, Linux fsync), retried while it is
// interrupted (EINTR). Returns the OS error of any other failure, else no error.
[[nodiscard]] std::error_code full_sync(int fd) noexcept;

}  // namespace sorrelvex::platform
