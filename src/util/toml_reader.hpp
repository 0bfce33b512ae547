// Typed reading of a TOML document into C++ records, stopping at the first failure
// with its key path and a message that places it in the text.
//
// Records describe themselves as data: a `Record<R>` holds the record's name (shown as
// "struct {name}" in messages), what it does with keys that are not its own, and its
// fields in declaration order, each a key, whether it is required, and the reader of
// its value. Value readers compose: `text`, `u64`, `f64`, `boolean`, `enumeration`,
// `record`, `map_of` and `sequence_of`. Reading follows the document: the keys of a
// table in the order the text gives them, required keys checked after a table's last
// key, and a record given as an array of its values in declaration order (the
// positional form) wherever a record table is expected.
//
// A failure's message is either the bare description (failures of the root table,
// which has no place in the text) or
//
//     TOML parse error at line {line}, column {column}
//       |
//     {line} | {the offending line}
//       |      ^^^^ (under the failing span)
//     {description}
//
// with the descriptions of typed TOML readers ("missing field `x`", "unknown field `x`,
// expected one of `a`, `b`, `c`", "invalid type: string \"2\", expected f64", ...).
// Syntax errors and repeated keys carry the parser's own description at path ".".
//
// A document may nest at most 128 levels (see toml_scan.hpp); a deeper one fails at
// path "." with "nesting is too deep: ...", placed at the first key, array or header
// past the limit, before the parser runs. The reading itself descends only as deep as
// the records describe, so any document reads within a small, fixed stack.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorrelvex::util::toml {

// The first failure of a reading. `path` is rendered from the keys and array positions
// entered on the way down: "." for the root, keys as written joined with ".", array
// positions appended as "[i]" (embodiments.arm.attribution.collision.window_ms,
// calibration[2]).
struct ReadError {
  std::string path;
  std::string message;
};

// What a record does with a key that is not one of its own: fail with "unknown field"
// (and, in the positional form, fail on elements past its last key), or skip it
// without reading its value (and ignore such elements).
enum class ForeignKeys : std::uint8_t { Reject, Ignore };

struct FieldKey {
  std::string_view name;
  bool required;
};

struct Reading;

// One TOML value of the document being read, with its place in the key path. Made only
// by the reading; each read returns false after recording the document's failure.
class Value {
 public:
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  // A TOML string.
  [[nodiscard]] bool read_text(std::string& out) const;
  // A TOML integer from 0 upward.
  [[nodiscard]] bool read_u64(std::uint64_t& out) const;
  // A TOML float, or an integer converted to the float of the same value.
  [[nodiscard]] bool read_f64(double& out) const;
  // A TOML boolean.
  [[nodiscard]] bool read_bool(bool& out) const;
  // The position in `texts` of the string that names the value, exactly, case
  // included; or of the key of the table form (one key holding an empty table or an
  // empty array).
  [[nodiscard]] bool read_variant(std::span<const std::string_view> texts, std::size_t& out) const;
  // A record table, key by key in document order, or its positional form: calls
  // `field(i, value)` for the i-th of `keys` when present; then fails on the first
  // absent required key.
  [[nodiscard]] bool read_record(std::string_view name, ForeignKeys foreign_keys,
                                 std::span<const FieldKey> keys,
                                 const std::function<bool(std::size_t, const Value&)>& field) const;
  // A table of free names, entry by entry in document order.
  [[nodiscard]] bool read_map(const std::function<bool(std::string_view, const Value&)>& entry) const;
  // An array, element by element.
  [[nodiscard]] bool read_sequence(const std::function<bool(const Value&)>& element) const;

 private:
  friend struct Reading;

  Value(const void* node, const Value* parent, std::string_view key, std::size_t index,
        Reading& reading) noexcept
      : node_(node), parent_(parent), key_(key), index_(index), reading_(reading) {}

  static constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

  const void* node_;       // the parser's node
  const Value* parent_;    // null for the root table
  std::string_view key_;   // the key that leads here, when index_ is kNoIndex
  std::size_t index_;      // the array position that leads here
  Reading& reading_;
};

template <typename T>
using Reader = std::function<bool(const Value&, T&)>;

inline Reader<std::string> text() {
  return [](const Value& value, std::string& out) { return value.read_text(out); };
}
inline Reader<std::uint64_t> u64() {
  return [](const Value& value, std::uint64_t& out) { return value.read_u64(out); };
}
inline Reader<double> f64() {
  return [](const Value& value, double& out) { return value.read_f64(out); };
}
inline Reader<bool> boolean() {
  return [](const Value& value, bool& out) { return value.read_bool(out); };
}

// An enumeration whose value is the position of its text in `texts`.
template <typename E, std::size_t N>
Reader<E> enumeration(const std::array<std::string_view, N>& texts) {
  return [texts = std::span<const std::string_view>(texts)](const Value& value, E& out) {
    std::size_t index = 0;
    if (!value.read_variant(texts, index)) return false;
    out = static_cast<E>(index);
    return true;
  };
}

template <typename R>
struct Field {
  FieldKey key;
  std::function<bool(const Value&, R&)> read;
};

template <typename R, typename T>
Field<R> required(std::string_view name, T R::*member, Reader<T> reader) {
  return {{name, true},
          [member, reader = std::move(reader)](const Value& value, R& out) { return reader(value, out.*member); }};
}

// An optional key whose absence leaves the member at its default.
template <typename R, typename T>
Field<R> optional(std::string_view name, T R::*member, Reader<T> reader) {
  return {{name, false},
          [member, reader = std::move(reader)](const Value& value, R& out) { return reader(value, out.*member); }};
}

// An optional key held as std::optional: engaged when the key is present.
template <typename R, typename T>
Field<R> optional(std::string_view name, std::optional<T> R::*member, Reader<T> reader) {
  return {{name, false}, [member, reader = std::move(reader)](const Value& value, R& out) {
            return reader(value, (out.*member).emplace());
          }};
}

// The description of a record: its name, its handling of foreign keys and its fields
// in declaration order. Schemas live as long as the readers made from them (in
// practice, function-local statics).
template <typename R>
class Record {
 public:
  Record(std::string_view name, ForeignKeys foreign_keys, std::vector<Field<R>> fields)
      : name_(name), foreign_keys_(foreign_keys) {
    for (Field<R>& field : fields) {
      keys_.push_back(field.key);
      readers_.push_back(std::move(field.read));
    }
  }

  [[nodiscard]] bool read(const Value& value, R& out) const {
    return value.read_record(name_, foreign_keys_, keys_, [&](std::size_t i, const Value& field) {
      return readers_[i](field, out);
    });
  }

 private:
  std::string_view name_;
  ForeignKeys foreign_keys_;
  std::vector<FieldKey> keys_;
  std::vector<std::function<bool(const Value&, R&)>> readers_;
};

template <typename R>
Reader<R> record(const Record<R>& schema) {
  return [&schema](const Value& value, R& out) { return schema.read(value, out); };
}

// The entries of a table of free names, in document order.
template <typename T>
using Named = std::vector<std::pair<std::string, T>>;

template <typename T>
Reader<Named<T>> map_of(Reader<T> entry) {
  return [entry = std::move(entry)](const Value& value, Named<T>& out) {
    return value.read_map([&](std::string_view key, const Value& item) {
      out.emplace_back(std::string(key), T{});
      return entry(item, out.back().second);
    });
  };
}

template <typename T>
Reader<std::vector<T>> sequence_of(Reader<T> element) {
  return [element = std::move(element)](const Value& value, std::vector<T>& out) {
    return value.read_sequence([&](const Value& item) { return element(item, out.emplace_back()); });
  };
}

// Parses `text` (UTF-8) and hands its root table to `root`.
[[nodiscard]] std::expected<void, ReadError> read_document(
    std::string_view text, const std::function<bool(const Value&)>& root);

// Parses `text` and reads its root table as `schema`; every key absent from the text
// keeps the default of R's member.
template <typename R>
[[nodiscard]] std::expected<R, ReadError> read_document(std::string_view text, const Record<R>& schema) {
  R out{};
  auto done = read_document(text, [&](const Value& root) { return schema.read(root, out); });
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

}  // namespace sorrelvex::util::toml
