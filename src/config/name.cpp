#include "config/name.hpp"

#include <algorithm>

#include "util/fnv.hpp"

namespace sorrelvex::config {
namespace {

constexpr char fold(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

std::string fold_name(std::string_view name) {
  std::string folded(name);
  std::ranges::transform(folded, folded.begin(), fold);
  return folded;
}

std::size_t FoldedHash::operator()(std::string_view name) const noexcept {
  util::Fnv1a64 hash;
  for (const char c : name) {
    const char folded = fold(c);
    hash.update({&folded, 1});
  }
  return static_cast<std::size_t>(hash.digest());
}

bool FoldedEqual::operator()(std::string_view left, std::string_view right) const noexcept {
  return std::ranges::equal(left, right, {}, fold, fold);
}

}  // namespace sorrelvex::config
