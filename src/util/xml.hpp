// Character data and attribute values of the XML the writers produce (SVG
// documents, XMP metadata).
#pragma once

#include <string>
#include <string_view>

namespace qb {

// Appends `text` with "&", "<", ">" and the double quote written as
// references; every other character is copied, except that control
// characters other than tab, line feed and carriage return, and the
// noncharacters U+FFFE and U+FFFF (which XML 1.0 cannot hold) are dropped
// when `keep_controls` is false.
void append_xml_escaped(std::string& out, std::string_view text, bool keep_controls = true);

}  // namespace qb
