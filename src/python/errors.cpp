#include "python/errors.hpp"

#include <exception>
#include <new>

#include "python/convert.hpp"
#include "util/errors.hpp"

namespace qb::py {

PyObject* invariant_error_type() {
    static PyObject* type = PyErr_NewExceptionWithDoc(
        "_quorbane_core.InternalError", "A broken internal invariant of the drawing core.",
        PyExc_BaseException, nullptr);
    return type;
}

void set_error_from_current_exception() {
    try {
        throw;
    } catch (const PythonError&) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (const ValueError& e) {
        PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const MemoryError& e) {
        PyErr_SetString(PyExc_MemoryError, e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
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
