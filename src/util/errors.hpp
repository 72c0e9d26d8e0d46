// The core's failures. The module boundary maps each to its Python exception:
// ValueError and MemoryError to the built-ins of the same name, InternalError
// (a broken invariant) to a BaseException-derived class.
#pragma once

#include <stdexcept>
#include <string>

namespace qb {

struct ValueError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct MemoryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct InternalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace qb
