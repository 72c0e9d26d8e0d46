/*
 * Builds a PDF file from numbered objects. reserve() hands out 1-based numbers, set(),
 * set_stream() and set_content() fill them in any order, and finish() refuses to run while any
 * reserved object is empty; it then writes the objects, the cross-reference table and the trailer.
 * The free functions format numbers, names, text strings and hex so that object bodies built
 * elsewhere follow PDF syntax. set_content() can store a content stream as rows predicted against
 * the row above before compression.
 */
#include "pdf/objects.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "png/png.hpp"
#include "util/numfmt.hpp"

namespace qb::pdf {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// 64-bit FNV-1a over 8-byte little-endian words (a byte at a time for the
// tail), from a given offset basis; two bases give the two halves of the id.
// Two hashes of the same bytes from two starting values, in one pass.
struct ContentHash {
    // The two starting values give two hashes in one pass; the extra xor-shift per word folds high
    // bits into low ones.
    uint64_t h1 = 0xcbf29ce484222325ull, h2 = 0x84222325cbf29ce4ull;
    void add(const uint8_t* p, size_t n) {
        constexpr uint64_t kPrime = 0x100000001b3ull;
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            // Words are always read as little-endian, so the same bytes give the same id on a
            // big-endian host.
            if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
            h1 = (h1 ^ w) * kPrime;
            h1 ^= h1 >> 29;
            h2 = (h2 ^ w) * kPrime;
            h2 ^= h2 >> 29;
        }
        for (; i < n; ++i) {
            h1 = (h1 ^ p[i]) * kPrime;
            h2 = (h2 ^ p[i]) * kPrime;
        }
    }
};

void put_hex64(std::string& out, uint64_t v) {
    // Writes sixteen hex digits, most significant first and zero-padded: 255 gives
    // "00000000000000FF".
    for (int s = 60; s >= 0; s -= 4) out += kHex[(v >> s) & 15];
}

}  // namespace

// Exact integer powers of ten, used to split a rounded value into its whole and fractional digits.
constexpr uint64_t kPow10i[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

namespace {

// After a number was appended from `start`: a whole number beyond the 32-bit
// integer range gets ".0", so that it is read as a real.
void keep_real(std::string& out, size_t start) {
    const std::string_view digits = std::string_view(out).substr(start);
    // A number with a point is already read as a real. Equal-length digit strings compare as text
    // in numeric order, so "3000000000" gets ".0", and so does "-2147483648", since only its
    // magnitude is compared.
    if (digits.find('.') != std::string_view::npos) return;
    const size_t sign = !digits.empty() && digits[0] == '-';
    constexpr std::string_view kMax = "2147483647";
    const std::string_view mag = digits.substr(sign);
    if (mag.size() > kMax.size() || (mag.size() == kMax.size() && mag > kMax)) out += ".0";
}

}  // namespace

double quantize(double v, int decimals) {
    // Non-finite input gives 0, decimals is clamped to 0..9, and a negative-zero result such as
    // -0.001 at two decimals comes back as plain 0.
    if (!std::isfinite(v)) return 0;
    const double unit = kPow10[std::clamp(decimals, 0, 9)];
    const double r = std::round(v * unit) / unit;
    return r == 0 ? 0.0 : r;
}

static void put_rounded(std::string& out, double v, int decimals) {
    if (!std::isfinite(v)) {
        out += '0';
        return;
    }
    decimals = std::clamp(decimals, 0, 9);
    // The value is scaled and rounded once, so 1.25 at two decimals becomes the integer 125.
    const double r = std::round(v * kPow10[decimals]);
    // Scaled magnitudes of 9e15 or more skip the integer digit path and are written whole by
    // to_chars; the negated comparison sends every value not below the bound there.
    if (!(std::fabs(r) < 9.0e15)) {
        // Beyond the integer range: whole points are all that remain anyway.
        char buf[400];
        auto res = std::to_chars(buf, buf + sizeof buf, std::round(v), std::chars_format::fixed, 0);
        out.append(buf, res.ptr);
        return;
    }
    int64_t n = static_cast<int64_t>(r);
    // A value that rounds to zero writes "0", never "-0".
    if (n == 0) {
        out += '0';
        return;
    }
    char buf[32];
    char* end = buf + sizeof buf;
    char* p = end;
    const bool neg = n < 0;
    uint64_t u = neg ? uint64_t(-n) : uint64_t(n);
    // 125 at two decimals splits into 1 and 25, giving "1.25"; 150 gives a fraction of 50, whose
    // trailing zero is dropped to give "1.5"; 300 has no fraction and writes "3".
    uint64_t frac = u % kPow10i[decimals];
    u /= kPow10i[decimals];
    if (frac) {
        int digits = decimals;
        while (frac % 10 == 0) {
            frac /= 10;
            --digits;
        }
        for (int i = 0; i < digits; ++i) {
            *--p = char('0' + frac % 10);
            frac /= 10;
        }
        *--p = '.';
    }
    // Digits are built backwards from the end of the buffer; the do-while gives a value like 0.5
    // its leading "0".
    do {
        *--p = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (neg) *--p = '-';
    out.append(p, end);
}

void put_num(std::string& out, double v, int decimals) {
    // E.g. 3e9 with no decimals is written "3000000000", which keep_real turns into
    // "3000000000.0".
    const size_t start = out.size();
    put_rounded(out, v, decimals);
    keep_real(out, start);
}

void put_shortest(std::string& out, float v) {
    if (!std::isfinite(v)) {
        out += '0';
        return;
    }
    const size_t start = out.size();
    // Appends the shortest text for the float, then applies the same integer-range check.
    numfmt::append_shortest(out, v);
    keep_real(out, start);
}

void put_name(std::string& out, std::string_view name) {
    out += '/';
    for (unsigned char c : name) {
        // Bytes outside printable ASCII, the PDF delimiters and '#' are written as '#' and two hex
        // digits; e.g. a space becomes "#20".
        const bool plain = c > 0x20 && c < 0x7F && !std::strchr("()<>[]{}/%#", c);
        if (plain) {
            out += char(c);
        } else {
            out += '#';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

// E.g. ("F", 2) gives "F2".
std::string numbered(std::string_view prefix, size_t n) {
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

std::u16string utf8_to_utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = s[i];
        uint32_t cp = 0xFFFD;
        int len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 6 || (c >> 4) == 14 || (c >> 3) == 30) {
            const int need = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : 3;
            uint32_t v = need == 1 ? (c & 0x1F) : need == 2 ? (c & 0x0F) : (c & 0x07);
            bool ok = true;
            for (int k = 1; ok && k <= need; ++k) {
                if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) >> 6) != 2) {
                    ok = false;
                    break;
                }
                v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            }
            // A bad or cut-off sequence gives U+FFFD and consumes only the lead byte, so decoding
            // resumes at the next byte.
            if (ok) {
                cp = v;
                len = need + 1;
            }
        }
        i += len;
        // Code points above U+FFFF become a surrogate pair, e.g. U+1F600 gives D83D then DE00;
        // values past U+10FFFF become U+FFFD.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else if (cp < 0x10000) {
            out += char16_t(cp);
        } else {
            out += char16_t(0xFFFD);
        }
    }
    return out;
}

void put_hex16(std::string& out, uint16_t v) {
    out += kHex[(v >> 12) & 15];
    out += kHex[(v >> 8) & 15];
    out += kHex[(v >> 4) & 15];
    out += kHex[v & 15];
}

void put_utf16_hex(std::string& out, std::u16string_view units) {
    for (char16_t u : units) put_hex16(out, u);
}

void put_text_string(std::string& out, std::string_view utf8) {
    bool ascii = true;
    // Only printable ASCII stays a literal string, with parentheses and backslashes escaped;
    // anything else, control characters included, becomes UTF-16BE hex behind the FEFF byte order
    // mark.
    for (unsigned char c : utf8) ascii &= c >= 0x20 && c < 0x7F;
    if (ascii) {
        out += '(';
        for (char c : utf8) {
            if (c == '(' || c == ')' || c == '\\') out += '\\';
            out += c;
        }
        out += ')';
        return;
    }
    out += "<FEFF";
    put_utf16_hex(out, utf8_to_utf16(utf8));
    out += '>';
}

std::vector<uint8_t> flate(const uint8_t* data, size_t len, int level) {
    return png::deflate_parallel(data, len, level);
}

// Lays the text out as rows of rows.width bytes, each preceded by a filter byte: 0 copies the row,
// 2 stores each byte minus the byte above it. E.g. 10 bytes at width 4 make 3 rows, padded with
// two newlines, and 15 output bytes.
std::vector<uint8_t> predict_rows(std::string_view text, const ContentRows& rows) {
    const size_t w = rows.width;
    const size_t count = (text.size() + w - 1) / w;
    // The text padded to whole rows.
    std::vector<uint8_t> padded(count * w, uint8_t('\n'));
    std::memcpy(padded.data(), text.data(), text.size());
    std::vector<uint8_t> out(count * (w + 1));
    const auto copy_rows = [&](size_t r0, size_t r1) {
        for (size_t r = r0; r < r1; ++r) {
            out[r * (w + 1)] = 0;
            std::memcpy(out.data() + r * (w + 1) + 1, padded.data() + r * w, w);
        }
    };
    size_t next = 0;  // first row not yet written
    for (auto [first, last] : rows.up) {
        // Row 0 has no row above, so a range starts at row 1 at the earliest and never before rows
        // already written; rows between ranges are copied unchanged.
        first = std::max<size_t>({first, next, 1});
        last = std::min(last, count);
        if (first >= last) continue;
        copy_rows(next, first);
        for (size_t r = first; r < last; ++r) {
            uint8_t* o = out.data() + r * (w + 1);
            const uint8_t* cur = padded.data() + r * w;
            *o++ = 2;
            // Differences wrap modulo 256, and a reader undoes them by adding back the byte above.
            for (size_t i = 0; i < w; ++i) o[i] = uint8_t(cur[i] - cur[i - w]);
        }
        next = last;
    }
    copy_rows(next, count);
    return out;
}

uint32_t Document::reserve() {
    objects_.emplace_back();
    filled_.push_back(false);
    // Numbers start at 1, and object n is stored at index n-1; number 0 is the free entry of the
    // cross-reference table.
    return static_cast<uint32_t>(objects_.size());
}

void Document::set(uint32_t num, std::string body) {
    // Setting an object a second time replaces its body.
    if (num == 0 || num > objects_.size()) throw SerializeError("object " + std::to_string(num) + " was never reserved");
    objects_[num - 1] = std::move(body);
    filled_[num - 1] = true;
}

void Document::set_stream(uint32_t num, std::string_view dict, const uint8_t* data, size_t len, bool compress,
                          int level) {
    std::vector<uint8_t> packed;
    if (compress) {
        // When compressing, /Length below gives the packed size, not the size of the input.
        packed = flate(data, len, level);
        data = packed.data();
        len = packed.size();
    }
    std::string body;
    body.reserve(len + dict.size() + 64);
    body += "<<";
    body += dict;
    if (compress) body += " /Filter /FlateDecode";
    body += " /Length ";
    body += std::to_string(len);
    body += ">>\nstream\n";
    body.append(reinterpret_cast<const char*>(data), len);
    body += "\nendstream";
    set(num, std::move(body));
}

void Document::set_content(uint32_t num, std::string_view dict, std::string_view text, const ContentRows& rows) {
    // A zero width, or rows.bytes below half the text size, stores the text through set_stream's
    // default settings, with no predictor.
    if (rows.width == 0 || rows.bytes < text.size() / 2) {
        set_stream(num, dict, text);
        return;
    }
    const std::vector<uint8_t> predicted = predict_rows(text, rows);
    std::string full(dict);
    // Predictor 12 is the PNG Up predictor, matching the rows tagged with filter byte 2; /Columns
    // gives the reader the row width.
    full += " /DecodeParms <</Predictor 12 /Columns ";
    full += std::to_string(rows.width);
    full += ">>";
    // Rows of differences pack within 4% of level 4 at level 3, in two thirds
    // of the time. (Coding their bytes without searching for repeats would
    // take half the time of level 3, but makes a page of long lines 15% larger
    // and pages that mix them with text up to 60% larger.)
    set_stream(num, full, predicted.data(), predicted.size(), true, 3);
}

std::vector<uint8_t> Document::finish(uint32_t root, std::optional<uint32_t> info) const {
    for (size_t i = 0; i < filled_.size(); ++i)
        if (!filled_[i]) throw SerializeError("object " + std::to_string(i + 1) + " has no content");
    // Only an estimate for the reservation: 32 bytes per object header, 20 per cross-reference
    // entry, and room for the file header and trailer.
    size_t total = 64;
    for (const std::string& o : objects_) total += o.size() + 32;
    const size_t n = objects_.size();
    total += 20 * (n + 1) + 256;

    std::string out;
    out.reserve(total);
    // The second line is a comment made of bytes above 127, marking the file as binary.
    out += "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets(n);
    for (size_t i = 0; i < n; ++i) {
        offsets[i] = out.size();
        out += std::to_string(i + 1);
        out += " 0 obj\n";
        out += objects_[i];
        out += "\nendobj\n";
    }
    // The identifier: a hash of everything written so far.
    ContentHash hash;
    hash.add(reinterpret_cast<const uint8_t*>(out.data()), out.size());
    // The id depends only on the object bytes written before it, so identical documents get
    // identical ids.
    const uint64_t id1 = hash.h1, id2 = (hash.h2 ^ hash.h1) * 0x9E3779B97F4A7C15ull;

    const size_t xref = out.size();
    // Cross-reference offsets have exactly ten digits, hence this limit.
    if (xref > 9999999999ull) throw SerializeError("the document exceeds 10 GB");
    out += "xref\n0 ";
    out += std::to_string(n + 1);
    out += "\n0000000000 65535 f \n";
    // Each entry is exactly 20 bytes: a ten-digit offset, zero-padded.
    for (size_t off : offsets) {
        char line[20] = {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
                         ' ', '0', '0', '0', '0', '0', ' ', 'n', ' ', '\n'};
        // E.g. offset 15 fills only the last two digits, giving "0000000015 00000 n \n".
        for (int k = 9; k >= 0 && off > 0; --k, off /= 10) line[k] = char('0' + off % 10);
        out.append(line, 20);
    }
    out += "trailer\n<</Size ";
    out += std::to_string(n + 1);
    out += " /Root ";
    out += std::to_string(root);
    out += " 0 R";
    if (info) {
        out += " /Info ";
        out += std::to_string(*info);
        out += " 0 R";
    }
    // The same id is written as both the first and the second element of /ID.
    out += " /ID [<";
    put_hex64(out, id1);
    put_hex64(out, id2);
    out += "> <";
    put_hex64(out, id1);
    put_hex64(out, id2);
    out += ">]>>\nstartxref\n";
    out += std::to_string(xref);
    out += "\n%%EOF\n";
    return std::vector<uint8_t>(out.begin(), out.end());
}

}  // namespace qb::pdf
