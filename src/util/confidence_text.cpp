#include "util/confidence_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "util/shortest_decimal.hpp"

namespace sorrelvex::util {
namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The power of ten of the leading non-zero digit of a decimal text that parsed but
// lies outside the 32-bit range (so it has a non-zero digit): "123" gives 2, "0.005"
// gives -3. The exponent saturates far beyond any float's range, where only the
// sign of the result matters.
std::int64_t leading_power(std::string_view number) noexcept {
  constexpr std::int64_t kLimit = std::int64_t{1} << 40;
  std::int64_t power = -1;
  bool seen_nonzero = false;
  bool after_point = false;
  std::size_t at = 0;
  for (; at < number.size() && (is_digit(number[at]) || number[at] == '.'); ++at) {
    const char c = number[at];
    if (c == '.') {
      after_point = true;
    } else if (!seen_nonzero) {
      if (c != '0') {
        seen_nonzero = true;
        if (!after_point) power = 0;
      } else if (after_point) {
        --power;
      }
    } else if (!after_point) {
      ++power;
    }
  }
  if (at < number.size()) {  // e or E, optional sign, digits
    ++at;
    const bool negative = number[at] == '-';
    if (number[at] == '-' || number[at] == '+') ++at;
    std::int64_t exponent = 0;
    for (; at < number.size(); ++at) exponent = std::min(kLimit, exponent * 10 + (number[at] - '0'));
    power += negative ? -exponent : exponent;
  }
  return power;
}

}  // namespace

std::string confidence_text(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  append_positional(out, shortest_decimal(value));
  return out;
}

std::optional<float> read_confidence_text(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  if (!is_digit(body.front()) && body.front() != '.') {
    // Only the three words, whole; "nan(...)" and a second sign are refused.
    const char first = static_cast<char>(body.front() | 0x20);
    if (first != 'i' && !(first == 'n' && body.size() == 3)) return std::nullopt;
  }
  float value = 0;
  const auto [end, error] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (end != body.data() + body.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    value = leading_power(body) >= 0 ? std::numeric_limits<float>::infinity() : 0.0F;
  } else if (error != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace sorrelvex::util
