/*
 * Converts between byte offsets in TOML text and 1-based lines with columns counted in characters,
 * and renders a failure as a header, the quoted line and a caret marker under the span. Characters
 * are counted by skipping UTF-8 continuation bytes. The quoted line passes through utf8_lossy, so
 * it is always valid UTF-8.
 */
#include "util/toml_snippet.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "util/utf8.hpp"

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

// Characters of UTF-8 text: bytes that do not continue a multi-byte sequence.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](const char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The line and column of byte `offset`, which starts a character or ends the text.
std::pair<std::uint32_t, std::uint32_t> position(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const std::size_t newline = before.rfind('\n');
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  const auto line = static_cast<std::uint32_t>(std::ranges::count(before, '\n') + 1);
  const auto column = static_cast<std::uint32_t>(characters(before.substr(line_start)) + 1);
  return {line, column};
}

}  // namespace

TextSpan text_span(std::string_view text, std::size_t begin, std::size_t end) {
  const auto [line, column] = position(text, begin);
  const auto [end_line, end_column] = position(text, end);
  return {line, column, end_line, end_column};
}

std::size_t byte_offset(std::string_view text, std::uint32_t line, std::uint32_t column) {
  std::size_t at = 0;
  for (std::uint32_t i = 1; i < line && at < text.size(); ++i) {
    const std::size_t newline = text.find('\n', at);
    if (newline == std::string_view::npos) return text.size();
    at = newline + 1;
  }
  // Each step crosses one lead byte and its continuation bytes, so a column past the line's end
  // stops on its newline or the text's end.
  for (std::uint32_t i = 1; i < column && at < text.size() && text[at] != '\n'; ++i) {
    do {
      ++at;
    } while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
  }
  return at;
}

std::string placed_message(std::string_view text, const TextSpan& span, std::string_view description) {
  const std::string content = utf8_lossy(line_of(text, span.line));
  const std::string number = std::to_string(span.line);
  const std::string gutter(number.size() + 1, ' ');

  const std::size_t column = std::max<std::uint32_t>(span.column, 1);
  const std::size_t length = characters(content);
  // rest counts characters from the column to the line's end; e.g. "key = 12" with column 7 gives
  // rest 2, and an end column of 9 gives wanted 2, so two carets.
  const std::size_t rest = length >= column ? length - column + 1 : 0;
  const std::size_t wanted =
      span.end_line == span.line && span.end_column > span.column ? span.end_column - span.column : rest;
  const std::size_t marks = std::max<std::size_t>(std::min(wanted, rest), 1);

  std::string out = "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n";
  out += gutter + "|\n";
  out += number + " | ";
  out += content;
  // The gutter plus "|" is one character shorter than the "N | " prefix, so column spaces put the
  // first caret under the column's character.
  out += "\n" + gutter + "|" + std::string(column, ' ') + std::string(marks, '^') + "\n";
  out += description;
  return out;
}

}  // namespace sorrelvex::util::toml
