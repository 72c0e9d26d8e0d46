/*
 * Wraps the layout solver's Rect, AxesLayout and Layout values as read-only Python objects. Each
 * type is made once from a spec and kept in a file-level pointer, which make_rect and its siblings
 * read, so the module must create the types before any value is boxed. A boxed object holds its
 * C++ value inline after the object header; placement new builds it on allocation and an explicit
 * destructor call ends it on deallocation. Attributes are getters whose closure carries a field
 * index, and each read builds a new Python object from a copy of the field.
 */
#include "python/layout_types.hpp"

#include <cstddef>
#include <new>

#include "util/numfmt.hpp"

namespace qb::py {

namespace {

// The C++ value sits right after the object header; tp_alloc only hands out zeroed memory, so the
// value is built and destroyed by hand.
template <class T>
struct Boxed {
    PyObject_HEAD
    T value;
};
using PyRect = Boxed<plot::Rect>;
using PyAxesLayout = Boxed<plot::AxesLayout>;
using PyLayout = Boxed<plot::Layout>;

// Each is set once by make_type and keeps a reference of its own that nothing here releases.
PyTypeObject* g_rect = nullptr;
PyTypeObject* g_axes = nullptr;
PyTypeObject* g_layout = nullptr;

template <class T>
PyObject* box(PyTypeObject* type, T value) {
    auto* o = reinterpret_cast<Boxed<T>*>(type->tp_alloc(type, 0));
    if (!o) return nullptr;
    // Placement new because tp_alloc returned raw memory; the value is moved in, so a Layout's
    // vector of axes is not copied.
    new (&o->value) T(std::move(value));
    return reinterpret_cast<PyObject*>(o);
}

template <class T>
void boxed_dealloc(PyObject* o) {
    PyTypeObject* type = Py_TYPE(o);
    // The value is destroyed before the memory is freed, and the type reference is dropped last
    // because heap types are owned by their instances and tp_free still uses the type.
    reinterpret_cast<Boxed<T>*>(o)->value.~T();
    type->tp_free(o);
    Py_DECREF(type);
}

PyObject* make_type(PyTypeObject*& slot, const char* name, int size, const char* doc, PyGetSetDef* getset,
                    destructor dealloc, reprfunc repr) {
    // A second call hands out a new reference to the type already made rather than making another.
    if (slot) return Py_NewRef(reinterpret_cast<PyObject*>(slot));
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
        {Py_tp_doc, const_cast<char*>(doc)},
        {Py_tp_getset, getset},
        {repr ? Py_tp_repr : 0, reinterpret_cast<void*>(repr)},
        {0, nullptr},
    };
    PyType_Spec type_spec = {name, size, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    PyObject* type = PyType_FromSpec(&type_spec);
    if (!type) return nullptr;
    // The slot keeps its own reference; the returned one goes to the caller.
    slot = reinterpret_cast<PyTypeObject*>(Py_NewRef(type));
    return type;
}

// ---- Rect ----

PyObject* rect_field(PyObject* self, void* closure) {
    const plot::Rect& r = reinterpret_cast<PyRect*>(self)->value;
    // The closure is the index given in rect_getset; 4 and 5 derive the far edges, e.g. x=10, w=30
    // gives x1=40.
    switch (reinterpret_cast<intptr_t>(closure)) {
    case 0: return PyFloat_FromDouble(r.x);
    case 1: return PyFloat_FromDouble(r.y);
    case 2: return PyFloat_FromDouble(r.w);
    case 3: return PyFloat_FromDouble(r.h);
    case 4: return PyFloat_FromDouble(r.x + r.w);
    default: return PyFloat_FromDouble(r.y + r.h);
    }
}

PyObject* rect_repr(PyObject* self) {
    const plot::Rect& r = reinterpret_cast<PyRect*>(self)->value;
    std::string s = "Rect(x=";
    // Two decimals each, so x = 1.5 prints as x=1.50.
    numfmt::append_fixed(s, r.x, 2);
    s += ", y=";
    numfmt::append_fixed(s, r.y, 2);
    s += ", w=";
    numfmt::append_fixed(s, r.w, 2);
    s += ", h=";
    numfmt::append_fixed(s, r.h, 2);
    s += ")";
    return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// Each attribute carries its own docstring, so introspection and the API
// reference say what the rectangle is.
#define QB_GET(NAME, FN, I, DOC) {NAME, FN, nullptr, DOC, reinterpret_cast<void*>(intptr_t{I})}

PyGetSetDef rect_getset[] = {
    QB_GET("x", rect_field, 0, "Left edge, in points."),
    QB_GET("y", rect_field, 1, "Top edge, in points (y grows downwards)."),
    QB_GET("w", rect_field, 2, "Width, in points."),
    QB_GET("h", rect_field, 3, "Height, in points."),
    QB_GET("x1", rect_field, 4, "Right edge: x + w, computed on each read."),
    QB_GET("y1", rect_field, 5, "Bottom edge: y + h, computed on each read."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- AxesLayout ----

PyObject* axes_field(PyObject* self, void* closure) {
    const plot::AxesLayout& a = reinterpret_cast<PyAxesLayout*>(self)->value;
    const plot::Rect* fields[] = {&a.cell, &a.plot, &a.title, &a.xlabel, &a.ylabel, &a.x_tick, &a.y_tick, &a.cbar};
    // The closure indexes this array in the same order as axes_getset; each read boxes a fresh
    // Rect copy.
    return make_rect(*fields[reinterpret_cast<intptr_t>(closure)]);
}

PyGetSetDef axes_getset[] = {
    QB_GET("cell", axes_field, 0,
           "The grid cell of the axes (all the cells it spans, with the gaps between them)."),
    QB_GET("plot", axes_field, 1, "The plot area, inside all the bands."),
    QB_GET("title", axes_field, 2, "The title band across the top of the cell."),
    QB_GET("xlabel", axes_field, 3, "The x-label band, below the x-tick band and as wide as the plot."),
    QB_GET("ylabel", axes_field, 4, "The y-label band at the cell's left edge, the full cell height."),
    QB_GET("x_tick", axes_field, 5, "The x-tick band directly below the plot."),
    QB_GET("y_tick", axes_field, 6, "The y-tick band right of the y-label band, as tall as the plot."),
    QB_GET("cbar", axes_field, 7,
           "The colorbar band: below the x-label band when its height was given, else the strip at the cell's "
           "right edge."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- Layout ----

PyObject* layout_field(PyObject* self, void* closure) {
    const plot::Layout& l = reinterpret_cast<PyLayout*>(self)->value;
    switch (reinterpret_cast<intptr_t>(closure)) {
    case 0: {
        // A new list on every read, holding one fresh AxesLayout per axes.
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(l.axes.size()));
        if (!list) return nullptr;
        for (size_t i = 0; i < l.axes.size(); ++i) {
            PyObject* a = make_axes_layout(l.axes[i]);
            if (!a) {
                // Items not yet filled are null, which the list's deallocation tolerates.
                Py_DECREF(list);
                return nullptr;
            }
            // Steals the reference to a, so no decref follows.
            PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), a);
        }
        return list;
    }
    case 1: return make_rect(l.suptitle);
    default: return make_rect(l.legend);
    }
}

PyGetSetDef layout_getset[] = {
    QB_GET("axes", layout_field, 0,
           "One AxesLayout per axes: the grid positions in row-major order, or one per span in the order given."),
    QB_GET("suptitle", layout_field, 1,
           "The figure-title band across the full inner width, over the legend column too."),
    QB_GET("legend", layout_field, 2, "The legend column at the right of the grid."),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef QB_GET

}  // namespace

PyObject* create_rect_type() {
    return make_type(g_rect, "_quorbane_core.Rect", sizeof(PyRect),
                     "An axis-aligned rectangle `(x, y, w, h)` returned by [`solve_layout`].", rect_getset,
                     boxed_dealloc<plot::Rect>, rect_repr);
}

PyObject* create_axes_layout_type() {
    return make_type(g_axes, "_quorbane_core.AxesLayout", sizeof(PyAxesLayout),
                     "Computed rectangles for one axes.", axes_getset, boxed_dealloc<plot::AxesLayout>,
                     nullptr);
}

PyObject* create_layout_type() {
    return make_type(g_layout, "_quorbane_core.Layout", sizeof(PyLayout), "The full solved figure layout.",
                     layout_getset, boxed_dealloc<plot::Layout>, nullptr);
}

// These read the type pointers directly, so the create functions must have run first.
PyObject* make_rect(const plot::Rect& r) { return box(g_rect, r); }
PyObject* make_axes_layout(const plot::AxesLayout& a) { return box(g_axes, a); }
PyObject* make_layout(plot::Layout&& l) { return box(g_layout, std::move(l)); }

}  // namespace qb::py
