// Hashing for maps whose keys come from callers (ids, names, texts read from input):
// SipHash-1-3 under a key drawn once per process, so that chosen keys cannot crowd
// one bucket. Nothing may depend on the order such a map iterates in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/siphash.hpp"

namespace sorrelvex::util {

// The process's hash key, drawn on first use (a failure to draw it is a Fault).
[[nodiscard]] const std::array<std::uint64_t, 2>& process_hash_key();

// Hash of texts (and of std::string keys looked up by std::string_view).
class SeededTextHash {
 public:
  using is_transparent = void;
  SeededTextHash() : key_(process_hash_key()) {}
  [[nodiscard]] std::size_t operator()(std::string_view text) const noexcept {
    return static_cast<std::size_t>(
        siphash13({reinterpret_cast<const unsigned char*>(text.data()), text.size()}, key_[0], key_[1]));
  }

 private:
  std::array<std::uint64_t, 2> key_;
};

}  // namespace sorrelvex::util
