// The boundary rule of every Python entry: run the body, and turn anything it throws
// into a Python exception so that no C++ exception reaches CPython.
//   PythonError      -> the exception already set
//   Fault            -> PanicException(message), after a diagnostic on standard error
//   std::bad_alloc   -> MemoryError
//   anything else    -> PanicException
// When the PanicException itself cannot be built, the MemoryError of building it stands.
#pragma once

#include <exception>

#include "py/python.hpp"

namespace sorrelvex::py {

// PanicException (derived from BaseException), created on first use.
[[nodiscard]] PyObject* panic_exception();

// Sets the Python exception for the exception being handled; call from a catch block.
void set_error_from_current_exception() noexcept;

template <typename Body>
[[nodiscard]] PyObject* guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    set_error_from_current_exception();
    return nullptr;
  }
}

}  // namespace sorrelvex::py
