// Locale-independent number formatting for every text output: fixed point with
// a given number of decimals (correctly rounded from the exact binary value,
// ties to even, never exponent form) and the shortest round-trip form.
// NaN is written "NaN" and infinities "inf" / "-inf".
#pragma once

#include <string>

namespace qb::numfmt {

void append_fixed(std::string& out, double v, int decimals);
inline void append_f3(std::string& out, double v) { append_fixed(out, v, 3); }
void append_shortest(std::string& out, double v);
void append_shortest(std::string& out, float v);

inline std::string fixed(double v, int decimals) {
    std::string s;
    append_fixed(s, v, decimals);
    return s;
}
inline std::string shortest(double v) {
    std::string s;
    append_shortest(s, v);
    return s;
}

}  // namespace qb::numfmt
