/*
 * Reads the OS clocks through clock_gettime, turning a failure into a Fault that carries the
 * system's error text, and derives a per-boot identifier from sysctl on macOS or from the kernel's
 * boot id file on Linux. The helpers are split by platform: byte packing for macOS, hex decoding
 * for Linux.
 */
#include "platform/clock.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "util/fault.hpp"

#ifdef __APPLE__
#include <sys/sysctl.h>
#include <sys/time.h>
#else
#include <cstdio>
#endif

namespace sorrelvex::platform {
namespace {

Timespec read_clock(clockid_t id) {
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) {
    throw Fault(std::string("clock_gettime failed: ") + std::strerror(errno));
  }
  return {static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int64_t>(ts.tv_nsec)};
}

#ifdef __APPLE__
// Writes the low `bytes` bytes of `value`, least significant first.
void put_le(unsigned char* out, std::uint64_t value, int bytes) noexcept {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}
#else
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
#endif

}  // namespace

Timespec monotonic_now() {
#ifdef __APPLE__
  return read_clock(CLOCK_UPTIME_RAW);
#else
  return read_clock(CLOCK_MONOTONIC);
#endif
}

Timespec wall_now() { return read_clock(CLOCK_REALTIME); }

std::optional<std::array<unsigned char, 12>> boot_input() {
  std::array<unsigned char, 12> out{};
#ifdef __APPLE__
  timeval boot{};
  std::size_t length = sizeof boot;
  int name[2] = {CTL_KERN, KERN_BOOTTIME};
  if (sysctl(name, 2, &boot, &length, nullptr, 0) != 0) return std::nullopt;
  put_le(out.data(), static_cast<std::uint64_t>(boot.tv_sec), 8);
  put_le(out.data() + 8, static_cast<std::uint32_t>(boot.tv_usec), 4);
  return out;
#else
  // /proc/sys/kernel/random/boot_id holds a UUID text; its first 24 hex digits
  // are packed into the 12 bytes.
  std::FILE* file = std::fopen("/proc/sys/kernel/random/boot_id", "re");
  if (file == nullptr) return std::nullopt;
  // One UUID line fits in 64 bytes; fgets stops at the newline or after 63 characters.
  char text[64] = {};
  const bool read = std::fgets(text, sizeof text, file) != nullptr;
  std::fclose(file);
  if (!read) return std::nullopt;
  std::size_t filled = 0;
  int high = -1;
  // Dashes are skipped and the first other non-hex character, such as the trailing newline, ends
  // the scan; `high` holds the pending first digit of a pair, so "6f1c" yields bytes 0x6f and
  // 0x1c.
  for (const char* p = text; *p != '\0' && filled < out.size(); ++p) {
    if (*p == '-') continue;
    const int digit = hex_value(*p);
    if (digit < 0) break;
    if (high < 0) {
      high = digit;
    } else {
      out[filled++] = static_cast<unsigned char>(high << 4 | digit);
      high = -1;
    }
  }
  // Fewer than 24 hex digits before the scan stopped means the text was not in the expected form.
  if (filled != out.size()) return std::nullopt;
  return out;
#endif
}

std::uint32_t process_id() noexcept { return static_cast<std::uint32_t>(getpid()); }

}  // namespace sorrelvex::platform
