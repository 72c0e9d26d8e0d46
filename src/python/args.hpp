// Binding of call arguments to parameters, driven by the signature line that
// also heads the docstring. The line is parsed once; it gives the parameter
// names, their defaults and the callable's name for interpreter-style errors.
#pragma once

#include "python/pyref.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace qb::py {

struct Param {
    std::string name;
    std::string default_text;  // empty when required
    // The default as a Python object, made at module set-up and kept for the
    // life of the process (never released: definitions outlive the interpreter).
    PyObject* default_value = nullptr;
};

struct Signature {
    std::string name;      // "nice_ticks", "add_path"
    std::string qualname;  // "nice_ticks()" or "Scene.add_path()", used in errors
    bool has_self = false; // the line starts with $self
    std::vector<Param> params;
};

// Parses "name($self, a, b=1.0, c=\"x\")". `overrides` gives the values of
// defaults written "..." as "name=value, ..." in the same literal syntax.
// `owner` is the class name for methods ("Scene"), empty for functions.
Signature parse_signature(std::string_view line, std::string_view owner,
                          std::string_view overrides = {});

// Creates the Python objects for every default. Literals are None, True,
// False, integers, floats, double-quoted strings and tuples of literals.
// Returns false with a Python error set on failure.
bool make_defaults(Signature& sig);

// Fills out[i] (borrowed references) for every parameter from the positional
// and keyword arguments of a vectorcall, with defaults for the rest. Returns
// false with the interpreter-style TypeError set when binding fails.
bool bind_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               PyObject** out);

}  // namespace qb::py
