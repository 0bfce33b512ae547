// What the reader refuses in a file, and where. `offset` is the byte offset in the file
// of the record at fault (0 for the leading magic); for a record inside a chunk it is
// the record's offset in the chunk's decompressed records, and `chunk_offset` is the
// chunk record's offset in the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sorrelvex::mcap {

struct Error {
  std::string reason;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> chunk_offset;

  // "{reason} at byte {offset}", then " of the chunk at byte {chunk_offset}" inside a chunk.
  [[nodiscard]] std::string message() const {
    std::string text = reason + " at byte " + std::to_string(offset);
    if (chunk_offset) text += " of the chunk at byte " + std::to_string(*chunk_offset);
    return text;
  }
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace sorrelvex::mcap
