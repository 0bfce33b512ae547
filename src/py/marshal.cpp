/*
 * Reads the typed fields of record dicts and builds the Python values that the writers return.
 * Each reader goes the same way: lookup or required finds the value, an as_* conversion turns it
 * into a C++ value or nothing, and raise_field reports a value of the wrong kind. The conversions
 * clear the ordinary errors that CPython raises while converting (through discard_value_error), so
 * that the reader's own ValueError message is the one seen. Every failure leaves a Python
 * exception set and throws PythonError, which the entry's guard passes on to CPython.
 */
#include "py/marshal.hpp"

#include <limits>

#include "util/narrow.hpp"

namespace sorrelvex::py {
namespace {

// The value stored under `key` (a new reference), or null when absent or None.
Ref lookup(PyObject* dict, Interned& key) {
  // A borrowed value, or null; null with an error set means the lookup itself raised (a key
  // comparison, for example), and that error is passed on unchanged.
  PyObject* value = PyDict_GetItemWithError(dict, key.object());
  if (value == nullptr && PyErr_Occurred() != nullptr) throw PythonError{};
  // A key stored with None is treated exactly like an absent key.
  if (value == Py_None) return Ref();
  // Held while converting: a conversion may run Python code that changes the dict.
  return Ref::borrowed(value);
}

[[noreturn]] void raise_missing(Interned& key) {
  raise_value_error("missing required field `" + std::string(key.text()) + "`");
}

[[noreturn]] void raise_field(Interned& key, const char* must_be) {
  raise_value_error("field `" + std::string(key.text()) + "` must be " + must_be);
}

Ref required(PyObject* dict, Interned& key) {
  Ref value = lookup(dict, key);
  if (!value) raise_missing(key);
  return value;
}

// A conversion failed with a Python error set. An ordinary error of the value (an
// Exception other than MemoryError) is cleared, for the reader to raise its own
// message; anything else (MemoryError, KeyboardInterrupt, SystemExit, any other
// BaseException) is no fault of the value and propagates as it was raised.
void discard_value_error() {
  // Example: float() of a str raises TypeError, which is cleared here so the reader can raise
  // "must be a number"; MemoryError and KeyboardInterrupt are not cleared and propagate.
  if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError)) {
    throw PythonError{};
  }
  PyErr_Clear();
}

// Conversions: the value, or nothing when the value is not of the kind.

std::optional<std::string_view> as_text(PyObject* value) {
  // A str subclass passes this check; the view points into the str's cached UTF-8 buffer, which is
  // why callers keep the str in TextField.owner.
  if (!PyUnicode_Check(value)) return std::nullopt;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) {
    discard_value_error();  // lone surrogates
    return std::nullopt;
  }
  return std::string_view(data, static_cast<std::size_t>(size));
}

std::optional<float> as_f32(PyObject* value) {
  const double number = PyFloat_AsDouble(value);
  // -1.0 is also a valid result, so only -1.0 together with a set error is a failure; a value of
  // -1.0 with no error is accepted.
  if (number == -1.0 && PyErr_Occurred() != nullptr) {
    discard_value_error();
    return std::nullopt;
  }
  return util::narrow_to_f32(number);
}

std::optional<std::int64_t> as_i64(PyObject* value) {
  // A float such as 3.0 is refused before any integer conversion is tried.
  if (PyFloat_Check(value)) return std::nullopt;
  const long long number = PyLong_AsLongLong(value);
  // A value outside the signed 64-bit range, such as 2**63, raises OverflowError, which is cleared
  // and reported as "must be an integer".
  if (number == -1 && PyErr_Occurred() != nullptr) {
    discard_value_error();
    return std::nullopt;
  }
  return number;
}

std::optional<std::uint64_t> as_u64(PyObject* value) {
  if (PyFloat_Check(value)) return std::nullopt;
  // PyLong_AsUnsignedLongLong takes only int objects, so any other value is first passed through
  // __index__; True becomes 1, and a negative value later fails with OverflowError.
  const Ref index(PyLong_Check(value) ? Py_NewRef(value) : PyNumber_Index(value));
  if (!index) {
    discard_value_error();
    return std::nullopt;
  }
  const unsigned long long number = PyLong_AsUnsignedLongLong(index.get());
  // 2**64-1 itself comes back as the maximum with no error set and is accepted.
  if (number == std::numeric_limits<unsigned long long>::max() && PyErr_Occurred() != nullptr) {
    discard_value_error();
    return std::nullopt;
  }
  return number;
}

std::optional<std::uint32_t> as_u32(PyObject* value) {
  const std::optional<std::uint64_t> number = as_u64(value);
  // Example: 2**32 converts as u64, but it exceeds 4294967295 and is refused.
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

bool has_name(PyObject* text, const char* name) {
  return PyUnicode_Check(text) && PyUnicode_CompareWithASCIIString(text, name) == 0;
}

// A numpy boolean scalar, recognised by its type's name and module without importing
// numpy.
bool is_numpy_bool(PyObject* value) {
  // The type's __name__; if it cannot be read, the error is thrown rather than treated as a
  // mismatch.
  const Ref name = Ref::checked(PyType_GetName(Py_TYPE(value)));
  if (!has_name(name.get(), "bool_") && !has_name(name.get(), "bool")) return false;
  // The module name must be exactly "numpy"; a type named "bool" from any other module is refused,
  // and a failed __module__ lookup counts as no match.
  const Ref module(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__module__"));
  if (!module) {
    discard_value_error();
    return false;
  }
  return has_name(module.get(), "numpy");
}

std::optional<bool> as_bool(PyObject* value) {
  // Identity checks; the ints 0 and 1 fall through and are refused, because their type is named
  // "int".
  if (value == Py_True) return true;
  if (value == Py_False) return false;
  if (!is_numpy_bool(value)) return std::nullopt;
  const int truth = PyObject_IsTrue(value);
  // PyObject_IsTrue returns -1 when __bool__ raises.
  if (truth < 0) {
    discard_value_error();
    return std::nullopt;
  }
  return truth != 0;
}

template <typename E>
E parse_enum(std::string_view text, const char* what) {
  // Only an exact match of an enumeration text is accepted.
  const std::optional<E> value = types::enum_from_text<E>(text);
  if (!value) raise_value_error(std::string("unknown ") + what + " `" + std::string(text) + "`");
  return *value;
}

constexpr const char* kString = "a string";
constexpr const char* kNumber = "a number";
constexpr const char* kInteger = "an integer";
constexpr const char* kNonNegative = "a non-negative integer";
constexpr const char* kBoolean = "a boolean";

}  // namespace

// The "replace" error handler shows malformed bytes as U+FFFD; if building the message itself
// fails, that failure's error stands instead of ValueError.
void raise_value_error(std::string_view message) {
  const Ref text = Ref::checked(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  PyErr_SetObject(PyExc_ValueError, text.get());
  throw PythonError{};
}

TextField req_text(PyObject* dict, Interned& key) {
  Ref value = required(dict, key);
  const std::optional<std::string_view> text = as_text(value.get());
  if (!text) raise_field(key, kString);
  // The value's reference moves into the TextField, which keeps the view valid.
  return TextField{std::move(value), *text};
}

std::optional<TextField> opt_text(PyObject* dict, Interned& key) {
  Ref value = lookup(dict, key);
  if (!value) return std::nullopt;
  const std::optional<std::string_view> text = as_text(value.get());
  if (!text) raise_field(key, kString);
  return TextField{std::move(value), *text};
}

// The text is copied before the TextField, and its reference to the str, goes away.
std::string req_str(PyObject* dict, Interned& key) { return std::string(req_text(dict, key).text); }

std::optional<std::string> opt_str(PyObject* dict, Interned& key) {
  std::optional<TextField> text = opt_text(dict, key);
  if (!text) return std::nullopt;
  return std::string(text->text);
}

float req_f32(PyObject* dict, Interned& key) {
  const std::optional<float> number = as_f32(required(dict, key).get());
  if (!number) raise_field(key, kNumber);
  return *number;
}

std::optional<float> opt_f32(PyObject* dict, Interned& key) {
  const Ref value = lookup(dict, key);
  if (!value) return std::nullopt;
  const std::optional<float> number = as_f32(value.get());
  if (!number) raise_field(key, kNumber);
  return number;
}

// A present 0 and a missing key give the same result here; opt_i64_opt tells them apart.
std::int64_t opt_i64(PyObject* dict, Interned& key) { return opt_i64_opt(dict, key).value_or(0); }

std::optional<std::int64_t> opt_i64_opt(PyObject* dict, Interned& key) {
  const Ref value = lookup(dict, key);
  if (!value) return std::nullopt;
  const std::optional<std::int64_t> number = as_i64(value.get());
  if (!number) raise_field(key, kInteger);
  return number;
}

std::uint32_t opt_u32(PyObject* dict, Interned& key) {
  const Ref value = lookup(dict, key);
  if (!value) return 0;
  const std::optional<std::uint32_t> number = as_u32(value.get());
  if (!number) raise_field(key, kNonNegative);
  return *number;
}

std::uint32_t req_u32(PyObject* dict, Interned& key) {
  const std::optional<std::uint32_t> number = as_u32(required(dict, key).get());
  if (!number) raise_field(key, kNonNegative);
  return *number;
}

std::uint64_t req_u64(PyObject* dict, Interned& key) {
  const std::optional<std::uint64_t> number = as_u64(required(dict, key).get());
  if (!number) raise_field(key, kNonNegative);
  return *number;
}

bool req_bool(PyObject* dict, Interned& key) {
  const std::optional<bool> flag = as_bool(required(dict, key).get());
  if (!flag) raise_field(key, kBoolean);
  return *flag;
}

bool opt_bool(PyObject* dict, Interned& key, bool missing) {
  const Ref value = lookup(dict, key);
  if (!value) return missing;
  const std::optional<bool> flag = as_bool(value.get());
  if (!flag) raise_field(key, kBoolean);
  return *flag;
}

Ref field(PyObject* dict, Interned& key) { return lookup(dict, key); }

types::Uuid parse_uuid(std::string_view text, std::string_view key) {
  auto parsed = types::Uuid::parse(text);
  if (!parsed) raise_value_error("field `" + std::string(key) + "` is not a valid UUID: " + parsed.error());
  return *parsed;
}

types::LabelKind parse_label_kind(std::string_view text) {
  return parse_enum<types::LabelKind>(text, "label_kind");
}

types::JoinMethod parse_join_method(std::string_view text) {
  return parse_enum<types::JoinMethod>(text, "join_method");
}

types::FailureClass parse_failure_class(std::string_view text) {
  return parse_enum<types::FailureClass>(text, "failure_class");
}

// The bytes are decoded strictly as UTF-8; malformed input leaves a decode error set and throws.
Ref new_str(std::string_view utf8) {
  return Ref::checked(PyUnicode_FromStringAndSize(utf8.data(), static_cast<Py_ssize_t>(utf8.size())));
}

Ref new_uuid_str(const types::Uuid& id) {
  // Exactly kUuidTextLength characters with no terminator; the length is passed explicitly, so no
  // NUL is needed.
  char text[types::kUuidTextLength];
  id.format_to(text);
  return Ref::checked(PyUnicode_FromStringAndSize(text, types::kUuidTextLength));
}

// Widening from float to double is exact.
Ref new_f32(float value) { return Ref::checked(PyFloat_FromDouble(static_cast<double>(value))); }

Ref new_i64(std::int64_t value) { return Ref::checked(PyLong_FromLongLong(value)); }

Ref new_u64(std::uint64_t value) { return Ref::checked(PyLong_FromUnsignedLongLong(value)); }

void set_item(PyObject* dict, Interned& key, PyObject* value) {
  // PyDict_SetItem takes its own references to the key and the value, so the caller keeps
  // ownership of `value`.
  if (PyDict_SetItem(dict, key.object(), value == nullptr ? Py_None : value) != 0) throw PythonError{};
}

void list_append(PyObject* list, const Ref& item) {
  // PyList_Append adds its own reference; `item` stays owned by the caller's Ref.
  if (PyList_Append(list, item.get()) != 0) throw PythonError{};
}

}  // namespace sorrelvex::py
