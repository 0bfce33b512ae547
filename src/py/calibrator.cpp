/*
 * Exposes a fitted calibrator to Python as an opaque heap-type object that owns it through a
 * unique_ptr. make_calibrator allocates through the type's tp_alloc slot and placement-constructs
 * the pointer. Dealloc destroys the pointer explicitly, frees the memory and releases the type.
 * calibrator_new refuses construction from Python, so make_calibrator is the only maker shown.
 * calibrator_type must be filled in at registration before either function is called.
 */
#include "py/calibrator.hpp"

#include <memory>
#include <new>
#include <utility>

#include "py/args.hpp"
#include "py/entries.hpp"

namespace sorrelvex::py {
namespace {

// The unique_ptr is not constructed by tp_alloc, so it is placement-new'd in make_calibrator and
// destroyed by hand in dealloc.
struct CalibratorObject {
  PyObject_HEAD
  std::unique_ptr<const join::FittedCalibrator> calibrator;
};

PyTypeObject* calibrator_type = nullptr;  // built at registration, kept for the process

// If PyType_GetName itself fails, its error stays set and null is still returned.
PyObject* calibrator_new(PyTypeObject* type, PyObject*, PyObject*) {
  const Ref name(PyType_GetName(type));
  if (name) PyErr_Format(PyExc_TypeError, "No constructor defined for %U", name.get());
  return nullptr;
}

// The type is read before freeing and released last, because instances of a heap type hold a
// reference to it.
void calibrator_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<CalibratorObject*>(self)->calibrator.~unique_ptr();
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

constexpr const char* kDoc =
    "A fitted confidence calibrator, built from a team's own curator-confirmed labels\n"
    "and passed back into attribute, so that a binding's confidence reflects observed\n"
    "accuracy rather than the raw recency or coverage score.\n\n"
    "Opaque: build one with fit_calibrator(...) and hand it to\n"
    "attribute(..., calibrator=cal). Without one, attribution uses the identity\n"
    "default (confidence = raw score).";

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>(kDoc)},
    {Py_tp_new, reinterpret_cast<void*>(calibrator_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(calibrator_dealloc)},
    {0, nullptr},
};

PyType_Spec spec = {
    "builtins.Calibrator", sizeof(CalibratorObject), 0, Py_TPFLAGS_DEFAULT, slots,
};

}  // namespace

const ClassEntry calibrator_class{"Calibrator", &spec, &calibrator_type};

Ref make_calibrator(join::FittedCalibrator calibrator) {
  auto owned = std::make_unique<const join::FittedCalibrator>(std::move(calibrator));
  // The calibrator is moved into `owned` first, so a failed allocation still destroys it when
  // `owned` goes out of scope.
  const auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(calibrator_type, Py_tp_alloc));
  Ref object = Ref::checked(alloc(calibrator_type, 0));
  new (&reinterpret_cast<CalibratorObject*>(object.get())->calibrator)
      std::unique_ptr<const join::FittedCalibrator>(std::move(owned));
  return object;
}

const join::FittedCalibrator& calibrator_arg(const char* name, PyObject* object) {
  // PyObject_TypeCheck also accepts subclasses; the returned reference lasts as long as `object`.
  if (!PyObject_TypeCheck(object, calibrator_type)) raise_cannot_convert(name, object, "Calibrator");
  return *reinterpret_cast<CalibratorObject*>(object)->calibrator;
}

}  // namespace sorrelvex::py
