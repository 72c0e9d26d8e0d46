// The one binding mechanism behind every module function and Scene method.
//
//     QB_FUNCTION(data_range, 5, "data_range(values)", "Finite (min, max) ...",
//         [](F64Data values) { return plot::data_range(values); })
//
//     QB_METHOD(to_svg, 19, "to_svg($self, dpi=...)", "dpi=200.0", "Renders ...",
//         [](SceneRead scene, double dpi) { ... })
//
// The number is the definition's place in the module (functions) or in the
// Scene method table (methods); the module adds them in that order whatever
// the order of the source files. The signature line is parsed once and serves
// binding by position and keyword, interpreter-style binding errors, the
// docstring head and introspection. Defaults written "..." take their values
// from the override list. The lambda's parameter types select the argument
// kinds (python/convert.hpp) and its return type the result kind; a method's
// first parameter is `SceneRead` (shared borrow) or `SceneWrite` (exclusive).
// All arguments are converted before the borrow is taken and the core is
// called, so a failing conversion changes nothing.
#pragma once

#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/scene_type.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace qb::py {

enum class DefKind { Function, Method };

using FastKwFn = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

struct Def {
    DefKind kind = DefKind::Function;
    int index = 0;
    Signature sig;
    std::string doc;  // "signature\n--\n\ndescription"
    PyMethodDef method{};
};

std::vector<Def*>& registry();
// Definitions of one kind in table order. Their numbers must be 1..n, each
// used once: otherwise sets ImportError naming the first bad row and returns
// nullopt, so a module built with a clash fails to import.
std::optional<std::vector<Def*>> definitions(DefKind kind);

// Sets the Python exception for a failed conversion of parameter `name`.
void raise_arg_error(const ArgError& e, const std::string& name);

template <class T>
inline constexpr bool is_self_kind =
    std::is_same_v<std::remove_cvref_t<T>, SceneRead> || std::is_same_v<std::remove_cvref_t<T>, SceneWrite>;

template <class F>
struct LambdaTraits : LambdaTraits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct LambdaTraits<R (C::*)(A...) const> {
    using Args = std::tuple<A...>;
};

template <class Tuple>
struct DropFirst;
template <class A0, class... A>
struct DropFirst<std::tuple<A0, A...>> {
    using type = std::tuple<A...>;
};

template <class P>
std::remove_cvref_t<P> convert_param(const Signature& sig, PyObject* const* slots, size_t i) {
    try {
        return from_python<std::remove_cvref_t<P>>(slots[i]);
    } catch (const ArgError& e) {
        raise_arg_error(e, sig.params[i].name);
        throw PythonError{};
    }
}

template <class... P, size_t... I>
std::tuple<std::remove_cvref_t<P>...> convert_params(const Signature& sig, [[maybe_unused]] PyObject* const* slots,
                                                     std::tuple<P...>*, std::index_sequence<I...>) {
    // Braced initialisation converts left to right: the first failure stops the call.
    return std::tuple<std::remove_cvref_t<P>...>{convert_param<P>(sig, slots, I)...};
}

template <class R>
PyObject* result_to_python(R&& r) {
    return to_python(std::forward<R>(r));
}

template <class Fn, class Params, class Self>
PyObject* call_converted(Fn fn, const Def& d, PyObject* self, Params&& params) {
    auto call = [&](auto&... head) -> PyObject* {
        using R = decltype(std::apply([&](auto&&... a) { return fn(head..., std::move(a)...); },
                                      std::move(params)));
        if constexpr (std::is_void_v<R>) {
            std::apply([&](auto&&... a) { fn(head..., std::move(a)...); }, std::move(params));
            return Py_NewRef(Py_None);
        } else {
            return result_to_python(
                std::apply([&](auto&&... a) { return fn(head..., std::move(a)...); }, std::move(params)));
        }
    };
    if constexpr (std::is_same_v<Self, SceneRead>) {
        SharedBorrow b(reinterpret_cast<PyScene*>(self));
        SceneRead r{b};
        return call(r);
    } else if constexpr (std::is_same_v<Self, SceneWrite>) {
        ExclusiveBorrow b(reinterpret_cast<PyScene*>(self));
        SceneWrite w{b};
        return call(w);
    } else {
        return call();
    }
}

template <class Tag>
Def& def_storage() {
    static Def d;
    return d;
}

template <class Tag>
PyObject* trampoline(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    using Traits = LambdaTraits<std::remove_cvref_t<decltype(Tag::fn)>>;
    using All = typename Traits::Args;
    const Def& d = def_storage<Tag>();
    constexpr bool has_self = [] {
        if constexpr (std::tuple_size_v<All> == 0)
            return false;
        else
            return is_self_kind<std::tuple_element_t<0, All>>;
    }();
    using Params = std::conditional_t<has_self, typename DropFirst<std::conditional_t<has_self, All, std::tuple<int>>>::type, All>;
    using Self = std::conditional_t<has_self, std::remove_cvref_t<std::tuple_element_t<0, std::conditional_t<has_self, All, std::tuple<int>>>>, void>;
    constexpr size_t n = std::tuple_size_v<Params>;

    PyObject* slots[n > 0 ? n : 1];
    if (!bind_args(d.sig, args, nargs, kwnames, slots)) return nullptr;
    try {
        auto params = convert_params(d.sig, slots, static_cast<Params*>(nullptr), std::make_index_sequence<n>{});
        return call_converted<decltype(Tag::fn), decltype(params), Self>(Tag::fn, d, self, std::move(params));
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
}

void prepare_def(Def& d, DefKind kind, int index, const char* signature, const char* overrides,
                 const char* doc, FastKwFn fn);

template <class Tag>
bool register_def(DefKind kind, int index, const char* signature, const char* overrides, const char* doc) {
    Def& d = def_storage<Tag>();
    prepare_def(d, kind, index, signature, overrides, doc, &trampoline<Tag>);
    registry().push_back(&d);
    return true;
}

}  // namespace qb::py

#define QB_DEF_IMPL(KIND, ID, INDEX, SIGNATURE, OVERRIDES, DOC, ...)                        \
    namespace {                                                                              \
    struct ID {                                                                              \
        static constexpr auto fn = __VA_ARGS__;                                              \
    };                                                                                       \
    [[maybe_unused]] const bool ID##_registered =                                            \
        ::qb::py::register_def<ID>(::qb::py::DefKind::KIND, INDEX, SIGNATURE, OVERRIDES, DOC); \
    }

#define QB_FUNCTION(NAME, INDEX, SIGNATURE, DOC, ...) \
    QB_DEF_IMPL(Function, qb_fn_##NAME, INDEX, SIGNATURE, "", DOC, __VA_ARGS__)
#define QB_METHOD(NAME, INDEX, SIGNATURE, OVERRIDES, DOC, ...) \
    QB_DEF_IMPL(Method, qb_method_##NAME, INDEX, SIGNATURE, OVERRIDES, DOC, __VA_ARGS__)
