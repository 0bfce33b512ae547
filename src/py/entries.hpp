// The classes and functions that the module registers, each defined beside its
// entry group (capture.cpp, attribute.cpp, ...). Registration order lives in module.cpp.
#pragma once

#include "py/python.hpp"

namespace sorrelvex::py {

// A class of the module: a heap type built from `spec` at registration. The spec is
// named "builtins.{name}" and its Py_tp_doc slot holds "{name}{signature}\n--\n\n{prose}"
// (the prose alone for a class without constructor).
struct ClassEntry {
  const char* name;     // Python name, e.g. "Capture"
  PyType_Spec* spec;
  PyTypeObject** type;  // where the built type object is kept for the process
};

// `function` (a METH_FASTCALL or METH_NOARGS entry) as the PyCFunction of a method
// table; the table's flags tell CPython its real signature.
template <typename F>
[[nodiscard]] PyCFunction as_method(F function) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

extern const ClassEntry capture_class;     // capture.cpp
extern const ClassEntry calibrator_class;  // calibrator.cpp

// attribute(config_toml, rollouts, outcomes, *, join_version=None, heartbeat_period_ns=None,
//           absence_metric_name=None, calibrator=None)
extern PyMethodDef attribute_method;
// attribute_mcap(config_toml, mcap_bytes, mapping_toml, *, join_version=None,
//                heartbeat_period_ns=None, absence_metric_name=None, calibrator=None)
extern PyMethodDef attribute_mcap_method;  // mcap.cpp
// fit_calibrator(feedbacks, rollouts, min_labels=4)
extern PyMethodDef fit_calibrator_method;
// doctor(mcap_bytes, mapping_toml, *, clock_skew_threshold_ns=None)
extern PyMethodDef doctor_method;  // mcap.cpp
// curate(spec, rollouts, feedbacks)
extern PyMethodDef curate_method;
// select_uploads(rollouts, outcomes, *, max_requests, max_bytes=None, bytes_per_request=0)
extern PyMethodDef select_uploads_method;

}  // namespace sorrelvex::py
