#include "python/convert.hpp"

#include <bit>
#include <cstring>

namespace qb::py {

namespace {

const char* type_name(PyObject* o) { return Py_TYPE(o)->tp_name; }

// The type name as Python shows it: without the module prefix of built-ins.
std::string short_type_name(PyObject* o) {
    std::string name = type_name(o);
    return name;
}

}  // namespace

[[noreturn]] void throw_not_instance(PyObject* obj, const char* expected) {
    std::string msg;
    if (obj == Py_None) {
        msg = "'None' is not an instance of '";
    } else {
        msg = "'";
        msg += short_type_name(obj);
        msg += "' object is not an instance of '";
    }
    msg += expected;
    msg += "'";
    throw ArgError{PyExc_TypeError, std::move(msg)};
}

[[noreturn]] void throw_overflow() {
    throw ArgError{PyExc_OverflowError, "out of range integral type conversion attempted"};
}

[[noreturn]] void throw_python_set() { throw ArgError{nullptr, {}, true}; }

double convert_double(PyObject* o) {
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) throw_python_set();
    return v;
}

bool convert_bool(PyObject* o) {
    if (o == Py_True) return true;
    if (o == Py_False) return false;
    // NumPy's boolean scalar ("numpy.bool" since NumPy 2, "numpy.bool_" before)
    // converts through its __bool__.
    std::string_view name = type_name(o);
    if (name == "numpy.bool" || name == "numpy.bool_") {
        int r = PyObject_IsTrue(o);
        if (r < 0) throw_python_set();
        return r != 0;
    }
    throw_not_instance(o, "bool");
}

std::string convert_string(PyObject* o) {
    if (!PyUnicode_Check(o)) throw_not_instance(o, "str");
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) throw_python_set();
    return std::string(s, static_cast<size_t>(n));
}

namespace {

// An int, or an object with __index__; floats are refused by the interpreter's
// own index conversion.
Ref as_index(PyObject* o) {
    if (PyLong_Check(o)) return Ref::borrow(o);
    Ref idx(PyNumber_Index(o));
    if (!idx) throw_python_set();
    return idx;
}

}  // namespace

long long convert_signed(PyObject* o) {
    Ref idx = as_index(o);
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
    if (overflow) throw_overflow();
    if (v == -1 && PyErr_Occurred()) throw_python_set();
    return v;
}

unsigned long long convert_unsigned(PyObject* o) {
    Ref idx = as_index(o);
    int overflow = 0;
    long long sv = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
    if (overflow < 0) throw_overflow();
    if (overflow == 0) {
        if (sv == -1 && PyErr_Occurred()) throw_python_set();
        if (sv < 0) throw_overflow();
        return static_cast<unsigned long long>(sv);
    }
    unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        throw_overflow();
    }
    return v;
}

Py_ssize_t check_sequence(PyObject* o) {
    if (PyUnicode_Check(o))
        throw ArgError{PyExc_TypeError, "a str cannot be taken as a sequence"};
    if (!PySequence_Check(o)) throw_not_instance(o, "Sequence");
    Py_ssize_t n = PySequence_Size(o);
    if (n < 0) {
        PyErr_Clear();
        return 0;
    }
    return n;
}

void check_tuple(PyObject* o, Py_ssize_t n) {
    if (!PyTuple_Check(o)) throw_not_instance(o, "tuple");
    Py_ssize_t got = PyTuple_GET_SIZE(o);
    if (got != n)
        throw ArgError{PyExc_ValueError, "expected tuple of length " + std::to_string(n) +
                                             ", but got tuple of length " + std::to_string(got)};
}

namespace {

// Whether a buffer format string denotes a native-order C double.
bool is_native_double_format(const char* fmt) {
    if (!fmt) return false;  // no format means unsigned bytes
    std::string_view f = fmt;
    if (f.size() == 2) {
        char order = f[0];
        bool native = order == '@' || order == '=' ||
                      (std::endian::native == std::endian::little ? order == '<' : order == '>') ||
                      (std::endian::native == std::endian::big && order == '!');
        if (!native) return false;
        f.remove_prefix(1);
    }
    return f == "d";
}

struct BufferView {
    Py_buffer view{};
    bool held = false;
    ~BufferView() {
        if (held) PyBuffer_Release(&view);
    }
};

}  // namespace

F64Data convert_f64(PyObject* o) {
    {
        BufferView b;
        if (PyObject_GetBuffer(o, &b.view, PyBUF_FULL_RO) == 0) {
            b.held = true;
            const Py_buffer& v = b.view;
            bool usable = v.shape && v.strides && v.itemsize == 8 && is_native_double_format(v.format) &&
                          reinterpret_cast<uintptr_t>(v.buf) % 8 == 0;
            if (usable && v.ndim == 1 && PyBuffer_IsContiguous(&v, 'C')) {
                size_t n = static_cast<size_t>(v.len) / 8;
                F64Data out(n);
                copy_large(out.data(), v.buf, n * 8);
                return out;
            }
        } else {
            PyErr_Clear();
        }
    }
    auto values = from_python<std::vector<double>>(o);
    F64Data out(values.size());
    if (!values.empty()) std::memcpy(out.data(), values.data(), values.size() * sizeof(double));
    return out;
}

Bytes convert_bytes(PyObject* o) {
    if (PyBytes_Check(o)) {
        auto* p = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(o));
        return Bytes{std::vector<uint8_t>(p, p + PyBytes_GET_SIZE(o))};
    }
    if (PyByteArray_Check(o)) {
        auto* p = reinterpret_cast<const uint8_t*>(PyByteArray_AS_STRING(o));
        return Bytes{std::vector<uint8_t>(p, p + PyByteArray_GET_SIZE(o))};
    }
    return Bytes{from_python<std::vector<uint8_t>>(o)};
}

}  // namespace qb::py
