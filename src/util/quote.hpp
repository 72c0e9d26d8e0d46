// A string as a double-quoted literal with backslash escapes, for error
// messages that quote a caller's value: control characters become \u{..}.
#pragma once

#include <string>
#include <string_view>

namespace qb {

std::string quoted_debug(std::string_view s);

}  // namespace qb
