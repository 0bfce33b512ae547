/*
 * Classifies the UTF-8 sequence at the front of a text, and builds validity checking and lossy
 * repair on that one step, each loop consuming exactly the length it reports.
 */
#include "util/utf8.hpp"

namespace sorrelvex::util {

Utf8Sequence utf8_sequence(std::string_view text) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, true};
  std::size_t length;
  unsigned char low = 0x80;   // the allowed range of the second byte rules out
  unsigned char high = 0xbf;  // overlong forms, surrogates and code points past U+10FFFF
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
    // Returns the bytes accepted so far, so E0 followed by 80 yields length 1, and E2 82 at the
    // end of the text yields length 2.
    if (i == text.size() || byte(i) < low || byte(i) > high) return {i, false};
    low = 0x80;
    high = 0xbf;
  }
  return {length, true};
}

bool is_valid_utf8(std::string_view text) noexcept {
  while (!text.empty()) {
    const Utf8Sequence sequence = utf8_sequence(text);
    if (!sequence.valid) return false;
    text.remove_prefix(sequence.length);
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Sequence sequence = utf8_sequence(text);
    // One replacement per ill-formed unit, so a cut-off three-byte sequence becomes one U+FFFD,
    // not two.
    out += sequence.valid ? text.substr(0, sequence.length) : "\xef\xbf\xbd";
    text.remove_prefix(sequence.length);
  }
  return out;
}

}  // namespace sorrelvex::util
