// The Python `Scene` object: a scene under construction plus its borrow state.
// Readers (outputs, measuring) share the scene; builders take it exclusively.
// The state changes by compare-and-swap because a reader may hold it on a
// thread that has released the interpreter lock; conflicts fail at once.
#pragma once

#include "python/convert.hpp"

#include <atomic>

#include "scene/scene.hpp"

namespace qb::py {

struct PyScene {
    PyObject_HEAD
    SceneBuilder* builder;
    std::atomic<int> borrow;  // > 0: readers, -1: one writer, 0: free
};

PyTypeObject* scene_type();  // created by the module's execution step
PyObject* create_scene_type();

// RAII borrows; the constructor raises RuntimeError (as PythonError) on conflict.
class SharedBorrow {
public:
    explicit SharedBorrow(PyScene* s);
    ~SharedBorrow();
    SharedBorrow(SharedBorrow&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;
    const SceneRecord& record() const { return s_->builder->record(); }

private:
    PyScene* s_;
};

class ExclusiveBorrow {
public:
    explicit ExclusiveBorrow(PyScene* s);
    ~ExclusiveBorrow();
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
    SceneBuilder& builder() const { return *s_->builder; }

private:
    PyScene* s_;
};

// The `$self` parameter kinds of Scene methods: a reader's view or a builder's.
struct SceneRead {
    const SharedBorrow& borrow;
    const SceneRecord& record() const { return borrow.record(); }
};
struct SceneWrite {
    const ExclusiveBorrow& borrow;
    SceneBuilder& builder() const { return borrow.builder(); }
};

// A `Scene` passed as an argument (elements of `scenes`): a strong reference;
// take `shared()` while the interpreter lock is held.
class SceneArg {
public:
    explicit SceneArg(PyObject* o) : ref_(Ref::borrow(o)) {}
    SharedBorrow shared() const { return SharedBorrow(reinterpret_cast<PyScene*>(ref_.get())); }

private:
    Ref ref_;
};

template <>
struct Converter<SceneArg> {
    static SceneArg convert(PyObject* o) {
        if (!PyObject_TypeCheck(o, scene_type())) throw_not_instance(o, "Scene");
        return SceneArg(o);
    }
};

}  // namespace qb::py
