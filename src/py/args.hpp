// Argument handling for METH_FASTCALL | METH_KEYWORDS entries: one table-driven
// parser with the exact call-shape TypeError messages, and the per-kind converters.
// A converter's TypeError is re-raised as "argument '{name}': {message}"; any other
// exception (OverflowError from integer conversion) passes through unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "py/ref.hpp"

namespace sorrelvex::py {

struct Param {
  const char* name;
  bool keyword_only = false;
  bool required = true;
};

// The call shape of one entry. `display` is "name()", "Class.name()" or "Class.__new__()".
struct Signature {
  const char* display;
  std::span<const Param> params;
};

// Sorts the fastcall arguments into one borrowed slot per parameter (null when not
// given); throws PythonError with TypeError set on a call-shape error.
void parse_args(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames, std::span<PyObject*> out);

// The same for a call given as a tuple and a dict of keywords (a type's tp_new);
// `kwargs` may be null.
void parse_args(const Signature& signature, PyObject* args, PyObject* kwargs,
                std::span<PyObject*> out);

// True when the optional argument is absent or None.
[[nodiscard]] inline bool is_absent(PyObject* arg) noexcept { return arg == nullptr || arg == Py_None; }

// Raises TypeError "argument '{name}': '{type}' object cannot be converted to '{target}'",
// {type} being the qualified name of the object's type.
[[noreturn]] void raise_cannot_convert(const char* name, PyObject* object, const char* target);

// The UTF-8 text of a str (or subclass); valid while `object` lives.
[[nodiscard]] std::string_view text_arg(const char* name, PyObject* object);

// The elements of a list-of-dicts argument (any sequence but str), each a borrowed
// dict kept alive by the returned owner list.
struct DictList {
  Ref owner;                       // the materialised sequence
  std::vector<PyObject*> dicts;    // borrowed from `owner`
};
[[nodiscard]] DictList dict_list_arg(const char* name, PyObject* object);

// The contents of a bytes (or subclass) object, read in place.
[[nodiscard]] std::span<const unsigned char> bytes_arg(const char* name, PyObject* object);

[[nodiscard]] std::uint32_t u32_arg(const char* name, PyObject* object);
[[nodiscard]] std::uint64_t u64_arg(const char* name, PyObject* object);
[[nodiscard]] std::size_t size_arg(const char* name, PyObject* object);

}  // namespace sorrelvex::py
