// Bounds-checked little-endian reading of a record's fields. A read that would pass
// the end of the bytes yields zero or an empty view and marks the reader failed, so a
// parser reads every field it knows and checks `ok()` once at the end.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace sorrelvex::mcap {

class FieldReader {
 public:
  explicit FieldReader(std::span<const unsigned char> bytes) noexcept : bytes_(bytes) {}

  [[nodiscard]] std::uint8_t u8() noexcept { return fixed<std::uint8_t>(); }
  [[nodiscard]] std::uint16_t u16() noexcept { return fixed<std::uint16_t>(); }
  [[nodiscard]] std::uint32_t u32() noexcept { return fixed<std::uint32_t>(); }
  [[nodiscard]] std::uint64_t u64() noexcept { return fixed<std::uint64_t>(); }

  // A u32 length, then that many bytes.
  [[nodiscard]] std::span<const unsigned char> bytes32() noexcept { return take(u32()); }
  // A u64 length, then that many bytes.
  [[nodiscard]] std::span<const unsigned char> bytes64() noexcept { return take(u64()); }
  // A u32 length, then that many bytes of text (not checked for UTF-8 here).
  [[nodiscard]] std::string_view string() noexcept {
    const auto text = bytes32();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
  }

  [[nodiscard]] bool ok() const noexcept { return ok_; }
  // Bytes read so far.
  [[nodiscard]] std::size_t position() const noexcept { return position_; }

 private:
  template <typename T>
  T fixed() noexcept {
    T value = 0;
    const auto field = take(sizeof(T));
    if (!field.empty()) std::memcpy(&value, field.data(), sizeof(T));
    if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
    return value;
  }

  std::span<const unsigned char> take(std::uint64_t length) noexcept {
    if (!ok_ || length > bytes_.size() - position_) {
      ok_ = false;
      return {};
    }
    const auto field = bytes_.subspan(position_, static_cast<std::size_t>(length));
    position_ += static_cast<std::size_t>(length);
    return field;
  }

  std::span<const unsigned char> bytes_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

}  // namespace sorrelvex::mcap
