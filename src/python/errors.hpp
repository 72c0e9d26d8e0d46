// Mapping of the core's C++ exceptions to Python exceptions.
#pragma once

#include "python/convert.hpp"
#include "python/pyref.hpp"

#include <new>
#include <utility>

namespace qb::py {

// The class raised for a broken internal invariant. It derives from
// BaseException so that handlers for Exception do not swallow it, and it is
// deliberately not a module attribute.
PyObject* invariant_error_type();

// The invariant class's subclasses for invariants a call's own arguments
// break: one also derives from ValueError (inconsistent arguments), the other
// from MemoryError (sizes whose arrays cannot exist). Handlers of the
// invariant class still match them; so do `except ValueError`, `except
// MemoryError` and `except Exception`. Not module attributes either.
PyObject* inconsistent_arguments_type();
PyObject* unaddressable_size_type();

// Sets the Python exception for the exception being handled (call only from
// a catch block).
void set_error_from_current_exception();

// Runs `make` (the core's work, with or without the interpreter lock) and
// turns its value into the Python result. Memory that runs out on either
// side, std::bad_alloc in the core or the interpreter's MemoryError while the
// result is built, raises the ValueError `failure()` makes: a request that
// passed its size guard but could not be met.
template <class Make, class Failure>
Ref with_allocation_failure(Make&& make, Failure&& failure) {
    try {
        return Ref(to_python(std::forward<Make>(make)()));
    } catch (const std::bad_alloc&) {
        throw failure();
    } catch (const PythonError&) {
        if (!PyErr_ExceptionMatches(PyExc_MemoryError)) throw;
        PyErr_Clear();
        throw failure();
    }
}

}  // namespace qb::py
