// A light pass over TOML text that follows its syntax just far enough to know how deep
// every key and value sits and where each key is written. It builds nothing and never
// recurses, so it runs before the parser (whose descent is recursive) on text of any
// depth or length. It is lenient: text that is not TOML gets a rough walk that the
// parser then rejects; text that is TOML is walked as the parser reads it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sorrelvex::util::toml {

// The most levels of nesting a document may have. Each step from a table to what it
// holds is a level: every segment of a dotted key or table header, every array, and
// the element table of an array-of-tables header. The keys of an inline table sit one
// level below the key that holds it, so a dotted key inside it adds to its depth.
inline constexpr std::size_t kMaxNesting = 128;

// Bytes [begin, end) of the text.
struct ByteSpan {
  std::size_t begin;
  std::size_t end;
};

// The token that opens the first level past kMaxNesting (a key segment, the "[" of an
// array, or the "[[" of an array-of-tables header), if any.
[[nodiscard]] std::optional<ByteSpan> too_deep(std::string_view text);

// A key as the text writes it: its segments, from the first one's first byte to the
// last one's last, and for a table header where its "[" stands and whether it opens
// an array of tables.
struct WrittenKey {
  ByteSpan segments;
  std::optional<std::size_t> header;
  bool array_header = false;

  // Where the key's statement begins: the header's "[", or the first segment.
  [[nodiscard]] std::size_t begin() const noexcept { return header.value_or(segments.begin); }
};

// The keys written last before byte `offset`: the last key (of a key-value pair, an
// inline table entry or a table header) whose statement begins at or before it, and
// the last table header that begins before it.
struct KeysBefore {
  std::optional<WrittenKey> last;
  std::optional<WrittenKey> header;
};
[[nodiscard]] KeysBefore keys_before(std::string_view text, std::size_t offset);

// The key's segments as written (quoted ones with their quotes and escapes), joined by
// "." without the white space around the dots.
[[nodiscard]] std::string spelled(std::string_view text, const WrittenKey& key);

}  // namespace sorrelvex::util::toml
