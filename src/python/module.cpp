// The module object: multi-phase initialisation with a single execution step
// that adds the five classes, then every registered function in table order.
#include "python/bind.hpp"
#include "python/layout_types.hpp"
#include "python/pixels_type.hpp"
#include "python/scene_type.hpp"
#include "util/parallel.hpp"

namespace qb::py {
namespace {

// Takes ownership of type: the module gets its own reference and this one is dropped either way; a
// null type means its creator already set the error.
int add_type(PyObject* module, const char* name, PyObject* type) {
    if (!type) return -1;
    int r = PyModule_AddObjectRef(module, name, type);
    Py_DECREF(type);
    return r;
}

int module_exec(PyObject* module) {
    // Rejects anything other than a module object, since the calls below need one.
    if (!PyModule_Check(module)) {
        PyErr_SetString(PyExc_TypeError, "module execution step expects a module object");
        return -1;
    }
    parallel::limit_worker_stack_from_environment();
    if (add_type(module, "Scene", create_scene_type()) < 0) return -1;
    if (add_type(module, "Rect", create_rect_type()) < 0) return -1;
    if (add_type(module, "AxesLayout", create_axes_layout_type()) < 0) return -1;
    if (add_type(module, "Layout", create_layout_type()) < 0) return -1;
    if (add_type(module, "RgbaPixels", create_rgba_pixels_type()) < 0) return -1;
    PyObject* modname = PyModule_GetNameObject(module);
    if (!modname) return -1;
    // Owns modname until return; each function object below takes its own reference to it as its
    // module name.
    Ref name_ref(modname);
    const auto functions = definitions(DefKind::Function);
    if (!functions) return -1;
    for (Def* d : *functions) {
        // Default values are prepared before the function object exists; a failure stops the whole
        // execution step.
        if (!make_defaults(d->sig)) return -1;
        Ref fn(PyCFunction_NewEx(&d->method, module, modname));
        if (!fn) return -1;
        // Functions come after the classes and in table order, so a later function with the same
        // name replaces the earlier attribute.
        if (PyModule_AddObjectRef(module, d->sig.name.c_str(), fn.get()) < 0) return -1;
    }
    return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "_quorbane_core",
    "",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace qb::py

PyMODINIT_FUNC PyInit__quorbane_core(void) { return PyModuleDef_Init(&qb::py::module_def); }
