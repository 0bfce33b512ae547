/*
 * Builds the pieces of the diagnostic structure text by appending to the caller's string. Floats
 * go through their shortest decimal digits, texts are walked one UTF-8 sequence at a time with
 * escapes, and snake case names become capitalised words.
 */
#include "util/debug_text.hpp"

#include <cmath>
#include <cstdio>

#include "util/shortest_decimal.hpp"
#include "util/utf8.hpp"

namespace sorrelvex::util {

void append_debug_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  // Per the header, decimal exponents -4 through 15 print positionally, so 0.0001 stays positional
  // while 0.00001 becomes 1e-5.
  append_decimal(out, shortest_decimal(value), {-4, 15, false});
}

void append_debug_string(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const Utf8Sequence sequence = utf8_sequence(text);
    const std::string_view unit = text.substr(0, sequence.length);
    text.remove_prefix(sequence.length);
    // An ill-formed sequence becomes one U+FFFD and is skipped by the length utf8_sequence
    // reports, so the scan resumes after it.
    if (!sequence.valid) {
      out += "\xef\xbf\xbd";
      continue;
    }
    // A C1 control is the two bytes C2 80 to C2 9F.
    const auto lead = static_cast<unsigned char>(unit[0]);
    // A single byte gives itself and a C2 pair gives its second byte (C2 85 gives 0x85). Any other
    // multi-byte character gives 0x100, which matches no case and no control range.
    const unsigned code = unit.size() == 1 ? lead
                          : lead == 0xc2 ? static_cast<unsigned char>(unit[1])
                                         : 0x100;
    switch (code) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) {
      char escaped[12];
      std::snprintf(escaped, sizeof escaped, "\\u{%x}", code);
      out += escaped;
    } else {
      out += unit;
    }
  }
  out += '"';
}

void append_debug_name(std::string& out, std::string_view snake_text) {
  bool word_start = true;
  for (const char c : snake_text) {
    if (c == '_') {
      word_start = true;
      continue;
    }
    // Only a lower-case ASCII letter at a word start is capitalised; every underscore is dropped
    // and starts a new word, so "_a__b" gives AB.
    out += word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    word_start = false;
  }
}

}  // namespace sorrelvex::util
