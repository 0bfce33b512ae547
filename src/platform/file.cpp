/*
 * Repeats the platform's sync call until it succeeds or fails with anything but EINTR, which
 * becomes the returned error code.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace sorrelvex::platform {

std::error_code full_sync(int fd) noexcept {
  for (;;) {
#ifdef __APPLE__
    const int result = fcntl(fd, F_FULLFSYNC);
#else
    const int result = fsync(fd);
#endif
    if (result == 0) return {};
    if (errno != EINTR) return {errno, std::system_category()};
  }
}

}  // namespace sorrelvex::platform
