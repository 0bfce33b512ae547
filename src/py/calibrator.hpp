// The Python class Calibrator: an opaque, immutable holder of one fitted calibrator,
// made only by fit_calibrator and accepted by attribute and attribute_mcap. It is not
// pinned to a thread; any number of calls from any thread may share one.
#pragma once

#include "join/calibrator.hpp"
#include "py/ref.hpp"

namespace sorrelvex::py {

// A new Calibrator object owning `calibrator`.
[[nodiscard]] Ref make_calibrator(join::FittedCalibrator calibrator);

// The fitted calibrator held by a Calibrator argument; borrowed from `object`.
// Anything else raises TypeError "argument '{name}': '{type}' object cannot be
// converted to 'Calibrator'".
[[nodiscard]] const join::FittedCalibrator& calibrator_arg(const char* name, PyObject* object);

}  // namespace sorrelvex::py
