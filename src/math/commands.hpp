// Commands that place or space what they are given rather than draw a
// symbol: relations padded with thick spaces, \bmod and \pmod, phantoms,
// explicit lengths (\hspace, \mkern ...), stacks (\overset, \underset,
// \stackrel) and \substack.
#pragma once

#include "math/constructs.hpp"

namespace qb::math {

// `info` is the entry of one of the kinds above; `pos` is just after the
// command token.
Dispatched placement_command(Engine& e, const CommandInfo& info, size_t pos, size_t end, const MathState& st);

// A length such as "2pt", "-1.5em", "3mu" or "0.5 ex" read from `r`, in points
// at the formula's sizes: "em" is the current size, "mu" 1/18 of it, "ex" the
// x-height; "pt", "bp", "mm", "cm", "in", "pc", "dd", "cc", "sp", "px" are
// absolute, and a missing or unknown unit reads as `fallback_unit` ("pt" or
// "mu"). Anything after the unit is ignored. The result is finite and at
// most 16384 pt either way, whatever the digits.
float read_length(const Stream& s, Range r, float size, float x_height, std::string_view fallback_unit);

}  // namespace qb::math
