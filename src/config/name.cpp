#include "config/name.hpp"

#include <algorithm>
#include <array>

#include "util/random.hpp"
#include "util/siphash.hpp"

namespace sorrelvex::config {
namespace {

constexpr char fold(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

std::string fold_name(std::string_view name) {
  std::string folded(name);
  std::ranges::transform(folded, folded.begin(), fold);
  return folded;
}

FoldedHash::FoldedHash() {
  static const std::array<std::uint64_t, 2> key{util::random_u64(), util::random_u64()};
  k0_ = key[0];
  k1_ = key[1];
}

std::size_t FoldedHash::operator()(std::string_view name) const noexcept {
  util::SipHash13 hash(k0_, k1_);
  for (const char c : name) {
    const auto folded = static_cast<unsigned char>(fold(c));
    hash.update({&folded, 1});
  }
  return static_cast<std::size_t>(hash.digest());
}

bool FoldedEqual::operator()(std::string_view left, std::string_view right) const noexcept {
  return std::ranges::equal(left, right, {}, fold, fold);
}

}  // namespace sorrelvex::config
