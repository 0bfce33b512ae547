/*
 * Implements ASCII case folding for configuration names. fold_name builds the folded copy used as
 * a map key, while FoldedHash and FoldedEqual fold byte by byte as they go, so a query "ARM" finds
 * the key "arm" without allocating.
 */
#include "config/name.hpp"

#include <algorithm>
#include <array>

#include "util/seeded_hash.hpp"

namespace sorrelvex::config {
namespace {

constexpr char fold(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

std::string fold_name(std::string_view name) {
  std::string folded(name);
  std::ranges::transform(folded, folded.begin(), fold);
  return folded;
}

FoldedHash::FoldedHash() : key_(util::process_hash_key()) {}

std::size_t FoldedHash::operator()(std::string_view name) const noexcept {
  util::SipHash13 hash(key_[0], key_[1]);
  for (const char c : name) {
    const auto folded = static_cast<unsigned char>(fold(c));
    // Hashing folded bytes keeps the hash in step with FoldedEqual: names that are equal once
    // folded hash alike.
    hash.update({&folded, 1});
  }
  return static_cast<std::size_t>(hash.digest());
}

bool FoldedEqual::operator()(std::string_view left, std::string_view right) const noexcept {
  return std::ranges::equal(left, right, {}, fold, fold);
}

}  // namespace sorrelvex::config
