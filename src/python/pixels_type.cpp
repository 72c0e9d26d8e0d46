/*
 * Exposes a rendered raster to Python as an object that owns the pixels and lends them through the
 * buffer protocol. The type is made once and kept in g_pixels. make_rgba_pixels moves a raster
 * into a new instance and fills in the shape and stride arrays, which each buffer request then
 * points at. Deallocation destroys the raster, and a view keeps its object alive through
 * view->obj.
 */
#include "python/pixels_type.hpp"

#include <new>
#include <string>

namespace qb::py {

namespace {

struct PyRgbaPixels {
    PyObject_HEAD
    raster::Raster raster;
    // Kept in the object because a buffer view points at these arrays rather than copying them.
    Py_ssize_t shape[3];
    Py_ssize_t strides[3];
};

PyTypeObject* g_pixels = nullptr;

PyRgbaPixels* as_pixels(PyObject* o) { return reinterpret_cast<PyRgbaPixels*>(o); }

void pixels_dealloc(PyObject* o) {
    PyTypeObject* type = Py_TYPE(o);
    as_pixels(o)->raster.~Raster();
    type->tp_free(o);
    Py_DECREF(type);
}

// Read-only, C-contiguous, one byte per channel: every request a reader can
// make is met from the same description, except one that wants to write.
int pixels_getbuffer(PyObject* o, Py_buffer* view, int flags) {
    if (flags & PyBUF_WRITABLE) {
        PyErr_SetString(PyExc_BufferError, "RgbaPixels is read-only");
        // A failed request must leave view->obj null, as the buffer protocol requires.
        view->obj = nullptr;
        return -1;
    }
    // Tests the whole flag set: PyBUF_F_CONTIGUOUS includes PyBUF_STRIDES, so testing one bit
    // would also reject plain strided requests.
    if ((flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS) {
        PyErr_SetString(PyExc_BufferError, "RgbaPixels rows are C-contiguous, not Fortran-contiguous");
        view->obj = nullptr;
        return -1;
    }
    PyRgbaPixels* p = as_pixels(o);
    // The view holds a reference, so the pixels stay alive until the view is released.
    view->obj = Py_NewRef(o);
    view->buf = p->raster.pixels.data();
    view->len = static_cast<Py_ssize_t>(p->raster.pixels.size());
    view->readonly = 1;
    view->itemsize = 1;
    view->format = (flags & PyBUF_FORMAT) ? const_cast<char*>("B") : nullptr;
    const bool nd = (flags & PyBUF_ND) == PyBUF_ND;
    // Without PyBUF_ND the reader sees one flat run of len bytes.
    view->ndim = nd ? 3 : 1;
    view->shape = nd ? p->shape : nullptr;
    // Strides only when asked; a reader asking for shape alone assumes C order.
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? p->strides : nullptr;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

PyObject* pixels_width(PyObject* o, void*) { return PyLong_FromUnsignedLong(as_pixels(o)->raster.width); }
PyObject* pixels_height(PyObject* o, void*) { return PyLong_FromUnsignedLong(as_pixels(o)->raster.height); }

PyObject* pixels_repr(PyObject* o) {
    const raster::Raster& r = as_pixels(o)->raster;
    const std::string s = "RgbaPixels(width=" + std::to_string(r.width) + ", height=" + std::to_string(r.height) + ")";
    return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

PyGetSetDef pixels_getset[] = {
    {"width", pixels_width, nullptr, "Width in pixels.", nullptr},
    {"height", pixels_height, nullptr, "Height in pixels.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyObject* create_rgba_pixels_type() {
    if (g_pixels) return Py_NewRef(reinterpret_cast<PyObject*>(g_pixels));
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(pixels_dealloc)},
        {Py_tp_doc, const_cast<char*>(
            "The pixels of a render (Scene.to_rgba): height rows of width pixels, each red, green,\n"
            "blue, alpha bytes with straight alpha, read-only through the buffer protocol as\n"
            "shape (height, width, 4), C-contiguous; numpy.asarray(pixels) does not copy them.")},
        {Py_tp_getset, pixels_getset},
        {Py_tp_repr, reinterpret_cast<void*>(pixels_repr)},
        {Py_bf_getbuffer, reinterpret_cast<void*>(pixels_getbuffer)},
        {0, nullptr},
    };
    PyType_Spec type_spec = {"_quorbane_core.RgbaPixels", static_cast<int>(sizeof(PyRgbaPixels)), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    PyObject* type = PyType_FromSpec(&type_spec);
    if (!type) return nullptr;
    g_pixels = reinterpret_cast<PyTypeObject*>(Py_NewRef(type));
    return type;
}

PyObject* make_rgba_pixels(raster::Raster&& raster) {
    // The type is made by the module's execution step; before that there is nothing to allocate
    // from.
    if (!g_pixels) {
        PyErr_SetString(PyExc_SystemError, "RgbaPixels used before the module was initialised");
        return nullptr;
    }
    auto* o = reinterpret_cast<PyRgbaPixels*>(g_pixels->tp_alloc(g_pixels, 0));
    if (!o) return nullptr;
    // The raster is moved into the raw memory from tp_alloc, so no pixels are copied.
    new (&o->raster) raster::Raster(std::move(raster));
    const raster::Raster& r = o->raster;
    o->shape[0] = static_cast<Py_ssize_t>(r.height);
    o->shape[1] = static_cast<Py_ssize_t>(r.width);
    o->shape[2] = 4;
    // Rows step by the raster's own stride, pixels by 4 bytes and channels by 1; a width of 3
    // gives shape (height, 3, 4).
    o->strides[0] = static_cast<Py_ssize_t>(r.stride());
    o->strides[1] = 4;
    o->strides[2] = 1;
    return reinterpret_cast<PyObject*>(o);
}

}  // namespace qb::py
