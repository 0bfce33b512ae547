// Configuration names (embodiments, metrics, labels) compare after ASCII-only
// lower-casing: bytes A to Z become a to z, every other byte (non-ASCII included)
// stays, so folding never changes a name's length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sorrelvex::config {

[[nodiscard]] std::string fold_name(std::string_view name);

// Hash and equality of names as folded, so that a map keyed by folded names is
// searched with an unfolded query without building its folded copy. The hash is
// SipHash-1-3 under a key drawn once per process, so that chosen names cannot crowd
// one bucket.
class FoldedHash {
 public:
  using is_transparent = void;
  // Takes the process's key (drawn on first use; a failure to draw it is a Fault).
  FoldedHash();
  [[nodiscard]] std::size_t operator()(std::string_view name) const noexcept;

 private:
  std::array<std::uint64_t, 2> key_;
};
struct FoldedEqual {
  using is_transparent = void;
  [[nodiscard]] bool operator()(std::string_view left, std::string_view right) const noexcept;
};

template <typename T>
using FoldedMap = std::unordered_map<std::string, T, FoldedHash, FoldedEqual>;

}  // namespace sorrelvex::config
