/* The binding patterns of small calls that differ between the full C API and
   the limited API of CPython 3.10, compiled twice by bench/limited_api.py: as
   qbapi_full, and with Py_LIMITED_API=0x030A0000 as qbapi_limited. Where the
   limited API lacks the buffer protocol (before 3.11), a float array is read
   item by item, as a limited-API build of the module would have to. */
#include <Python.h>

#ifdef Py_LIMITED_API
#define TUP_GET(t, i) PyTuple_GetItem(t, i)
#define TUP_SIZE(t) PyTuple_Size(t)
#define TUP_SET(t, i, v) PyTuple_SetItem(t, i, v)
#define LIST_SET(l, i, v) PyList_SetItem(l, i, v)
#define FLOAT_EXACT(o) (Py_IS_TYPE(o, &PyFloat_Type))
#define FLOAT_AS(o) PyFloat_AsDouble(o)
#else
#define TUP_GET(t, i) PyTuple_GET_ITEM(t, i)
#define TUP_SIZE(t) PyTuple_GET_SIZE(t)
#define TUP_SET(t, i, v) PyTuple_SET_ITEM(t, i, v)
#define LIST_SET(l, i, v) PyList_SET_ITEM(l, i, v)
#define FLOAT_EXACT(o) PyFloat_CheckExact(o)
#define FLOAT_AS(o) PyFloat_AS_DOUBLE(o)
#endif

/* A timing harness, not an interface: the arguments are checked for count only. */
#define NEED_ARGS(n)                                                  \
    if (nargs < (n)) {                                                \
        PyErr_SetString(PyExc_TypeError, "missing arguments");        \
        return NULL;                                                  \
    }

static double conv(PyObject* o) {
    if (FLOAT_EXACT(o)) return FLOAT_AS(o);
    return PyFloat_AsDouble(o);
}

/* add_path's points: an iterable of (x, y) tuples read into doubles */
static PyObject* points(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    NEED_ARGS(1)
    /* keyword names read as the binder reads them */
    if (kwnames) for (Py_ssize_t k = 0; k < TUP_SIZE(kwnames); ++k) (void)TUP_GET(kwnames, k);
    PyObject* it = PyObject_GetIter(args[0]);
    if (!it) return NULL;
    double s = 0;
    PyObject* item;
    while ((item = PyIter_Next(it))) {
        if (!PyTuple_Check(item) || TUP_SIZE(item) != 2) { Py_DECREF(item); Py_DECREF(it); PyErr_SetString(PyExc_TypeError, "pair"); return NULL; }
        s += conv(TUP_GET(item, 0)) + conv(TUP_GET(item, 1));
        Py_DECREF(item);
    }
    Py_DECREF(it);
    return PyFloat_FromDouble(s);
}

/* nice_ticks' result: a list of n (value, label) tuples */
static PyObject* ticks(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    NEED_ARGS(1)
    Py_ssize_t n = PyLong_AsSsize_t(args[0]);
    PyObject* list = n < 0 ? NULL : PyList_New(n);
    if (!list) return NULL;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* t = PyTuple_New(2);
        TUP_SET(t, 0, PyFloat_FromDouble(0.2 * i));
        TUP_SET(t, 1, PyUnicode_FromStringAndSize("0.2", 3));
        LIST_SET(list, i, t);
    }
    return list;
}

/* measure_text's arguments: a str and a size */
static PyObject* text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    NEED_ARGS(2)
    if (kwnames) for (Py_ssize_t k = 0; k < TUP_SIZE(kwnames); ++k) (void)TUP_GET(kwnames, k);
    Py_ssize_t len;
    const char* s = PyUnicode_AsUTF8AndSize(args[0], &len);
    if (!s) return NULL;
    return PyFloat_FromDouble(conv(args[1]) * (double)len);
}

/* a float array: one block through the buffer protocol where the API has it, else item by item */
static PyObject* array_sum(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    NEED_ARGS(1)
    double s = 0;
#if !defined(Py_LIMITED_API) || Py_LIMITED_API + 0 >= 0x030B0000
    Py_buffer v;
    if (PyObject_GetBuffer(args[0], &v, PyBUF_FULL_RO) == 0) {
        const double* d = (const double*)v.buf;
        for (Py_ssize_t i = 0; i < v.len / 8; ++i) s += d[i];
        PyBuffer_Release(&v);
        return PyFloat_FromDouble(s);
    }
    PyErr_Clear();
#endif
    PyObject* it = PyObject_GetIter(args[0]);
    if (!it) return NULL;
    PyObject* item;
    while ((item = PyIter_Next(it))) { s += conv(item); Py_DECREF(item); }
    Py_DECREF(it);
    return PyFloat_FromDouble(s);
}

static PyMethodDef methods[] = {
    {"points", (PyCFunction)(void (*)(void))points, METH_FASTCALL | METH_KEYWORDS, NULL},
    {"ticks", (PyCFunction)(void (*)(void))ticks, METH_FASTCALL | METH_KEYWORDS, NULL},
    {"text", (PyCFunction)(void (*)(void))text, METH_FASTCALL | METH_KEYWORDS, NULL},
    {"array_sum", (PyCFunction)(void (*)(void))array_sum, METH_FASTCALL | METH_KEYWORDS, NULL},
    {NULL, NULL, 0, NULL}};

#define CAT2(a, b) a##b
#define CAT(a, b) CAT2(a, b)
#define STR2(a) #a
#define STR(a) STR2(a)
static struct PyModuleDef def = {PyModuleDef_HEAD_INIT, STR(MODNAME), NULL, -1, methods};
PyMODINIT_FUNC CAT(PyInit_, MODNAME)(void) { return PyModule_Create(&def); }
