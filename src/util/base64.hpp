// Standard-alphabet, padded base64 without line breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qb {

void append_base64(std::string& out, const uint8_t* data, size_t len);

}  // namespace qb
