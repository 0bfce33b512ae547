// The module entry PyInit__native: interpreter binding, the once-built module, and
// registration of the classes and functions in their fixed order with __all__.
#include <atomic>
#include <cstdint>
#include <string>

#include "py/entries.hpp"
#include "py/guard.hpp"
#include "py/ref.hpp"
#include "util/fault.hpp"

namespace sorrelvex::py {
namespace {

// Becomes the module's __doc__.
constexpr const char* kModuleDoc =
    "Compiled core of the sorrelvex package, imported as sorrelvex._native.\n\n"
    "Callers never import it directly: the package initialiser re-exports the whole\n"
    "surface, and the leading underscore marks it as an implementation detail so that\n"
    "the package can layer its own pure-Python tooling around the core.\n\n"
    "It surfaces the on-robot Capture class and the analytic stages as module-level\n"
    "functions: attribute for decision-to-outcome attribution, curate for\n"
    "training-slice compilation, select_uploads for detection and budgeted selective\n"
    "upload.\n\n"
    "All behaviour lives in the core libraries; this module only converts values\n"
    "across the boundary.";

// No method table: every function and class is added one by one in register_all so each also lands
// in __all__.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_native", kModuleDoc, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Holds the id of the interpreter that first imported the module; -1 means none yet.
std::atomic<std::int64_t> bound_interpreter{-1};
// Keeps one strong reference forever so every later import returns the same module object.
PyObject* module_cell = nullptr;  // guarded by the GIL; never released

// Appends `name` to __all__ (creating the list when missing), then sets the attribute.
void add(PyObject* module, const char* name, PyObject* value) {
  // Only an AttributeError counts as a missing __all__; any other lookup error propagates with its
  // Python exception set.
  Ref all(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonError{};
    PyErr_Clear();
    all = Ref::checked(PyList_New(0));
    if (PyObject_SetAttrString(module, "__all__", all.get()) != 0) throw PythonError{};
  }
  // An __all__ that is not a list is refused rather than appended to.
  if (!PyList_Check(all.get())) {
    PyErr_SetString(PyExc_TypeError, "__all__ must be a list");
    throw PythonError{};
  }
  const Ref text = Ref::checked(PyUnicode_FromString(name));
  // A failed append throws Fault instead of PythonError.
  if (PyList_Append(all.get(), text.get()) != 0) throw Fault("could not append __name__ to __all__");
  if (PyObject_SetAttr(module, text.get(), value) != 0) throw PythonError{};
}

// The type object is created once and stored through entry.type; later calls reuse it instead of
// calling PyType_FromSpec again.
void add_class(PyObject* module, const ClassEntry& entry) {
  if (*entry.type == nullptr) {
    PyObject* type = PyType_FromSpec(entry.spec);
    if (type == nullptr) {
      // The original error is taken off, a RuntimeError naming the class is raised, and the
      // original is attached as its __cause__ before the RuntimeError is set again.
      PyObject* cause = PyErr_GetRaisedException();
      const std::string message = std::string("An error occurred while initializing class ") + entry.name;
      PyErr_SetString(PyExc_RuntimeError, message.c_str());
      PyObject* error = PyErr_GetRaisedException();
      PyException_SetCause(error, cause);
      PyErr_SetRaisedException(error);
      throw PythonError{};
    }
    *entry.type = reinterpret_cast<PyTypeObject*>(type);
  }
  add(module, entry.name, reinterpret_cast<PyObject*>(*entry.type));
}

// The module's name is passed as the function's module, so each function reports this module as
// its home.
void add_function(PyObject* module, PyMethodDef& def) {
  const Ref name = Ref::checked(PyModule_GetNameObject(module));
  const Ref function = Ref::checked(PyCFunction_NewEx(&def, module, name.get()));
  add(module, def.ml_name, function.get());
}

// This order is the order of __all__ and of attribute creation.
void register_all(PyObject* module) {
  add_class(module, capture_class);
  add_class(module, calibrator_class);
  add_function(module, attribute_method);
  add_function(module, attribute_mcap_method);
  add_function(module, fit_calibrator_method);
  add_function(module, doctor_method);
  add_function(module, curate_method);
  add_function(module, select_uploads_method);
}

PyObject* init() {
  // Py_Version is the running interpreter's version, so an older interpreter loading this binary
  // fails with ImportError instead of running.
  if (Py_Version < 0x030C0000) {
    PyErr_SetString(PyExc_ImportError, "sorrelvex requires CPython 3.12 or later");
    return nullptr;
  }
  const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
  // A -1 id means the lookup failed with an exception already set.
  if (current == -1) return nullptr;
  std::int64_t expected = -1;
  // The first import binds its interpreter; a later import from the same interpreter passes, one
  // from any other interpreter is refused.
  if (!bound_interpreter.compare_exchange_strong(expected, current) && expected != current) {
    PyErr_SetString(PyExc_ImportError,
                    "sorrelvex._native does not support sub-interpreters: it is bound to the "
                    "interpreter that first imported it");
    return nullptr;
  }
  // A repeat import returns a new reference to the cached module without registering anything
  // again.
  if (module_cell != nullptr) return Ref::borrowed(module_cell).release();
  Ref module = Ref::checked(PyModule_Create2(&module_def, PYTHON_ABI_VERSION));
  register_all(module.get());
  // The cell takes its own reference, separate from the one returned below.
  if (module_cell == nullptr) module_cell = Ref::borrowed(module.get()).release();
  return Ref::borrowed(module_cell).release();
}

}  // namespace
}  // namespace sorrelvex::py

// guarded turns a thrown C++ exception into a NULL return with a Python exception set.
PyMODINIT_FUNC PyInit__native() {
  return sorrelvex::py::guarded([] { return sorrelvex::py::init(); });
}
