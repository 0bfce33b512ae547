#include "capture/sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file.hpp"
#include "types/json.hpp"

namespace sorrelvex::capture {
namespace {

std::error_code last_error() noexcept { return {errno, std::system_category()}; }

// Writes all of `bytes`, resuming after short writes and interruptions.
std::error_code write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// The UTF-8 sequence at the start of `text`: its length and whether it is well
// formed; an ill-formed one spans its longest valid prefix (at least one byte), which
// becomes one U+FFFD.
std::pair<std::size_t, bool> utf8_sequence(std::string_view text) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, true};
  std::size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i == text.size() || byte(i) < low || byte(i) > high) return {i, false};
    low = 0x80;
    high = 0xbf;
  }
  return {length, true};
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const auto [length, valid] = utf8_sequence(text);
    out += valid ? text.substr(0, length) : "\xef\xbf\xbd";
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace

std::expected<RolloutSink, std::error_code> RolloutSink::open(std::filesystem::path path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_error());
  return RolloutSink(fd, std::move(path));
}

RolloutSink::RolloutSink(RolloutSink&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), line_(std::move(other.line_)) {}

RolloutSink::~RolloutSink() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> RolloutSink::append(const types::Rollout& rollout) {
  line_.clear();
  types::write_json(line_, rollout);
  line_ += '\n';
  const off_t start = ::lseek(fd_, 0, SEEK_END);
  std::error_code error = write_all(fd_, line_);
  if (!error) error = platform::full_sync(fd_);
  if (!error) return {};
  if (start >= 0 && ::ftruncate(fd_, start) != 0) {
    // The write error is the one to report; the cut is best effort.
  }
  return std::unexpected(error);
}

std::string RolloutSink::display_path() const { return utf8_lossy(path_.native()); }

std::string describe_io_error(std::error_code error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace sorrelvex::capture
