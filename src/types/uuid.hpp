// A 16-byte UUID value in RFC 9562 byte order, with version-7 minting, the four
// accepted text forms and the 36-character lower-case hyphenated display.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace sorrelvex::types {

struct Uuid {
  std::array<unsigned char, 16> bytes{};

  // Mints a version-7 UUID. Ids minted in one process are strictly increasing in
  // minting order, across threads, within one millisecond and across clock steps.
  [[nodiscard]] static Uuid new_v7();

  // Reads the simple (32), hyphenated (36), braced (38) or "urn:uuid:" (45) form;
  // hex digits in either case. On failure returns the reason text, e.g.
  // "invalid length: found 10".
  [[nodiscard]] static std::expected<Uuid, std::string> parse(std::string_view text);

  // Writes the 36 characters of the hyphenated lower-case form into `out`.
  void format_to(char* out) const noexcept;
  [[nodiscard]] std::string to_string() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

inline constexpr std::size_t kUuidTextLength = 36;

}  // namespace sorrelvex::types

// SipHash-1-3 of the bytes under the process's hash key, since ids come from callers
// and chosen ones must not crowd one bucket. Constructing it draws that key on first use.
template <>
struct std::hash<sorrelvex::types::Uuid> {
  hash();
  std::size_t operator()(const sorrelvex::types::Uuid& id) const noexcept;

 private:
  std::array<std::uint64_t, 2> key_;
};
