/*
 * Parses Python call arguments into a slot array, one slot per signature parameter, and converts
 * slot objects to C++ values. Both calling conventions end in the vectorcall-style parse: the
 * tuple-and-dict form is flattened into positional values followed by keyword values with a tuple
 * of their names. Every failure sets a pending Python exception and throws PythonError; a
 * per-argument TypeError is re-raised with an "argument 'name': " prefix.
 */
#include "py/args.hpp"

#include <limits>
#include <string>

namespace sorrelvex::py {
namespace {

[[noreturn]] void type_error(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  throw PythonError{};
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'".
std::string name_list(const std::vector<const char*>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

[[noreturn]] void raise_missing(const Signature& signature, const char* kind,
                                const std::vector<const char*>& names) {
  // For example: "f() missing 2 required keyword arguments: 'a' and 'b'".
  type_error(std::string(signature.display) + " missing " + std::to_string(names.size()) +
             " required " + kind + " argument" + (names.size() == 1 ? "" : "s") + ": " +
             name_list(names));
}

// Re-raises a pending TypeError as "argument '{name}': {message}" (cause kept);
// other exceptions stay as they are.
[[noreturn]] void rethrow_with_name(const char* name) {
  if (PyErr_ExceptionMatches(PyExc_TypeError)) {
    // PyErr_GetRaisedException clears the pending error and hands over its reference, which
    // `original` then owns and drops.
    PyObject* error = PyErr_GetRaisedException();
    const Ref original(error);
    const Ref message = Ref::checked(PyObject_Str(error));
    const Ref text = Ref::checked(PyUnicode_FromFormat("argument '%s': %U", name, message.get()));
    const Ref replaced = Ref::checked(PyObject_CallFunctionObjArgs(PyExc_TypeError, text.get(), nullptr));
    // PyException_GetCause returns a new reference and PyException_SetCause takes one, so the
    // original cause moves to the replacement.
    PyException_SetCause(replaced.get(), PyException_GetCause(error));
    PyErr_SetRaisedException(Ref::borrowed(replaced.get()).release());
  }
  throw PythonError{};
}

[[noreturn]] void raise_named_type_error(const char* name, const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  rethrow_with_name(name);
}

}  // namespace

void parse_args(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames, std::span<PyObject*> out) {
  // Positional values fill slots 0 to given - 1, so the signature must list its positional
  // parameters before any keyword-only one, and `out` needs one slot per parameter.
  std::size_t positional = 0;
  std::size_t positional_required = 0;
  for (const Param& param : signature.params) {
    if (param.keyword_only) continue;
    ++positional;
    positional_required += param.required;
  }
  const auto given = static_cast<std::size_t>(nargs);
  if (given > positional) {
    // Example: 1 of 3 positional parameters required and 4 given reads "takes from 1 to 3
    // positional arguments but 4 were given".
    const std::string count = positional_required == positional
                                  ? std::to_string(positional)
                                  : "from " + std::to_string(positional_required) + " to " +
                                        std::to_string(positional);
    type_error(std::string(signature.display) + " takes " + count +
               " positional arguments but " + std::to_string(given) +
               (given == 1 ? " was" : " were") + " given");
  }
  // Slots past the positional values start empty, so a null slot later means the argument was not
  // given.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i < given ? args[i] : nullptr;

  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_Size(kwnames);
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* key = PyTuple_GetItem(kwnames, k);
    std::size_t index = 0;
    while (index < signature.params.size() &&
           PyUnicode_CompareWithASCIIString(key, signature.params[index].name) != 0) {
      ++index;
    }
    if (index == signature.params.size()) {
      const Ref text = Ref::checked(PyUnicode_FromFormat(
          "%s got an unexpected keyword argument '%U'", signature.display, key));
      PyErr_SetObject(PyExc_TypeError, text.get());
      throw PythonError{};
    }
    // A slot already filled, by position or by an earlier keyword, is a duplicate.
    if (out[index] != nullptr) {
      type_error(std::string(signature.display) + " got multiple values for argument '" +
                 signature.params[index].name + "'");
    }
    out[index] = args[nargs + k];
  }

  // Missing positional parameters are reported before missing keyword-only ones; only the first
  // non-empty group raises.
  for (const bool keyword_only : {false, true}) {
    std::vector<const char*> missing;
    for (std::size_t i = 0; i < signature.params.size(); ++i) {
      const Param& param = signature.params[i];
      if (param.keyword_only == keyword_only && param.required && out[i] == nullptr) {
        missing.push_back(param.name);
      }
    }
    if (!missing.empty()) raise_missing(signature, keyword_only ? "keyword" : "positional", missing);
  }
}

void parse_args(const Signature& signature, PyObject* args, PyObject* kwargs,
                std::span<PyObject*> out) {
  const Py_ssize_t nargs = PyTuple_Size(args);
  const Py_ssize_t keywords = kwargs == nullptr ? 0 : PyDict_Size(kwargs);
  // The values are borrowed from `args` and `kwargs`; `flat` lives only for this call.
  std::vector<PyObject*> flat(static_cast<std::size_t>(nargs + keywords));
  for (Py_ssize_t i = 0; i < nargs; ++i) flat[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);
  Ref kwnames;
  if (keywords > 0) {
    kwnames = Ref::checked(PyTuple_New(keywords));
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    for (Py_ssize_t k = 0; PyDict_Next(kwargs, &position, &key, &value) != 0; ++k) {
      // PyTuple_SetItem steals a reference, so each key gets a new one for the tuple to own.
      PyTuple_SetItem(kwnames.get(), k, Py_NewRef(key));
      flat[static_cast<std::size_t>(nargs + k)] = value;
    }
  }
  parse_args(signature, flat.data(), nargs, kwnames.get(), out);
}

void raise_cannot_convert(const char* name, PyObject* object, const char* target) {
  // Example message: "'int' object cannot be converted to 'PyString'", then prefixed with the
  // argument name.
  const Ref type = Ref::checked(PyType_GetQualName(Py_TYPE(object)));
  const Ref message = Ref::checked(
      PyUnicode_FromFormat("'%U' object cannot be converted to '%s'", type.get(), target));
  PyErr_SetObject(PyExc_TypeError, message.get());
  rethrow_with_name(name);
}

std::string_view text_arg(const char* name, PyObject* object) {
  if (!PyUnicode_Check(object)) raise_cannot_convert(name, object, "PyString");
  Py_ssize_t size = 0;
  // The view points into the str's cached UTF-8 buffer, valid while the object lives; a lone
  // surrogate fails here with a non-TypeError that passes through unrenamed.
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (data == nullptr) rethrow_with_name(name);
  return {data, static_cast<std::size_t>(size)};
}

DictList dict_list_arg(const char* name, PyObject* object) {
  // A str is itself a sequence, so it is refused before the sequence check.
  if (PyUnicode_Check(object)) raise_named_type_error(name, "Can't extract `str` to `Vec`");
  if (!PySequence_Check(object)) raise_cannot_convert(name, object, "Sequence");
  DictList result;
  // The new list keeps its items alive and fixed; `dicts` holds borrowed pointers that stay valid
  // while `owner` does.
  result.owner = Ref(PySequence_List(object));
  if (!result.owner) rethrow_with_name(name);
  const Py_ssize_t size = PyList_Size(result.owner.get());
  result.dicts.reserve(static_cast<std::size_t>(size));
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = PyList_GetItem(result.owner.get(), i);
    if (!PyDict_Check(item)) raise_cannot_convert(name, item, "PyDict");
    result.dicts.push_back(item);
  }
  return result;
}

std::span<const unsigned char> bytes_arg(const char* name, PyObject* object) {
  if (!PyBytes_Check(object)) raise_cannot_convert(name, object, "PyBytes");
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(object, &data, &size) != 0) rethrow_with_name(name);
  return {reinterpret_cast<const unsigned char*>(data), static_cast<std::size_t>(size)};
}

std::uint32_t u32_arg(const char* name, PyObject* object) {
  // PyNumber_Index accepts int and objects with __index__; a float fails with a TypeError that
  // gets the argument name.
  const Ref index(PyNumber_Index(object));
  if (!index) rethrow_with_name(name);
  const long long value = PyLong_AsLongLong(index.get());
  if (value == -1 && PyErr_Occurred() != nullptr) rethrow_with_name(name);
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    throw PythonError{};
  }
  return static_cast<std::uint32_t>(value);
}

std::uint64_t u64_arg(const char* name, PyObject* object) {
  const Ref index(PyNumber_Index(object));
  if (!index) rethrow_with_name(name);
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // -1 cast to unsigned is also the real value 2^64 - 1, so only a pending error marks failure; a
  // negative number fails there with OverflowError.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    rethrow_with_name(name);
  }
  return value;
}

std::size_t size_arg(const char* name, PyObject* object) {
  static_assert(sizeof(std::size_t) == sizeof(std::uint64_t));
  return static_cast<std::size_t>(u64_arg(name, object));
}

}  // namespace sorrelvex::py
