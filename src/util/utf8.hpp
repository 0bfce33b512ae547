// Well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sorrelvex::util {

// The UTF-8 sequence at the start of non-empty `text`: its length in bytes and
// whether it is well formed. An ill-formed sequence spans its longest valid prefix
// (at least one byte), the unit that one U+FFFD replaces.
struct Utf8Sequence {
  std::size_t length;
  bool valid;
};
[[nodiscard]] Utf8Sequence utf8_sequence(std::string_view text) noexcept;

[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

// `text` with every ill-formed sequence replaced by U+FFFD, so that it is always text.
[[nodiscard]] std::string utf8_lossy(std::string_view text);

}  // namespace sorrelvex::util
