/*
 * Turns a textual signature such as "name($self, a, b=1)" into a Signature and binds vectorcall
 * arguments to it. parse_signature splits the parameter list, and per-name overrides can replace
 * default texts. make_defaults then turns each default text into a Python object with
 * parse_literal, and it must run before bind_args, which treats a parameter as optional only once
 * its default_value is set. bind_args fills one slot per parameter with borrowed references, from
 * the caller's arguments or those defaults, and raises TypeErrors worded like the interpreter's.
 */
#include "python/args.hpp"

#include <cstdlib>
#include <string>

namespace qb::py {

namespace {

// Strips spaces only; tabs and newlines stay.
std::string_view trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Splits on commas that are not inside parentheses or quotes.
std::vector<std::string_view> split_top(std::string_view s) {
    std::vector<std::string_view> parts;
    int depth = 0;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // A quote toggles quoting with no escape handling, so commas and parentheses between
        // quotes never split.
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) {
            parts.push_back(trim(s.substr(start, i - start)));
            start = i + 1;
        }
    }
    // An empty trailing part is dropped, so "(1,)" gives one item and "" gives none; empty parts
    // before the last are kept.
    auto last = trim(s.substr(start));
    if (!last.empty()) parts.push_back(last);
    return parts;
}

// Returns a new reference, or nullptr with a Python error set; string contents are taken verbatim,
// without escape processing.
PyObject* parse_literal(std::string_view t) {
    t = trim(t);
    if (t == "None") return Py_NewRef(Py_None);
    if (t == "True") return Py_NewRef(Py_True);
    if (t == "False") return Py_NewRef(Py_False);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
        return PyUnicode_FromStringAndSize(t.data() + 1, static_cast<Py_ssize_t>(t.size() - 2));
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
        // Items parse recursively, so nested tuples work; PyTuple_SET_ITEM takes over each item's
        // reference, and tup keeps the partly filled tuple on an early return.
        auto items = split_top(t.substr(1, t.size() - 2));
        Ref tup(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
        if (!tup) return nullptr;
        for (size_t i = 0; i < items.size(); ++i) {
            PyObject* item = parse_literal(items[i]);
            if (!item) return nullptr;
            PyTuple_SET_ITEM(tup.get(), static_cast<Py_ssize_t>(i), item);
        }
        return tup.release();
    }
    std::string s(t);
    // Text with no '.', 'e' or 'E' is read as a base-10 int, so "10" gives an int and "1e3" gives
    // a float; strtod must consume the whole text.
    if (s.find_first_of(".eE") == std::string::npos) return PyLong_FromString(s.c_str(), nullptr, 10);
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) {
        PyErr_Format(PyExc_SystemError, "bad default literal: %s", s.c_str());
        return nullptr;
    }
    return PyFloat_FromDouble(v);
}

std::string quoted_list(const std::vector<std::string_view>& names) {
    // 'a'; 'a' and 'b'; 'a', 'b', and 'c' (the interpreter's wording)
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            // For three names, i = 1 adds ", " and i = 2 adds ", and ", giving 'a', 'b', and 'c'.
            if (names.size() > 2) out += ",";
            out += i + 1 == names.size() ? " and " : " ";
        }
        out += "'";
        out += names[i];
        out += "'";
    }
    return out;
}

}  // namespace

Signature parse_signature(std::string_view line, std::string_view owner, std::string_view overrides) {
    Signature sig;
    auto open = line.find('(');
    sig.name = std::string(line.substr(0, open));
    sig.qualname = owner.empty() ? sig.name + "()" : std::string(owner) + "." + sig.name + "()";
    // The parameters lie between the first '(' and the last ')'; "$self" only sets has_self and
    // takes no slot.
    auto inner = line.substr(open + 1, line.rfind(')') - open - 1);
    for (auto part : split_top(inner)) {
        if (part == "$self") {
            sig.has_self = true;
            continue;
        }
        Param p;
        auto eq = part.find('=');
        p.name = std::string(trim(part.substr(0, eq)));
        if (eq != std::string_view::npos) p.default_text = std::string(trim(part.substr(eq + 1)));
        sig.params.push_back(std::move(p));
    }
    // Each override is "name=text"; names matching no parameter are ignored.
    for (auto ov : split_top(overrides)) {
        auto eq = ov.find('=');
        auto name = trim(ov.substr(0, eq));
        for (auto& p : sig.params)
            if (p.name == name) p.default_text = std::string(trim(ov.substr(eq + 1)));
    }
    return sig;
}

// Parameters already holding a value are skipped, so a second call parses nothing twice; on
// failure it stops with the error set, keeping values parsed so far.
bool make_defaults(Signature& sig) {
    for (auto& p : sig.params) {
        if (p.default_text.empty() || p.default_value) continue;
        PyObject* v = parse_literal(p.default_text);
        if (!v) return false;
        p.default_value = v;
    }
    return true;
}

// Follows the vectorcall layout: args holds nargs positional values followed by one value per name
// in kwnames; out needs one slot per parameter.
bool bind_args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
               PyObject** out) {
    const auto n = static_cast<Py_ssize_t>(sig.params.size());
    const char* q = sig.qualname.c_str();
    if (nargs > n) {
        Py_ssize_t required = 0;
        for (const auto& p : sig.params)
            if (p.default_text.empty()) ++required;
        // Counts parameters by default text, e.g. two parameters, one with a default, and three
        // arguments give "takes from 1 to 2 positional arguments but 3 were given".
        if (required == n)
            PyErr_Format(PyExc_TypeError, "%s takes %zd positional argument%s but %zd %s given", q, n,
                         n == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
        else
            PyErr_Format(PyExc_TypeError, "%s takes from %zd to %zd positional arguments but %zd %s given",
                         q, required, n, nargs, nargs == 1 ? "was" : "were");
        return false;
    }
    for (Py_ssize_t i = 0; i < n; ++i) out[i] = i < nargs ? args[i] : nullptr;
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            Py_ssize_t idx = -1;
            for (Py_ssize_t i = 0; i < n; ++i) {
                if (PyUnicode_CompareWithASCIIString(key, sig.params[static_cast<size_t>(i)].name.c_str()) == 0) {
                    idx = i;
                    break;
                }
            }
            if (idx < 0) {
                PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", q, key);
                return false;
            }
            // A slot already filled by position or an earlier keyword is a duplicate.
            if (out[idx]) {
                PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%U'", q, key);
                return false;
            }
            out[idx] = args[nargs + k];
        }
    }
    std::vector<std::string_view> missing;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (out[i]) continue;
        const auto& p = sig.params[static_cast<size_t>(i)];
        // Defaults are borrowed from the signature, which must outlive the call's use of out.
        if (p.default_value)
            out[i] = p.default_value;
        else
            missing.push_back(p.name);
    }
    if (!missing.empty()) {
        PyErr_Format(PyExc_TypeError, "%s missing %zd required positional argument%s: %s", q,
                     static_cast<Py_ssize_t>(missing.size()), missing.size() == 1 ? "" : "s",
                     quoted_list(missing).c_str());
        return false;
    }
    return true;
}

}  // namespace qb::py
