#include "scene/scales.hpp"

#include <charconv>
#include <cmath>

namespace qb {

namespace {

// A decimal number with an optional sign and nothing around it.
bool parse_decimal(std::string_view s, double& out) {
    bool negate = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negate = s[0] == '-';
        s.remove_prefix(1);
    }
    // from_chars takes its own leading minus; one sign is all a number may have.
    if (s.empty() || s[0] == '+' || s[0] == '-') return false;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec != std::errc{} || end != s.data() + s.size()) return false;
    out = negate ? -v : v;
    return true;
}

}  // namespace

ScaleFn ScaleFn::parse(std::string_view name) {
    if (name == "log") return {Kind::Log, 1.0};
    if (name == "logit") return {Kind::Logit, 1.0};
    if (name == "symlog") return {Kind::SymLog, 1.0};
    const size_t colon = name.find(':');
    if (colon == 6 && name.substr(0, 6) == "symlog") {
        double t = 0;
        if (parse_decimal(name.substr(7), t) && std::isfinite(t) && t > 0) return {Kind::SymLog, t};
        return {Kind::SymLog, 1.0};
    }
    return {};
}

}  // namespace qb
