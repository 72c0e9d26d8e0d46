// The core's failures. The module boundary maps each to its Python exception:
// ValueError and MemoryError to the built-ins of the same name, InternalError
// (a broken invariant) to a BaseException-derived class, and the two kinds of
// InternalError below to subclasses of it that are also ValueError or
// MemoryError.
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

// An invariant the core relies on, broken by a call's own arguments that
// contradict each other (values shorter than the field they fill, a lookup
// table shorter than an index needs, no colour stops): the caller's mistake,
// so Python sees a ValueError too, which `except Exception` catches.
struct InconsistentArguments : InternalError {
    using InternalError::InternalError;
};

// An invariant broken by a size whose arrays cannot exist (bin counts whose
// edges or cells cannot be numbered): Python sees a MemoryError too.
struct UnaddressableSize : InternalError {
    using InternalError::InternalError;
};

}  // namespace qb
