#include "util/toml_snippet.hpp"

#include <algorithm>
#include <cstddef>

namespace sorrelvex::util::toml {
namespace {

// The 1-based `line` of `text` without its line ending; empty past the last line.
std::string_view line_of(std::string_view text, std::uint32_t line) {
  std::size_t start = 0;
  for (std::uint32_t i = 1; i < line; ++i) {
    const std::size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) return {};
    start = newline + 1;
  }
  std::string_view content = text.substr(start, text.find('\n', start) - start);
  if (content.ends_with('\r')) content.remove_suffix(1);
  return content;
}

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t sequence_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// `line` with every byte that is not part of well-formed UTF-8 replaced by U+FFFD, so
// that a message is always text.
std::string displayable(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  while (!line.empty()) {
    const std::size_t length = sequence_length(line);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      line.remove_prefix(1);
    } else {
      out += line.substr(0, length);
      line.remove_prefix(length);
    }
  }
  return out;
}

// Characters of UTF-8 text: bytes that do not continue a multi-byte sequence.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](const char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string placed_message(std::string_view text, const TextSpan& span, std::string_view description) {
  const std::string content = displayable(line_of(text, span.line));
  const std::string number = std::to_string(span.line);
  const std::string gutter(number.size() + 1, ' ');

  const std::size_t column = std::max<std::uint32_t>(span.column, 1);
  const std::size_t length = characters(content);
  const std::size_t rest = length >= column ? length - column + 1 : 0;
  const std::size_t wanted =
      span.end_line == span.line && span.end_column > span.column ? span.end_column - span.column : rest;
  const std::size_t marks = std::max<std::size_t>(std::min(wanted, rest), 1);

  std::string out = "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n";
  out += gutter + "|\n";
  out += number + " | ";
  out += content;
  out += "\n" + gutter + "|" + std::string(column, ' ') + std::string(marks, '^') + "\n";
  out += description;
  return out;
}

}  // namespace sorrelvex::util::toml
