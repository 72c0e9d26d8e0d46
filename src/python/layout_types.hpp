// `Rect`, `AxesLayout` and `Layout`: immutable value records returned by the
// layout solver. They cannot be instantiated from Python; every attribute
// read returns a new object holding a copy.
#pragma once

#include "python/convert.hpp"
#include "plot/solve.hpp"

namespace qb::py {

PyObject* create_rect_type();
PyObject* create_axes_layout_type();
PyObject* create_layout_type();

PyObject* make_rect(const plot::Rect& r);
PyObject* make_axes_layout(const plot::AxesLayout& a);
PyObject* make_layout(plot::Layout&& l);

template <>
struct ToPython<plot::Rect> {
    static PyObject* convert(const plot::Rect& r) { return checked(make_rect(r)); }
};
template <>
struct ToPython<plot::AxesLayout> {
    static PyObject* convert(const plot::AxesLayout& a) { return checked(make_axes_layout(a)); }
};
template <>
struct ToPython<plot::Layout> {
    static PyObject* convert(plot::Layout l) { return checked(make_layout(std::move(l))); }
};

}  // namespace qb::py
