// A second build of the module whose function table has row 5 twice: the
// module must refuse to load rather than drop or reorder a function
// (tests/test_module.py imports it and expects ImportError).
#include "python/bind.hpp"

using namespace qb::py;

QB_FUNCTION(duplicate_row, 5, "duplicate_row()", "Takes the row of data_range.", []() { return 0.0; })

extern "C" PyObject* PyInit__quorbane_core(void);

// The module's own definition under this file's name: with multi-phase
// initialisation the name comes from the file that is imported.
PyMODINIT_FUNC PyInit__qb_duplicate_row(void) { return PyInit__quorbane_core(); }
