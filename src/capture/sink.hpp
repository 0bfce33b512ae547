// An append-only JSON Lines file of rollouts: one compact rollout object per line,
// each made durable on the storage device before `append` returns.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "types/rollout.hpp"

namespace sorrelvex::capture {

class RolloutSink {
 public:
  // Opens `path` for appending, creating it (mode 0644) when missing; what the file
  // already holds is kept.
  [[nodiscard]] static std::expected<RolloutSink, std::error_code> open(std::filesystem::path path);

  RolloutSink(RolloutSink&& other) noexcept;
  RolloutSink& operator=(RolloutSink&&) = delete;
  RolloutSink(const RolloutSink&) = delete;
  RolloutSink& operator=(const RolloutSink&) = delete;
  ~RolloutSink();

  // Writes the rollout's JSON and a line feed, then fully synchronises the file.
  // On failure the file is cut back to where this record began (best effort), so a
  // torn line never glues onto the next record, and the OS error is returned.
  [[nodiscard]] std::expected<void, std::error_code> append(const types::Rollout& rollout);

  // The file's path as display text (bytes that are not UTF-8 shown as U+FFFD).
  [[nodiscard]] std::string display_path() const;

 private:
  RolloutSink(int fd, std::filesystem::path path) noexcept : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::filesystem::path path_;
  std::string line_;  // reused serialisation buffer
};

// An OS error as "{description} (os error {number})".
[[nodiscard]] std::string describe_io_error(std::error_code error);

}  // namespace sorrelvex::capture
