// Grids: the environments (\begin ... \end) and \substack. Rows and cells are
// cut by the reader; each cell is parsed once, and only the cells that are
// there are laid out, so a ragged grid costs time in its cells, not in
// rows x columns.
#pragma once

#include <string>

#include "math/constructs.hpp"

namespace qb::math {

// `pos` is just after the \begin token. An unknown environment is recorded
// in the engine as "begin{name}", shows its name upright and its cells in a
// bare grid.
Dispatched environment_item(Engine& e, size_t pos, size_t end, const MathState& st);

// The rows of `body` centred one above the other on the math axis, in script
// style or smaller, as under a big operator.
Layout substack_box(Engine& e, Range body, const MathState& st);

}  // namespace qb::math
