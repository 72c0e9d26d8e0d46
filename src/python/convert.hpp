// Argument kinds and result conversions. The C++ type of a parameter selects
// how its Python argument is converted (`from_python<T>`); the C++ type of a
// result selects the Python object it becomes (`to_python`). Nothing else in
// the boundary converts values, so every function and method refuses bad
// input with the same exception types and texts.
#pragma once

#include "python/pyref.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "scene/scene.hpp"
#include "util/hugepages.hpp"

namespace qb::py {

// A conversion failure. Either carries its own exception type and message, or
// (python_set) refers to the Python exception already set by the interpreter's
// own conversion. The binder adds "argument '{name}': " to TypeErrors.
struct ArgError {
    PyObject* type = nullptr;  // borrowed exception class; null when python_set
    std::string message;
    bool python_set = false;
};

[[noreturn]] void throw_not_instance(PyObject* obj, const char* expected);
[[noreturn]] void throw_overflow();
[[noreturn]] void throw_python_set();

// `F64Data`: an owned, contiguous copy of a float sequence.
class F64Data {
public:
    F64Data() = default;
    explicit F64Data(size_t n) : data_(std::make_unique_for_overwrite<double[]>(n)), size_(n) {
        advise_huge_pages(data_.get(), n * sizeof(double));
    }
    double* data() { return data_.get(); }
    const double* data() const { return data_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    double operator[](size_t i) const { return data_[i]; }
    const double* begin() const { return data_.get(); }
    const double* end() const { return data_.get() + size_; }
    std::span<const double> span() const { return {data_.get(), size_}; }
    operator std::span<const double>() const { return span(); }

private:
    std::unique_ptr<double[]> data_;
    size_t size_ = 0;
};

// A float sequence converted by exactly the F64Data rules, held one value per
// 8-byte slot in a block from the interpreter's own allocator, so that a
// result list can take the block over as its item array once every slot holds
// an object pointer (ColorTuples): a long list of colours then costs one
// block, filled once, instead of a copy of the values, a result array and a
// fresh list. Allocated and freed with the interpreter lock held; while the
// lock is released only the slots' contents change.
class F64Slots {
public:
    F64Slots() = default;
    explicit F64Slots(size_t n);
    F64Slots(F64Slots&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    F64Slots& operator=(F64Slots&& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        return *this;
    }
    ~F64Slots();
    uint64_t* data() { return data_; }
    size_t size() const { return size_; }
    // Hands the block to its new owner, who frees it with PyMem_Free.
    uint64_t* release() {
        size_ = 0;
        return std::exchange(data_, nullptr);
    }

private:
    uint64_t* data_ = nullptr;
    size_t size_ = 0;
};

// `F64View`: a float array argument accepted exactly as `F64Data` is, for a
// call that reads it only while it holds the interpreter lock and keeps
// nothing of it. A one-dimensional, C-contiguous buffer of native doubles is
// then read where it lies instead of being copied first: for a field of
// millions of values the copy (and the faulting-in of a fresh buffer for it)
// cost more than the work done on it. While the lock is held no Python code
// can change the array, so the call sees the same numbers a copy would hold.
// Anything else is converted into an owned `F64Data`. The buffer view is
// released when the argument is destroyed, which happens before the call
// returns to Python, with the lock held.
class F64View {
public:
    F64View() = default;
    explicit F64View(F64Data owned) : owned_(std::move(owned)), data_(owned_.data()), size_(owned_.size()) {}
    F64View(std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> view, const double* data, size_t size)
        : view_(std::move(view)), data_(data), size_(size) {}

    const double* data() const { return data_; }
    size_t size() const { return size_; }
    std::span<const double> span() const { return {data_, size_}; }
    operator std::span<const double>() const { return span(); }

private:
    std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> view_{nullptr, nullptr};
    F64Data owned_;
    const double* data_ = nullptr;
    size_t size_ = 0;
};

// A byte sequence argument (bytes, bytearray, or a sequence of integers
// 0..255), and a byte string result.
struct Bytes {
    std::vector<uint8_t> data;
};

template <class T>
struct Converter;  // specialised per argument kind

template <class T>
T from_python(PyObject* o) {
    return Converter<T>::convert(o);
}

double convert_double(PyObject* o);
bool convert_bool(PyObject* o);
std::string convert_string(PyObject* o);
long long convert_signed(PyObject* o);
unsigned long long convert_unsigned(PyObject* o);
F64Data convert_f64(PyObject* o);
F64Slots convert_f64_slots(PyObject* o);
F64View convert_f64_view(PyObject* o);
Bytes convert_bytes(PyObject* o);
// The sequence check shared by every sequence kind; returns a length hint.
Py_ssize_t check_sequence(PyObject* o);
// The tuple check shared by the fixed-length kinds.
void check_tuple(PyObject* o, Py_ssize_t n);

template <>
struct Converter<double> {
    static double convert(PyObject* o) { return convert_double(o); }
};
template <>
struct Converter<float> {
    static float convert(PyObject* o) { return static_cast<float>(convert_double(o)); }
};
template <>
struct Converter<bool> {
    static bool convert(PyObject* o) { return convert_bool(o); }
};
template <>
struct Converter<std::string> {
    static std::string convert(PyObject* o) { return convert_string(o); }
};
template <>
struct Converter<F64Data> {
    static F64Data convert(PyObject* o) { return convert_f64(o); }
};
// N x K arrays as records: `PointRows` an N x 2 array as points, `ColorRows`
// an N x 4 array as RGBA colours (values within 0..255, rounded; a ValueError
// names the first outside). A two-dimensional buffer of K columns (float64,
// float32 or integers, any strides) is read as a block (float64 points and
// byte colours in one copy); anything else must be a sequence of rows of K
// numbers each. The wrong column count is a ValueError naming both shapes.
struct PointRows {
    std::vector<Point> points;
};
struct ColorRows {
    std::vector<Color> colors;
};
std::vector<Point> convert_point_rows(PyObject* o);
std::vector<Color> convert_color_rows(PyObject* o);
template <>
struct Converter<PointRows> {
    static PointRows convert(PyObject* o) { return PointRows{convert_point_rows(o)}; }
};
template <>
struct Converter<ColorRows> {
    static ColorRows convert(PyObject* o) { return ColorRows{convert_color_rows(o)}; }
};

template <>
struct Converter<F64Slots> {
    static F64Slots convert(PyObject* o) { return convert_f64_slots(o); }
};
template <>
struct Converter<F64View> {
    static F64View convert(PyObject* o) { return convert_f64_view(o); }
};
template <>
struct Converter<Bytes> {
    static Bytes convert(PyObject* o) { return convert_bytes(o); }
};

template <std::integral T>
    requires(!std::same_as<T, bool>)
struct Converter<T> {
    static T convert(PyObject* o) {
        if constexpr (std::is_signed_v<T>) {
            long long v = convert_signed(o);
            if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
                throw_overflow();
            return static_cast<T>(v);
        } else {
            unsigned long long v = convert_unsigned(o);
            if (v > std::numeric_limits<T>::max()) throw_overflow();
            return static_cast<T>(v);
        }
    }
};

template <class T, size_t N>
struct Converter<std::array<T, N>> {
    static std::array<T, N> convert(PyObject* o) {
        check_tuple(o, static_cast<Py_ssize_t>(N));
        std::array<T, N> out{};
        for (size_t i = 0; i < N; ++i)
            out[i] = from_python<T>(PyTuple_GET_ITEM(o, static_cast<Py_ssize_t>(i)));
        return out;
    }
};

// A tuple of mixed kinds, such as a colour stop (position, (r, g, b)): exactly
// that many elements, each converted by its own kind.
template <class... T>
struct Converter<std::tuple<T...>> {
    static std::tuple<T...> convert(PyObject* o) {
        check_tuple(o, static_cast<Py_ssize_t>(sizeof...(T)));
        return convert_items(o, std::index_sequence_for<T...>{});
    }

private:
    template <size_t... I>
    static std::tuple<T...> convert_items(PyObject* o, std::index_sequence<I...>) {
        // Braced initialisation converts left to right.
        return std::tuple<T...>{from_python<T>(PyTuple_GET_ITEM(o, static_cast<Py_ssize_t>(I)))...};
    }
};

template <>
struct Converter<Color> {
    static Color convert(PyObject* o) {
        // The common case, a tuple of four plain ints within 0..255, is read
        // directly (long lists of per-point colours are made of them);
        // anything else takes the general way, with its errors.
        if (PyTuple_CheckExact(o) && PyTuple_GET_SIZE(o) == 4) {
            uint8_t c[4];
            int i = 0;
            for (; i < 4; ++i) {
                PyObject* v = PyTuple_GET_ITEM(o, i);
                if (!PyLong_CheckExact(v)) break;
                int overflow = 0;
                const long x = PyLong_AsLongAndOverflow(v, &overflow);
                if (overflow != 0 || x < 0 || x > 255) break;
                c[i] = static_cast<uint8_t>(x);
            }
            if (i == 4) return Color{c[0], c[1], c[2], c[3]};
        }
        auto c = from_python<std::array<uint8_t, 4>>(o);
        return Color{c[0], c[1], c[2], c[3]};
    }
};

template <class T>
struct Converter<std::optional<T>> {
    static std::optional<T> convert(PyObject* o) {
        if (o == Py_None) return std::nullopt;
        return from_python<T>(o);
    }
};

template <class T>
struct Converter<std::vector<T>> {
    static std::vector<T> convert(PyObject* o) {
        Py_ssize_t hint = check_sequence(o);
        // The items of a memoryview of more than one dimension would be
        // sub-views, which the view cannot make (iterating it raises
        // NotImplementedError): such an item is refused as its own kind
        // refuses a view, the same TypeError an array's rows get.
        if (PyMemoryView_Check(o) && PyMemoryView_GET_BUFFER(o)->ndim > 1) {
            (void)from_python<T>(o);
            throw_not_instance(o, "Sequence");
        }
        std::vector<T> out;
        // The reported length only sizes the result in advance, up to a bound:
        // a __len__ far beyond the items the object yields must not fail the
        // call for want of memory.
        constexpr size_t kMaxReserve = size_t{1} << 20;
        if (hint > 0) out.reserve(std::min(static_cast<size_t>(hint), kMaxReserve));
        Ref it(PyObject_GetIter(o));
        if (!it) throw_python_set();
        while (PyObject* item = PyIter_Next(it.get())) {
            Ref owned(item);
            out.push_back(from_python<T>(item));
        }
        if (PyErr_Occurred()) throw_python_set();
        return out;
    }
};

// ---- results ----

template <class T>
struct ToPython;  // specialised per result kind

template <class T>
PyObject* to_python(T&& v) {
    return ToPython<std::decay_t<T>>::convert(std::forward<T>(v));
}

// Runs a Python API call that returns a new reference; null means an error is set.
inline PyObject* checked(PyObject* o) {
    if (!o) throw PythonError{};
    return o;
}

template <>
struct ToPython<double> {
    static PyObject* convert(double v) { return checked(PyFloat_FromDouble(v)); }
};
template <>
struct ToPython<float> {
    static PyObject* convert(float v) { return checked(PyFloat_FromDouble(v)); }
};
template <>
struct ToPython<bool> {
    static PyObject* convert(bool v) { return Py_NewRef(v ? Py_True : Py_False); }
};
template <std::integral T>
    requires(!std::same_as<T, bool>)
struct ToPython<T> {
    static PyObject* convert(T v) {
        if constexpr (std::is_signed_v<T>)
            return checked(PyLong_FromLongLong(v));
        else
            return checked(PyLong_FromUnsignedLongLong(v));
    }
};
template <>
struct ToPython<std::string> {
    static PyObject* convert(const std::string& s) {
        return checked(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
    }
};
template <>
struct ToPython<Bytes> {
    static PyObject* convert(const Bytes& b) {
        return checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(b.data.data()),
                                                 static_cast<Py_ssize_t>(b.data.size())));
    }
};
template <>
struct ToPython<Ref> {
    static PyObject* convert(Ref r) { return r.release(); }
};
template <>
struct ToPython<Color> {
    static PyObject* convert(Color c) {
        return checked(Py_BuildValue("(iiii)", c.r, c.g, c.b, c.a));
    }
};
// The colours of value arrays mapped through a lookup table, as a list. A
// result holds at most 257 distinct colours (the table's entries and
// transparent black), and tuples are immutable, so each entry becomes one
// tuple shared by every slot that shows it, and the references the slots hold
// are added in one step per tuple. The mapping writes a handle per value into
// the values' own slots: for long inputs the tuple addresses themselves, the
// tuples of every entry the table holds being made beforehand (a few
// microseconds); for short ones the entry numbers, with tuples made
// afterwards for the entries used.
class ColorTuples {
public:
    static constexpr size_t kEntries = 257;  // 256 table entries, then transparent black
    static constexpr size_t kEagerFrom = size_t{1} << 14;

    ColorTuples(const std::vector<uint8_t>& lut, size_t values);
    const std::array<uint64_t, kEntries>& handles() const { return handles_; }
    // The list over `slots`, each holding the handle of its entry; `uses`
    // counts the slots of each entry, and every used entry is in the table.
    PyObject* to_list(F64Slots slots, const std::array<size_t, kEntries>& uses);

private:
    const std::vector<uint8_t>& lut_;
    bool eager_;
    std::array<Ref, kEntries> tuples_;
    std::array<uint64_t, kEntries> handles_{};
};

template <class T>
struct ToPython<std::optional<T>> {
    static PyObject* convert(const std::optional<T>& v) {
        if (!v) return Py_NewRef(Py_None);
        return to_python(*v);
    }
};
template <class T>
struct ToPython<std::vector<T>> {
    static PyObject* convert(const std::vector<T>& v) {
        Ref list(checked(PyList_New(static_cast<Py_ssize_t>(v.size()))));
        for (size_t i = 0; i < v.size(); ++i)
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), to_python(v[i]));
        return list.release();
    }
};

// Fixed groups become tuples.
template <class Tuple, size_t... I>
PyObject* tuple_to_python(const Tuple& t, std::index_sequence<I...>) {
    Ref tup(checked(PyTuple_New(sizeof...(I))));
    (PyTuple_SET_ITEM(tup.get(), I, to_python(std::get<I>(t))), ...);
    return tup.release();
}
template <class... T>
struct ToPython<std::tuple<T...>> {
    static PyObject* convert(const std::tuple<T...>& t) {
        return tuple_to_python(t, std::index_sequence_for<T...>{});
    }
};
template <class A, class B>
struct ToPython<std::pair<A, B>> {
    static PyObject* convert(const std::pair<A, B>& t) {
        return tuple_to_python(t, std::make_index_sequence<2>{});
    }
};
template <class T, size_t N>
struct ToPython<std::array<T, N>> {
    static PyObject* convert(const std::array<T, N>& t) {
        return tuple_to_python(t, std::make_index_sequence<N>{});
    }
};

}  // namespace qb::py
