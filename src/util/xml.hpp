// Character data and attribute values of the XML the writers produce (SVG
// documents, XMP metadata).
#pragma once

#include <string>
#include <string_view>

namespace qb {

// What becomes of a character XML 1.0 cannot hold: the control characters
// other than tab, line feed and carriage return, the noncharacters U+FFFE and
// U+FFFF, and bytes that are not UTF-8.
enum class XmlForbidden {
    Replace,  // one U+FFFD per character (per stray byte), so counts stay aligned
    Drop,
};

// Appends `text` with "&", "<", ">" and the double quote written as
// references, and with a carriage return written as "&#13;" (a parser turns a
// literal one, and a CR LF pair, into a line feed); every other allowed
// character is copied.
void append_xml_escaped(std::string& out, std::string_view text, XmlForbidden forbidden = XmlForbidden::Replace);

}  // namespace qb
