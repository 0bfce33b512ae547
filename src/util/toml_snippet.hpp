// The placed form of a TOML reading failure: a position header, the offending line of
// the text with the failing span marked, then the description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sorrelvex::util::toml {

// A span of a text: 1-based line and column (counted in characters) of its first
// character, and of the position just past its last.
struct TextSpan {
  std::uint32_t line;
  std::uint32_t column;
  std::uint32_t end_line;
  std::uint32_t end_column;
};

// Bytes [begin, end) of `text` as lines and columns.
[[nodiscard]] TextSpan text_span(std::string_view text, std::size_t begin, std::size_t end);

// The byte offset of a 1-based line and column (in characters) of `text`; the end of
// the line (or of the text) when the column lies past it.
[[nodiscard]] std::size_t byte_offset(std::string_view text, std::uint32_t line, std::uint32_t column);

// "TOML parse error at line {line}, column {column}", a gutter line, the span's first
// line of `text` behind its number, a line with "^" under the span (at least one,
// clipped at the end of the line), then `description`; lines joined by "\n".
[[nodiscard]] std::string placed_message(std::string_view text, const TextSpan& span,
                                         std::string_view description);

}  // namespace sorrelvex::util::toml
