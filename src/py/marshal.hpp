// Reading one field of a record dict into a typed value, parsing a field's text into
// an identifier or an enumeration, and making the Python values the writers return.
//
// Every reader looks `key` up in the dict's own storage (a dict subclass's __getitem__
// or __missing__ is never consulted). A key that is absent or maps to None is missing:
// a required reader raises "missing required field `{key}`", an optional one returns
// its default. A value that does not convert raises the reader's ValueError, the
// conversion's own exception discarded. Exceptions that are no fault of the value
// propagate unchanged: one raised by the lookup itself (a stored key whose __eq__
// raises), and, from a conversion, MemoryError and any BaseException that is not an
// Exception (KeyboardInterrupt, SystemExit). Raising means: the Python exception is
// set and PythonError is thrown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "py/interned.hpp"
#include "py/ref.hpp"
#include "types/enums.hpp"
#include "types/ids.hpp"
#include "types/uuid.hpp"

namespace sorrelvex::py {

// Raises ValueError with `message` (UTF-8; a malformed sequence shows as U+FFFD).
[[noreturn]] void raise_value_error(std::string_view message);

// A str field's UTF-8 text, valid while `owner` holds the str.
struct TextField {
  Ref owner;
  std::string_view text;
};

// Text: a str or subclass that encodes as UTF-8. "field `{key}` must be a string".
[[nodiscard]] TextField req_text(PyObject* dict, Interned& key);
[[nodiscard]] std::optional<TextField> opt_text(PyObject* dict, Interned& key);
[[nodiscard]] std::string req_str(PyObject* dict, Interned& key);
[[nodiscard]] std::optional<std::string> opt_str(PyObject* dict, Interned& key);

// Number: whatever float() accepts (float, int, bool, __float__, __index__), narrowed
// to the nearest 32-bit float, ties to even, beyond the range to infinity.
// "field `{key}` must be a number".
[[nodiscard]] float req_f32(PyObject* dict, Interned& key);
[[nodiscard]] std::optional<float> opt_f32(PyObject* dict, Interned& key);

// Signed 64-bit integer: int, bool or __index__, never a float; missing gives 0 or
// absent. "field `{key}` must be an integer".
[[nodiscard]] std::int64_t opt_i64(PyObject* dict, Interned& key);
[[nodiscard]] std::optional<std::int64_t> opt_i64_opt(PyObject* dict, Interned& key);

// Unsigned integers, as above within 0..2^32-1 or 0..2^64-1; opt_u32 gives 0 when
// missing. "field `{key}` must be a non-negative integer".
[[nodiscard]] std::uint32_t opt_u32(PyObject* dict, Interned& key);
[[nodiscard]] std::uint32_t req_u32(PyObject* dict, Interned& key);
[[nodiscard]] std::uint64_t req_u64(PyObject* dict, Interned& key);

// Boolean: True or False, or a numpy boolean scalar (type "bool_" or "bool" of module
// "numpy") through its __bool__; never 0 or 1. "field `{key}` must be a boolean".
[[nodiscard]] bool req_bool(PyObject* dict, Interned& key);
[[nodiscard]] bool opt_bool(PyObject* dict, Interned& key, bool missing);

// The raw value (a new reference), null when missing.
[[nodiscard]] Ref field(PyObject* dict, Interned& key);

// Reads an identifier's text (any form Uuid::parse accepts); failure raises
// "field `{key}` is not a valid UUID: invalid {type} (expected a UUID): {reason}".
template <typename Tag>
[[nodiscard]] types::Id<Tag> parse_id(std::string_view text, std::string_view key) {
  auto parsed = types::Id<Tag>::from_str(text);
  if (!parsed) {
    raise_value_error("field `" + std::string(key) + "` is not a valid UUID: " + parsed.error().message());
  }
  return *parsed;
}

// A bare UUID; failure raises "field `{key}` is not a valid UUID: {reason}".
[[nodiscard]] types::Uuid parse_uuid(std::string_view text, std::string_view key);

// Exact matches of the enumeration texts; failure raises "unknown label_kind `{text}`",
// "unknown join_method `{text}`", "unknown failure_class `{text}`".
[[nodiscard]] types::LabelKind parse_label_kind(std::string_view text);
[[nodiscard]] types::JoinMethod parse_join_method(std::string_view text);
[[nodiscard]] types::FailureClass parse_failure_class(std::string_view text);

// New Python values for the writers; each throws PythonError when CPython fails.
[[nodiscard]] Ref new_str(std::string_view utf8);
[[nodiscard]] Ref new_uuid_str(const types::Uuid& id);  // 36-character lower-case form
[[nodiscard]] Ref new_f32(float value);                 // the exact widened value
[[nodiscard]] Ref new_i64(std::int64_t value);
[[nodiscard]] Ref new_u64(std::uint64_t value);
// Inserts `value` (borrowed; None when null) under `key`.
void set_item(PyObject* dict, Interned& key, PyObject* value);
// Appends `item` to `list`.
void list_append(PyObject* list, const Ref& item);

}  // namespace sorrelvex::py
