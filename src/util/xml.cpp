#include "util/xml.hpp"

namespace qb {

void append_xml_escaped(std::string& out, std::string_view text, bool keep_controls) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (keep_controls || static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out += c;
        }
    }
}

}  // namespace qb
