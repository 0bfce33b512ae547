// The one include of Python.h, under the stable ABI of CPython 3.12.
#pragma once

#ifndef Py_LIMITED_API
#error "the extension is built against the stable ABI (Py_LIMITED_API)"
#endif
#define PY_SSIZE_T_CLEAN
#include <Python.h>
