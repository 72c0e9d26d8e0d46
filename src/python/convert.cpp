/*
 * Converts Python arguments into the C++ values the boundary expects, and builds a few result
 * objects. Scalars go through the interpreter's own float, index and truth conversions, with its
 * errors passed on by `throw_python_set`. Float arrays and N x k arrays first try the buffer
 * protocol and copy a suitable block in one step, otherwise they fall back to the generic sequence
 * converters from the header. Each failure becomes an `ArgError` carrying either an exception
 * class and text or a flag meaning the interpreter's error is already set. `F64Slots` and
 * `ColorTuples` work together: a slot block from `PyMem_Malloc` is filled with tuple addresses and
 * then becomes a list's item array.
 */
#include "python/convert.hpp"

#include <bit>
#include <cstring>
#include <new>

#include "util/copy_large.hpp"
#include "util/numfmt.hpp"

namespace qb::py {

namespace {

// `tp_name` of an extension type carries its module, as in "numpy.bool", which `convert_bool`
// compares against.
const char* type_name(PyObject* o) { return Py_TYPE(o)->tp_name; }

// The type name as Python shows it: without the module prefix of built-ins.
std::string short_type_name(PyObject* o) {
    std::string name = type_name(o);
    return name;
}

}  // namespace

// Builds texts such as "'list' object is not an instance of 'tuple'"; None gets its own wording
// without "object".
[[noreturn]] void throw_not_instance(PyObject* obj, const char* expected) {
    std::string msg;
    if (obj == Py_None) {
        msg = "'None' is not an instance of '";
    } else {
        msg = "'";
        msg += short_type_name(obj);
        msg += "' object is not an instance of '";
    }
    msg += expected;
    msg += "'";
    throw ArgError{PyExc_TypeError, std::move(msg)};
}

[[noreturn]] void throw_overflow() {
    throw ArgError{PyExc_OverflowError, "out of range integral type conversion attempted"};
}

// No type or text: the binder is expected to report the exception the interpreter already set.
[[noreturn]] void throw_python_set() { throw ArgError{nullptr, {}, true}; }

double convert_double(PyObject* o) {
    // An exact float is read directly, skipping the `__float__` lookup.
    if (PyFloat_CheckExact(o)) return PyFloat_AS_DOUBLE(o);
    double v = PyFloat_AsDouble(o);
    // -1.0 is also a valid result, so only a pending error tells a failure apart.
    if (v == -1.0 && PyErr_Occurred()) throw_python_set();
    return v;
}

bool convert_bool(PyObject* o) {
    if (o == Py_True) return true;
    if (o == Py_False) return false;
    // NumPy's boolean scalar ("numpy.bool" since NumPy 2, "numpy.bool_" before)
    // converts through its __bool__.
    std::string_view name = type_name(o);
    if (name == "numpy.bool" || name == "numpy.bool_") {
        // PyObject_IsTrue returns -1 on error, 0 or 1 otherwise.
        int r = PyObject_IsTrue(o);
        if (r < 0) throw_python_set();
        return r != 0;
    }
    throw_not_instance(o, "bool");
}

std::string convert_string(PyObject* o) {
    if (!PyUnicode_Check(o)) throw_not_instance(o, "str");
    Py_ssize_t n = 0;
    // Taking the size keeps embedded NUL characters that a length-less read would cut off.
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (!s) throw_python_set();
    return std::string(s, static_cast<size_t>(n));
}

namespace {

// An int, or an object with __index__; floats are refused by the interpreter's
// own index conversion.
Ref as_index(PyObject* o) {
    // Ints are used as they are; any other object goes through `__index__`, which yields a new
    // reference.
    if (PyLong_Check(o)) return Ref::borrow(o);
    Ref idx(PyNumber_Index(o));
    if (!idx) throw_python_set();
    return idx;
}

}  // namespace

long long convert_signed(PyObject* o) {
    Ref idx = as_index(o);
    int overflow = 0;
    // `overflow` is set to +1 or -1 when the value lies beyond the long long range, and the result
    // is then -1 with no error set.
    long long v = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
    if (overflow) throw_overflow();
    // A genuine -1 has no pending error, so only the combination signals failure.
    if (v == -1 && PyErr_Occurred()) throw_python_set();
    return v;
}

unsigned long long convert_unsigned(PyObject* o) {
    Ref idx = as_index(o);
    int overflow = 0;
    long long sv = PyLong_AsLongLongAndOverflow(idx.get(), &overflow);
    // Below LLONG_MIN is always out of range for an unsigned result.
    if (overflow < 0) throw_overflow();
    if (overflow == 0) {
        if (sv == -1 && PyErr_Occurred()) throw_python_set();
        // Example: -1 comes back as sv = -1 with no error, so it is refused here as an overflow.
        if (sv < 0) throw_overflow();
        return static_cast<unsigned long long>(sv);
    }
    // Reached only above LLONG_MAX; for example 2**63 converts to 9223372036854775808, while
    // anything beyond ULLONG_MAX fails.
    unsigned long long v = PyLong_AsUnsignedLongLong(idx.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        // The interpreter's own OverflowError is replaced so that every range failure carries the
        // same text.
        PyErr_Clear();
        throw_overflow();
    }
    return v;
}

Py_ssize_t check_sequence(PyObject* o) {
    // A str is a sequence of one-character strings, so it is refused explicitly before the generic
    // check.
    if (PyUnicode_Check(o))
        throw ArgError{PyExc_TypeError, "a str cannot be taken as a sequence"};
    if (!PySequence_Check(o)) throw_not_instance(o, "Sequence");
    Py_ssize_t n = PySequence_Size(o);
    // The length is only a sizing hint: an object whose `__len__` fails is still iterated, with a
    // hint of 0.
    if (n < 0) {
        PyErr_Clear();
        return 0;
    }
    return n;
}

void check_tuple(PyObject* o, Py_ssize_t n) {
    if (!PyTuple_Check(o)) throw_not_instance(o, "tuple");
    Py_ssize_t got = PyTuple_GET_SIZE(o);
    if (got != n)
        throw ArgError{PyExc_ValueError, "expected tuple of length " + std::to_string(n) +
                                             ", but got tuple of length " + std::to_string(got)};
}

namespace {

// Whether a buffer format string denotes a native-order C double.
bool is_native_double_format(const char* fmt) {
    // Example on a little-endian machine: "d", "@d", "=d" and "<d" give true, while ">d" and "!d"
    // give false.
    if (!fmt) return false;  // no format means unsigned bytes
    std::string_view f = fmt;
    if (f.size() == 2) {
        char order = f[0];
        bool native = order == '@' || order == '=' ||
                      (std::endian::native == std::endian::little ? order == '<' : order == '>') ||
                      (std::endian::native == std::endian::big && order == '!');
        if (!native) return false;
        f.remove_prefix(1);
    }
    return f == "d";
}

// Releases the view on every exit, including exceptions, but only while `held` is set.
struct BufferView {
    Py_buffer view{};
    bool held = false;
    ~BufferView() {
        if (held) PyBuffer_Release(&view);
    }
};

// A float array given as a buffer that can be read as a block: one
// dimension, C-contiguous, native doubles, aligned. The view is held on
// success; any other buffer (or none) leaves nothing held and no error set.
bool block_double_view(PyObject* o, BufferView& b) {
    // A failure here just means the object has no buffer, so the error is cleared and the caller
    // falls back.
    if (PyObject_GetBuffer(o, &b.view, PyBUF_FULL_RO) != 0) {
        PyErr_Clear();
        return false;
    }
    b.held = true;
    const Py_buffer& v = b.view;
    // Requires 8-byte native doubles at an 8-byte-aligned address so the data can be read in place
    // as `double`.
    const bool usable = v.shape && v.strides && v.itemsize == 8 && is_native_double_format(v.format) &&
                        reinterpret_cast<uintptr_t>(v.buf) % 8 == 0;
    if (usable && v.ndim == 1 && PyBuffer_IsContiguous(&v, 'C')) return true;
    PyBuffer_Release(&b.view);
    b.held = false;
    return false;
}

// The float-array rules, into any owned destination of n 8-byte values
// (Out(n), out.data()).
template <class Out>
Out convert_f64_into(PyObject* o) {
    {
        BufferView b;
        // Same test as `block_double_view`, but the data is copied while the view is still held,
        // so the view need not outlive this block.
        if (PyObject_GetBuffer(o, &b.view, PyBUF_FULL_RO) == 0) {
            b.held = true;
            const Py_buffer& v = b.view;
            bool usable = v.shape && v.strides && v.itemsize == 8 && is_native_double_format(v.format) &&
                          reinterpret_cast<uintptr_t>(v.buf) % 8 == 0;
            if (usable && v.ndim == 1 && PyBuffer_IsContiguous(&v, 'C')) {
                // `len` is in bytes: a buffer of 1000 doubles has len 8000 and gives n = 1000.
                size_t n = static_cast<size_t>(v.len) / 8;
                Out out(n);
                copy_large(out.data(), v.buf, n * 8);
                return out;
            }
        } else {
            PyErr_Clear();
        }
    }
    // Anything not read as a block, including buffers of other formats or layouts, goes through
    // the per-item sequence conversion with its errors.
    auto values = from_python<std::vector<double>>(o);
    Out out(values.size());
    // memcpy is skipped when there are no values, since an empty vector's data() may be null.
    if (!values.empty()) std::memcpy(out.data(), values.data(), values.size() * sizeof(double));
    return out;
}

}  // namespace

F64Data convert_f64(PyObject* o) { return convert_f64_into<F64Data>(o); }

namespace {

// One element of a buffer, by its struct-module format character; false
// for a format this reading does not know.
bool buffer_element(const char* fmt, const char* p, double& out) {
    // A buffer without a format string holds unsigned bytes, hence 'B'.
    char c = fmt ? fmt[0] : 'B';
    if (c == '@' || c == '=' || c == '<' || c == '>' || c == '!') {
        if (c == '>' || c == '!') return false;  // byte-swapped on the machines we build for
        c = fmt[1];
    }
    // Refuses an empty type character, and a format of more than one character unless its first
    // character is '@', '=' or '<'.
    if (c == '\0' || (fmt && fmt[0] && fmt[1] && fmt[0] != '@' && fmt[0] != '=' && fmt[0] != '<')) return false;
    switch (c) {
    case 'd': { double v; std::memcpy(&v, p, 8); out = v; return true; }
    case 'f': { float v; std::memcpy(&v, p, 4); out = v; return true; }
    case 'B': out = static_cast<unsigned char>(*p); return true;
    case 'b': out = static_cast<signed char>(*p); return true;
    case 'h': { int16_t v; std::memcpy(&v, p, 2); out = v; return true; }
    case 'H': { uint16_t v; std::memcpy(&v, p, 2); out = v; return true; }
    case 'i': { int32_t v; std::memcpy(&v, p, 4); out = v; return true; }
    case 'I': { uint32_t v; std::memcpy(&v, p, 4); out = double(v); return true; }
    case 'l': case 'q': { int64_t v; std::memcpy(&v, p, 8); out = double(v); return true; }
    case 'L': case 'Q': { uint64_t v; std::memcpy(&v, p, 8); out = double(v); return true; }
    default: return false;
    }
}

// Bytes per item of each format character known to `buffer_element`; anything else counts as 1.
size_t format_size(char c) {
    switch (c) {
    case 'd': case 'l': case 'q': case 'L': case 'Q': return 8;
    case 'f': case 'i': case 'I': return 4;
    case 'h': case 'H': return 2;
    default: return 1;
    }
}

}  // namespace

namespace {

// An N x k array read row by row: `alloc(n)` makes room, `put(i, j, v)`
// stores element (i, j), and `block(format, p, n)` may take a C-contiguous
// array as one block, returning whether it did.
template <class Alloc, class Put, class Block>
void read_rows(PyObject* o, size_t k, Alloc&& alloc, Put&& put, Block&& block) {
    // Kept as text because every shape error below names the expected column count.
    const std::string cols = std::to_string(k);
    {
        BufferView b;
        if (PyObject_GetBuffer(o, &b.view, PyBUF_RECORDS_RO) == 0) {
            b.held = true;
            const Py_buffer& v = b.view;
            // A buffer of the wrong shape is an error rather than a fallback: the object chose the
            // buffer protocol.
            if (v.ndim != 2 || !v.shape)
                throw ArgError{PyExc_ValueError, "expected an N x " + cols + " array, but got an array of " +
                                                     std::to_string(v.ndim) + " dimension" +
                                                     (v.ndim == 1 ? "" : "s")};
            if (static_cast<size_t>(v.shape[1]) != k)
                throw ArgError{PyExc_ValueError, "expected an N x " + cols + " array, but got " +
                                                     std::to_string(v.shape[0]) + " x " + std::to_string(v.shape[1])};
            const char* fmt = v.format;
            // The type character after an optional '@', '=' or '<' order prefix; a missing format
            // means bytes.
            const char c = fmt && (fmt[0] == '@' || fmt[0] == '=' || fmt[0] == '<') ? fmt[1] : fmt ? fmt[0] : 'B';
            double probe;
            const char zero[8] = {};
            // Decoding zero bytes tests only whether the format is known; the size check then
            // refuses items whose itemsize differs from their format's size.
            if (!buffer_element(fmt, zero, probe) || size_t(v.itemsize) != format_size(c))
                throw ArgError{PyExc_TypeError, std::string("expected an array of numbers, but got items of format '") +
                                                    (fmt ? fmt : "B") + "'"};
            const size_t n = static_cast<size_t>(v.shape[0]);
            alloc(n);
            // A null `strides` means a C-contiguous layout. Example for k = 2 doubles: s0 = 16 and
            // s1 = 8.
            const Py_ssize_t s0 = v.strides ? v.strides[0] : v.shape[1] * v.itemsize;
            const Py_ssize_t s1 = v.strides ? v.strides[1] : v.itemsize;
            const char* base = static_cast<const char*>(v.buf);
            // Only packed rows are offered to `block`; a transposed or strided view fails the
            // stride test and is read element by element.
            if (s1 == v.itemsize && s0 == Py_ssize_t(k) * v.itemsize && block(c, base, n)) return;
            // One loop per element type, the type chosen once.
            auto rows_of = [&]<class T>(T) {
                for (size_t i = 0; i < n; ++i)
                    for (size_t j = 0; j < k; ++j) {
                        T e;
                        // memcpy reads each element without assuming the buffer is aligned for T.
                        std::memcpy(&e, base + Py_ssize_t(i) * s0 + Py_ssize_t(j) * s1, sizeof(T));
                        put(i, j, static_cast<double>(e));
                    }
            };
            switch (c) {
            case 'd': rows_of(double{}); break;
            case 'f': rows_of(float{}); break;
            case 'B': rows_of(uint8_t{}); break;
            case 'b': rows_of(int8_t{}); break;
            case 'h': rows_of(int16_t{}); break;
            case 'H': rows_of(uint16_t{}); break;
            case 'i': rows_of(int32_t{}); break;
            case 'I': rows_of(uint32_t{}); break;
            case 'l': case 'q': rows_of(int64_t{}); break;
            // After the format check above, only 'L' and 'Q' reach here.
            default: rows_of(uint64_t{}); break;
            }
            return;
        }
        PyErr_Clear();
    }
    // A non-buffer must be a sequence of float sequences; each row's length is checked against k
    // below.
    const auto rows = from_python<std::vector<std::vector<double>>>(o);
    alloc(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].size() != k)
            throw ArgError{PyExc_ValueError, "expected rows of " + cols + " numbers, but row " + std::to_string(i) +
                                                 " has " + std::to_string(rows[i].size())};
        for (size_t j = 0; j < k; ++j) put(i, j, rows[i][j]);
    }
}

}  // namespace

std::vector<Point> convert_point_rows(PyObject* o) {
    std::vector<Point> out;
    static_assert(sizeof(Point) == 16);
    // Rows map to x and y; float64 rows are copied as whole 16-byte points, per the size assertion
    // above.
    read_rows(
        o, 2, [&](size_t n) { out.resize(n); },
        [&](size_t i, size_t j, double v) { (j ? out[i].y : out[i].x) = v; },
        [&](char c, const char* p, size_t n) {
            if (c != 'd') return false;
            if (n) copy_large(out.data(), p, n * 16);
            return true;
        });
    return out;
}

std::vector<Color> convert_color_rows(PyObject* o) {
    std::vector<Color> out;
    static_assert(sizeof(Color) == 4);
    auto bad = [](double v) {
        throw ArgError{PyExc_ValueError, "expected colour values within 0..255, but got " + numfmt::shortest(v)};
    };
    read_rows(
        o, 4, [&](size_t n) { out.resize(n); },
        [&](size_t i, size_t j, double v) {
            // The negated test also refuses NaN, which fails both comparisons.
            if (!(v >= 0 && v <= 255)) bad(v);
            Color& c = out[i];
            (j == 0 ? c.r : j == 1 ? c.g : j == 2 ? c.b : c.a) = uint8_t(v + 0.5);
        },
        [&](char c, const char* p, size_t n) {
            // Other formats go through `put`, which checks the range and rounds: 127.4 becomes 127
            // and 254.6 becomes 255.
            if (c != 'B') return false;  // bytes are colours as they are
            // Copies rows straight into the colours, relying on the asserted four-byte size of
            // Color.
            if (n) std::memcpy(out.data(), p, n * 4);
            return true;
        });
    return out;
}

F64Slots convert_f64_slots(PyObject* o) { return convert_f64_into<F64Slots>(o); }

F64View convert_f64_view(PyObject* o) {
    {
        BufferView b;
        if (block_double_view(o, b)) {
            // The Py_buffer is copied to the heap so it outlives `b`, and the deleter releases the
            // view before freeing the copy.
            auto view = std::unique_ptr<Py_buffer, void (*)(Py_buffer*)>(new Py_buffer(b.view), [](Py_buffer* v) {
                PyBuffer_Release(v);
                delete v;
            });
            // Without this, `b`'s destructor would release the view that `view` now owns.
            b.held = false;  // now owned by `view`
            const auto* data = static_cast<const double*>(view->buf);
            const size_t n = static_cast<size_t>(view->len) / 8;
            return F64View(std::move(view), data, n);
        }
    }
    // A buffer that is not read in place, or no buffer at all, is converted by the copying rules.
    return F64View(convert_f64(o));
}

F64Slots::F64Slots(size_t n) {
    // PyMem_Malloc refuses sizes beyond PY_SSIZE_T_MAX; an empty block is
    // still a valid, unique one.
    if (n > static_cast<size_t>(PY_SSIZE_T_MAX) / sizeof(uint64_t)) throw std::bad_alloc();
    // One byte is requested for n = 0 so that a successful allocation is never null.
    data_ = static_cast<uint64_t*>(PyMem_Malloc(n ? n * sizeof(uint64_t) : 1));
    if (!data_) throw std::bad_alloc();
    size_ = n;
    // The hint covers n * 8 bytes, which can be 0.
    advise_huge_pages(data_, n * sizeof(uint64_t));
}

F64Slots::~F64Slots() {
    if (data_) PyMem_Free(data_);
}

namespace {

Ref colour_tuple(const uint8_t* rgba) {
    // `checked` throws if creation fails; `t` owns a partly filled tuple until then.
    Ref t(checked(PyTuple_New(4)));
    for (Py_ssize_t k = 0; k < 4; ++k) PyTuple_SET_ITEM(t.get(), k, checked(PyLong_FromLong(rgba[k])));
    return t;
}

constexpr uint8_t kTransparentRgba[4] = {0, 0, 0, 0};

}  // namespace

ColorTuples::ColorTuples(const std::vector<uint8_t>& lut, size_t values)
    : lut_(lut), eager_(values >= kEagerFrom) {
    // The default handle of each entry is its own number, which is what the lazy path expects in
    // the slots.
    for (size_t e = 0; e < kEntries; ++e) handles_[e] = e;
    if (!eager_) return;
    // Entries the table lacks keep their number: a value that needs one
    // fails the mapping before any slot is read as an address.
    for (size_t e = 0; e + 1 < kEntries && 4 * e + 4 <= lut_.size(); ++e) {
        tuples_[e] = colour_tuple(lut_.data() + 4 * e);
        handles_[e] = reinterpret_cast<uintptr_t>(tuples_[e].get());
    }
    // The last entry is transparent black whatever the table holds.
    tuples_[kEntries - 1] = colour_tuple(kTransparentRgba);
    handles_[kEntries - 1] = reinterpret_cast<uintptr_t>(tuples_[kEntries - 1].get());
}

PyObject* ColorTuples::to_list(F64Slots slots, const std::array<size_t, kEntries>& uses) {
    const size_t n = slots.size();
    uint64_t* s = slots.data();
    if (!eager_) {
        // Entries that are not used keep address 0, but slots hold only used entry numbers.
        std::array<uint64_t, kEntries> address{};
        for (size_t e = 0; e < kEntries; ++e) {
            if (!uses[e]) continue;
            tuples_[e] = colour_tuple(e + 1 < kEntries ? lut_.data() + 4 * e : kTransparentRgba);
            address[e] = reinterpret_cast<uintptr_t>(tuples_[e].get());
        }
        // Each slot's entry number is replaced by the address of its tuple.
        for (size_t i = 0; i < n; ++i) s[i] = address[s[i]];
    }
    Ref list(checked(PyList_New(0)));
    if (n == 0) return list.release();
    // Nothing below can fail: the slots' references are added and the block
    // becomes the list's items in one go.
    for (size_t e = 0; e < kEntries; ++e) {
        PyObject* t = tuples_[e].get();
        // Each slot gets its own reference to its tuple, added once per entry; `tuples_` keeps its
        // own reference until this object goes away.
        if (uses[e]) Py_SET_REFCNT(t, Py_REFCNT(t) + static_cast<Py_ssize_t>(uses[e]));
    }
    auto* l = reinterpret_cast<PyListObject*>(list.get());
    // The list takes over the PyMem_Malloc block as its item array and frees it as its own;
    // `slots` no longer owns it.
    l->ob_item = reinterpret_cast<PyObject**>(slots.release());
    // The block holds exactly n pointers, so capacity equals size.
    l->allocated = static_cast<Py_ssize_t>(n);
    Py_SET_SIZE(l, static_cast<Py_ssize_t>(n));
    return list.release();
}

Bytes convert_bytes(PyObject* o) {
    // bytes and bytearray are copied directly; other objects convert item by item, each needing to
    // fit 0..255.
    if (PyBytes_Check(o)) {
        auto* p = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(o));
        return Bytes{std::vector<uint8_t>(p, p + PyBytes_GET_SIZE(o))};
    }
    if (PyByteArray_Check(o)) {
        auto* p = reinterpret_cast<const uint8_t*>(PyByteArray_AS_STRING(o));
        return Bytes{std::vector<uint8_t>(p, p + PyByteArray_GET_SIZE(o))};
    }
    return Bytes{from_python<std::vector<uint8_t>>(o)};
}

}  // namespace qb::py
