/*
 * Implements the Python Scene type: construction from width and height, teardown of the drawing
 * tree, and the borrow counter that keeps readers and builders apart. The type's methods come from
 * the registered method definitions, gathered into a static table when the type is made. A borrow
 * changes the counter by compare-and-swap on construction and undoes the change on destruction; a
 * conflict sets RuntimeError and throws PythonError.
 */
#include "python/scene_type.hpp"

#include "python/bind.hpp"

namespace qb::py {

namespace {

// Set once by create_scene_type; scene_type returns it for instance checks.
PyTypeObject* g_scene_type = nullptr;

constexpr const char* kSceneDoc =
    "Scene(width, height)\n--\n\n"
    "A figure under construction: a retained drawing tree of paths, text, images,\n"
    "markers and groups on a page of `width` x `height` points (y down), written\n"
    "out as PNG, SVG or PDF.";

PyObject* scene_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const Signature sig = parse_signature("__new__(width, height)", "Scene");
    // Flatten to the vectorcall layout so the shared binder applies.
    std::vector<PyObject*> flat;
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < nargs; ++i) flat.push_back(PyTuple_GET_ITEM(args, i));
    Ref kwnames;
    if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
        kwnames = Ref(PyTuple_New(PyDict_GET_SIZE(kwargs)));
        if (!kwnames) return nullptr;
        Py_ssize_t pos = 0, k = 0;
        PyObject *key, *value;
        // Names and values are taken in the same dictionary order, so each value lines up with its
        // name in kwnames.
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            PyTuple_SET_ITEM(kwnames.get(), k++, Py_NewRef(key));
            flat.push_back(value);
        }
    }
    // One slot per parameter of the signature: width, then height.
    PyObject* slots[2];
    if (!bind_args(sig, flat.data(), nargs, kwnames.get(), slots)) return nullptr;
    try {
        auto [width, height] = convert_params(sig, slots, static_cast<std::tuple<double, double>*>(nullptr),
                                              std::make_index_sequence<2>{});
        // The builder is made before the object; if allocation then fails, the unique_ptr frees
        // it.
        auto builder = std::make_unique<SceneBuilder>(width, height);
        auto* self = reinterpret_cast<PyScene*>(type->tp_alloc(type, 0));
        if (!self) return nullptr;
        self->builder = builder.release();
        new (&self->borrow) std::atomic<int>(0);
        return reinterpret_cast<PyObject*>(self);
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

// Takes a scene's nodes apart in a loop, children moved out of every group
// before the group goes: the nodes' own destructors would recurse once per
// level of nested groups, on whatever thread drops the scene.
void release_nodes(SceneBuilder& builder) {
    for (size_t i = 0; i < SceneBuilder::kMaxGroupDepth; ++i) builder.end_group();  // closes what is still open
    std::vector<std::vector<Node>> pending;
    // const_cast because the builder only hands out a const record; the builder is deleted right
    // after, so nothing reads the emptied list.
    pending.push_back(std::move(const_cast<SceneRecord&>(builder.record()).nodes));  // the builder goes next
    while (!pending.empty()) {
        std::vector<Node> list = std::move(pending.back());
        pending.pop_back();
        for (Node& n : list)
            if (auto* g = std::get_if<Group>(&n); g && !g->children.empty()) pending.push_back(std::move(g->children));
    }
}

void scene_dealloc(PyObject* o) {
    auto* self = reinterpret_cast<PyScene*>(o);
    PyTypeObject* type = Py_TYPE(o);
    if (self->builder) release_nodes(*self->builder);
    delete self->builder;
    self->builder = nullptr;
    type->tp_free(o);
    Py_DECREF(type);
}

}  // namespace

PyTypeObject* scene_type() { return g_scene_type; }

PyObject* create_scene_type() {
    if (g_scene_type) return Py_NewRef(reinterpret_cast<PyObject*>(g_scene_type));
    // Static because the type keeps pointing into this table after creation; it is cleared in case
    // an earlier attempt stopped partway.
    static std::vector<PyMethodDef> methods;
    methods.clear();
    const auto defs = definitions(DefKind::Method);
    if (!defs) return nullptr;
    for (Def* d : *defs) {
        if (!make_defaults(d->sig)) return nullptr;
        methods.push_back(d->method);
    }
    // A null entry ends the method table.
    methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(scene_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(scene_dealloc)},
        {Py_tp_doc, const_cast<char*>(kSceneDoc)},
        {Py_tp_methods, methods.data()},
        {0, nullptr},
    };
    PyType_Spec type_spec = {"_quorbane_core.Scene", sizeof(PyScene), 0, Py_TPFLAGS_DEFAULT, slots};
    PyObject* type = PyType_FromSpec(&type_spec);
    if (!type) return nullptr;
    g_scene_type = reinterpret_cast<PyTypeObject*>(Py_NewRef(type));
    return type;
}

SharedBorrow::SharedBorrow(PyScene* s) : s_(s) {
    // compare_exchange_weak reloads cur on failure, so the loop retries with the current count and
    // fails at once once a writer holds it; 2 readers become 3.
    int cur = s->borrow.load(std::memory_order_relaxed);
    do {
        if (cur < 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            throw PythonError{};
        }
    } while (!s->borrow.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire,
                                              std::memory_order_relaxed));
}

SharedBorrow::~SharedBorrow() {
    if (s_) s_->borrow.fetch_sub(1, std::memory_order_release);
}

ExclusiveBorrow::ExclusiveBorrow(PyScene* s) : s_(s) {
    int expected = 0;
    // Only a free scene can be taken; any reader or writer makes this fail immediately.
    if (!s->borrow.compare_exchange_strong(expected, -1, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
        PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        throw PythonError{};
    }
}

// Storing 0 is enough, since only this writer could change the counter while it held -1.
ExclusiveBorrow::~ExclusiveBorrow() { s_->borrow.store(0, std::memory_order_release); }

}  // namespace qb::py
