// Mapping of the core's C++ exceptions to Python exceptions.
#pragma once

#include "python/pyref.hpp"

namespace qb::py {

// The class raised for a broken internal invariant. It derives from
// BaseException so that handlers for Exception do not swallow it, and it is
// deliberately not a module attribute.
PyObject* invariant_error_type();

// Sets the Python exception for the exception being handled (call only from
// a catch block).
void set_error_from_current_exception();

}  // namespace qb::py
