/*
 * Keeps every Def in one process-wide list, orders and checks the table numbers of one kind before
 * the module adds them, and fills each Def's PyMethodDef from its parsed signature line. It also
 * turns a failed argument conversion into a TypeError that names the parameter and chains the
 * original error as its cause. prepare_def must run before a Def is used, because the method
 * entry's name and doc pointers point into that Def's own strings.
 */
#include "python/bind.hpp"

#include <algorithm>

namespace qb::py {

// A function-local static is built on first use. Registrations run from static initialisers in
// other files, possibly before this file's namespace-scope objects would have been initialised.
std::vector<Def*>& registry() {
    static std::vector<Def*> defs;
    return defs;
}

std::optional<std::vector<Def*>> definitions(DefKind kind) {
    std::vector<Def*> out;
    for (Def* d : registry())
        if (d->kind == kind) out.push_back(d);
    // By number, then name: the registration order across files is not fixed,
    // and the error below should name the same pair every time.
    std::sort(out.begin(), out.end(), [](const Def* a, const Def* b) {
        return a->index != b->index ? a->index < b->index : a->sig.name < b->sig.name;
    });
    const char* table = kind == DefKind::Method ? "Scene method table" : "function table";
    // Rows must read 1, 2, ..., n after sorting. For numbers 1, 2, 2, 4, at i = 2 the expected row
    // is 3 and the found row equals the previous one, so the error is "row 2 is defined twice".
    // For 1, 3, at i = 1 the error is "expected row 2, found row 3".
    for (size_t i = 0; i < out.size(); ++i) {
        const int expected = static_cast<int>(i) + 1;
        if (out[i]->index == expected) continue;
        if (i > 0 && out[i]->index == out[i - 1]->index)
            PyErr_Format(PyExc_ImportError, "%s row %d is defined twice (%s, %s)", table, out[i]->index,
                         out[i - 1]->sig.name.c_str(), out[i]->sig.name.c_str());
        else
            PyErr_Format(PyExc_ImportError, "%s: expected row %d, found row %d (%s)", table, expected,
                         out[i]->index, out[i]->sig.name.c_str());
        return std::nullopt;
    }
    return out;
}

void prepare_def(Def& d, DefKind kind, int index, const char* signature, const char* overrides,
                 const char* doc, FastKwFn fn) {
    d.kind = kind;
    d.index = index;
    d.sig = parse_signature(signature, kind == DefKind::Method ? "Scene" : "", overrides);
    // The "signature\n--\n\n" head is the CPython docstring convention from which
    // __text_signature__ and inspect.signature read the signature.
    d.doc = std::string(signature) + "\n--\n\n" + doc;
    // ml_name and ml_doc point into d.sig.name and d.doc, so those strings must not be reassigned
    // once this has run, or the pointers would dangle.
    d.method.ml_name = d.sig.name.c_str();
    d.method.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn));
    // These flags make the interpreter call the stored function with (self, args, nargs, kwnames),
    // which is the FastKwFn shape.
    d.method.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    d.method.ml_doc = d.doc.c_str();
}

void raise_arg_error(const ArgError& e, const std::string& name) {
    const std::string prefix = "argument '" + name + "': ";
    Ref cause;
    if (e.python_set) {
        // A TypeError that is already set is taken over as the cause, and only its message gains
        // the parameter prefix.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;  // other errors propagate unchanged
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        // Normalising makes `value` an exception instance, so it can be stringified and chained.
        PyErr_NormalizeException(&type, &value, &tb);
        if (tb) PyException_SetTraceback(value, tb);
        Py_XDECREF(type);
        Py_XDECREF(tb);
        cause = Ref(value);
    } else if (e.type != PyExc_TypeError) {
        PyErr_SetString(e.type, e.message.c_str());
        return;
    } else {
        cause = Ref(PyObject_CallFunction(PyExc_TypeError, "s#", e.message.data(),
                                          static_cast<Py_ssize_t>(e.message.size())));
        if (!cause) return;
    }
    Ref text(PyObject_Str(cause.get()));
    if (!text) return;
    // For parameter "dpi" and cause text "must be a number", the new message is "argument 'dpi':
    // must be a number". %U takes the str object itself.
    Ref message(PyUnicode_FromFormat("%s%U", prefix.c_str(), text.get()));
    if (!message) return;
    Ref exc(PyObject_CallOneArg(PyExc_TypeError, message.get()));
    if (!exc) return;
    // PyException_SetCause steals the reference, so the Ref gives it up.
    PyException_SetCause(exc.get(), cause.release());
    PyErr_SetObject(PyExc_TypeError, exc.get());
}

}  // namespace qb::py
