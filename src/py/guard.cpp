#include "py/guard.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "py/ref.hpp"
#include "util/fault.hpp"

namespace sorrelvex::py {
namespace {

// Sets PanicException(message). Without memory for the message or the class, the
// MemoryError that says so is raised instead: running out of memory is not a fault.
void raise_panic(const char* message) {
  try {
    const Ref text = Ref::checked(PyUnicode_FromString(message));
    PyErr_SetObject(panic_exception(), text.get());
  } catch (const PythonError&) {
    // The failure's own error is set.
  }
}

}  // namespace

PyObject* panic_exception() {
  // Guarded by the GIL; never released.
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "sorrelvex.PanicException",
        "Raised when the sorrelvex core faults.\n\n"
        "Like SystemExit it derives from BaseException, so that `except Exception`\n"
        "does not swallow it and it normally propagates to the top and ends the\n"
        "interpreter.",
        PyExc_BaseException, nullptr);
    if (type == nullptr) throw PythonError{};
  }
  return type;
}

void set_error_from_current_exception() noexcept {
  try {
    try {
      throw;
    } catch (const PythonError&) {
      // Already set.
    } catch (const Fault& fault) {
      std::fprintf(stderr, "sorrelvex: internal fault at %s:%u: %s\n", fault.where().file_name(),
                   static_cast<unsigned>(fault.where().line()), fault.what());
      raise_panic(fault.what());
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    } catch (const std::exception& error) {
      raise_panic(error.what());
    } catch (...) {
      raise_panic("internal fault without a message");
    }
  } catch (...) {
    std::fputs("uncaught panic at ffi boundary\n", stderr);
    std::abort();
  }
}

}  // namespace sorrelvex::py
