// A str object made once per process and kept for good: dict keys and fixed texts
// that the readers and writers use on every call, so that no call builds them again.
#pragma once

#include <string_view>

#include "py/python.hpp"

namespace sorrelvex::py {

class Interned {
 public:
  constexpr explicit Interned(const char* text) noexcept : text_(text) {}
  Interned(const Interned&) = delete;
  Interned& operator=(const Interned&) = delete;

  [[nodiscard]] std::string_view text() const noexcept { return text_; }

  // The interned str, borrowed (kept for the process); created on first use with the
  // GIL held. Throws PythonError when CPython cannot create it.
  [[nodiscard]] PyObject* object() {
    if (object_ == nullptr) create();
    return object_;
  }

 private:
  void create();

  const char* text_;
  PyObject* object_ = nullptr;
};

}  // namespace sorrelvex::py
