/*
 * Escapes text for XML output: ampersand, angle brackets, double quote and carriage return become
 * references; otherwise each well-formed UTF-8 sequence whose code point XML 1.0 allows is copied,
 * and anything else becomes U+FFFD or is dropped. utf8_length decodes one sequence and xml_char
 * judges its code point.
 */
#include "util/xml.hpp"

#include <cstdint>

namespace qb {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when its
// first byte does not begin one (overlong forms and surrogates included).
size_t utf8_length(std::string_view s, char32_t& cp) {
    const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    const uint8_t c = b(0);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    size_t n;
    char32_t min;
    if ((c & 0xE0) == 0xC0) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text counts as invalid.
    if (s.size() < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80), values beyond
    // U+10FFFF and UTF-16 surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

bool xml_char(char32_t cp) {
    if (cp < 0x20) return cp == '\t' || cp == '\n' || cp == '\r';
    return cp != 0xFFFE && cp != 0xFFFF;
}

}  // namespace

void append_xml_escaped(std::string& out, std::string_view text, XmlForbidden forbidden) {
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        switch (c) {
        case '&': out += "&amp;"; ++i; continue;
        case '<': out += "&lt;"; ++i; continue;
        case '>': out += "&gt;"; ++i; continue;
        case '"': out += "&quot;"; ++i; continue;
        case '\r': out += "&#13;"; ++i; continue;
        default: break;
        }
        char32_t cp = 0;
        const size_t n = utf8_length(text.substr(i), cp);
        if (n && xml_char(cp)) {
            out.append(text.data() + i, n);
        } else if (forbidden == XmlForbidden::Replace) {
            out += "\xEF\xBF\xBD";
        }
        // An invalid byte advances one position, so each stray byte yields its own U+FFFD.
        i += n ? n : 1;
    }
}

}  // namespace qb
