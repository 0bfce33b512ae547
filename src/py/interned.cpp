/*
 * Creates the process-wide interned str of an Interned on its first use.
 */
#include "py/interned.hpp"

#include "py/ref.hpp"

namespace sorrelvex::py {

void Interned::create() {
  object_ = PyUnicode_InternFromString(text_);
  if (object_ == nullptr) throw PythonError{};
}

}  // namespace sorrelvex::py
