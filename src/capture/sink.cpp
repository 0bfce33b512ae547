/*
 * Implements RolloutSink over a raw POSIX descriptor. open creates the file or reuses an existing
 * one. append serialises a rollout into the reused line_ buffer, writes it whole and forces it to
 * storage; on failure it cuts the file back to the offset it had before the write. A moved-from
 * sink holds descriptor -1, which the destructor skips.
 */
#include "capture/sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file.hpp"
#include "types/json.hpp"
#include "util/utf8.hpp"

namespace sorrelvex::capture {
namespace {

// Must run right after the failing call, before anything else can overwrite errno.
std::error_code last_error() noexcept { return {errno, std::system_category()}; }

// Writes all of `bytes`, resuming after short writes and interruptions.
std::error_code write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A short write sends fewer bytes than asked, so a 100-byte line sent as 60 then 40 takes two
    // passes, each dropping what already went out.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

std::expected<RolloutSink, std::error_code> RolloutSink::open(std::filesystem::path path) {
  // O_APPEND puts every write at the current end of file, so the lseek in append only records
  // where the record starts.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_error());
  return RolloutSink(fd, std::move(path));
}

// Setting the source's descriptor to -1 keeps its destructor from closing the descriptor this sink
// now owns.
RolloutSink::RolloutSink(RolloutSink&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), line_(std::move(other.line_)) {}

RolloutSink::~RolloutSink() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::error_code> RolloutSink::append(const types::Rollout& rollout) {
  line_.clear();
  types::write_json(line_, rollout);
  line_ += '\n';
  // If lseek fails it yields -1, and the cut below is then skipped.
  const off_t start = ::lseek(fd_, 0, SEEK_END);
  std::error_code error = write_all(fd_, line_);
  // The file is synchronised only after the whole line went out.
  if (!error) error = platform::full_sync(fd_);
  if (!error) return {};
  // Cutting back to start removes a partial line, so the next append begins on a fresh line.
  if (start >= 0 && ::ftruncate(fd_, start) != 0) {
    // The write error is the one to report; the cut is best effort.
  }
  return std::unexpected(error);
}

std::string RolloutSink::display_path() const { return util::utf8_lossy(path_.native()); }

std::string describe_io_error(std::error_code error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace sorrelvex::capture
