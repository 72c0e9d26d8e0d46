/*
 * Turns a C++ exception caught at the Python boundary into the matching Python exception. Each
 * exception class is made once, on first request, and kept in a function-local static. The two
 * narrower invariant classes derive from both the plain invariant class and a built-in class.
 * set_error_from_current_exception rethrows the exception in flight and chooses a Python class by
 * the first handler that matches, so the order of its catch clauses decides which class wins.
 */
#include "python/errors.hpp"

#include <exception>
#include <new>

#include "python/convert.hpp"
#include "util/errors.hpp"

namespace qb::py {

PyObject* invariant_error_type() {
    // Made at the first call only; if creation fails the static stays null and later calls return
    // null too, which is why callers fall back to SystemError.
    static PyObject* type = PyErr_NewExceptionWithDoc(
        "_quorbane_core.InternalError", "A broken internal invariant of the drawing core.",
        PyExc_BaseException, nullptr);
    return type;
}

namespace {

PyObject* invariant_subclass(const char* name, const char* doc, PyObject* also) {
    PyObject* base = invariant_error_type();
    if (!base) return nullptr;
    // Packs both bases so that handlers for either one catch the subclass.
    PyObject* bases = PyTuple_Pack(2, base, also);
    if (!bases) return nullptr;
    PyObject* type = PyErr_NewExceptionWithDoc(name, doc, bases, nullptr);
    Py_DECREF(bases);
    return type;
}

void set_invariant(PyObject* type, const char* what) {
    PyObject* t = type ? type : invariant_error_type();
    if (!type) PyErr_Clear();  // making the class failed: the plain invariant class still tells
    PyErr_SetString(t ? t : PyExc_SystemError, what);
}

}  // namespace

PyObject* inconsistent_arguments_type() {
    static PyObject* type = invariant_subclass(
        "_quorbane_core.InternalValueError",
        "A broken internal invariant caused by a call's own inconsistent arguments; also a ValueError.",
        PyExc_ValueError);
    return type;
}

PyObject* unaddressable_size_type() {
    static PyObject* type = invariant_subclass(
        "_quorbane_core.InternalMemoryError",
        "A broken internal invariant caused by a size whose arrays cannot exist; also a MemoryError.",
        PyExc_MemoryError);
    return type;
}

void set_error_from_current_exception() {
    try {
        // Rethrowing needs an exception in flight, so this works only inside a catch block.
        throw;
    } catch (const PythonError&) {
        // PythonError means a Python error is already set and is left as it is.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (const ValueError& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const MemoryError& e) {
        PyErr_SetString(PyExc_MemoryError, e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const InconsistentArguments& e) {
        set_invariant(inconsistent_arguments_type(), e.what());
    } catch (const UnaddressableSize& e) {
        set_invariant(unaddressable_size_type(), e.what());
    } catch (const InternalError& e) {
        PyObject* t = invariant_error_type();
        PyErr_SetString(t ? t : PyExc_SystemError, e.what());
    } catch (const std::exception& e) {
        PyObject* t = invariant_error_type();
        PyErr_SetString(t ? t : PyExc_SystemError, e.what());
    } catch (...) {
        PyObject* t = invariant_error_type();
        PyErr_SetString(t ? t : PyExc_SystemError, "unknown failure in the drawing core");
    }
}

}  // namespace qb::py
