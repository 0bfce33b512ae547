// An owning reference to a Python object: move-only, released on scope exit, so
// that no error path leaks or double-frees. Borrowed references stay raw pointers.
#pragma once

#include <utility>

#include "py/python.hpp"

namespace sorrelvex::py {

// Thrown by code that has already set a Python exception; the entry guard turns it
// into a NULL return.
struct PythonError {};

class Ref {
 public:
  Ref() = default;
  // Takes over a new reference (may be null).
  explicit Ref(PyObject* owned) noexcept : object_(owned) {}
  // Takes over a new reference, throwing PythonError when it is null (the API call failed).
  [[nodiscard]] static Ref checked(PyObject* owned) {
    if (owned == nullptr) throw PythonError{};
    return Ref(owned);
  }
  // Adds a reference to a borrowed object.
  [[nodiscard]] static Ref borrowed(PyObject* object) noexcept {
    Py_XINCREF(object);
    return Ref(object);
  }

  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(object_);
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(object_); }

  [[nodiscard]] PyObject* get() const noexcept { return object_; }
  // Hands the reference to the caller (for returning to CPython).
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  PyObject* object_ = nullptr;
};

}  // namespace sorrelvex::py
