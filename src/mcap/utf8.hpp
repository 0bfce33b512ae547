// UTF-8 validation of record strings (shortest forms only, no surrogates, at most
// U+10FFFF), so that every topic the reader hands out is valid text.
#pragma once

#include <string_view>

namespace sorrelvex::mcap {

[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

}  // namespace sorrelvex::mcap
