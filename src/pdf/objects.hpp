// The PDF object serializer: numbered indirect objects, Flate-compressed
// streams, the cross-reference table and the trailer. The bytes depend only on
// what is written: the document identifier is a hash of the content, never a
// clock or a random number, so an unchanged scene gives identical files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::pdf {

// A failure to produce a well-formed document; reaches the caller as
// "PDF serialization failed: {}".
struct SerializeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Appends a finite number rounded to `decimals` decimals (0 to 9; halves away
// from zero), without trailing zeros or an exponent: 12.5 -> "12.5",
// 3.0 -> "3", -0.0004 -> "0" at three decimals. Non-finite values are written
// as 0; callers skip what is not drawable first. Readers hold integers in at
// most 64 bits (32 is the common limit), so here and in put_shortest a whole
// number beyond the 32-bit range ends in ".0", to be read as a real.
void put_num(std::string& out, double v, int decimals = 3);

// Appends a 32-bit value with every significant digit it has, in fixed
// notation. Non-finite values are written as 0.
void put_shortest(std::string& out, float v);

// The value put_num writes, as a double.
double quantize(double v, int decimals = 3);

// A PDF name: "/" and the characters of `name` that need no escaping,
// anything else as #xx.
void put_name(std::string& out, std::string_view name);

// A text string from UTF-8: a literal string for printable ASCII, else UTF-16BE
// with a byte order mark in hexadecimal.
void put_text_string(std::string& out, std::string_view utf8);

// A prefix followed by a decimal number: resource names such as "F0", "X12".
std::string numbered(std::string_view prefix, size_t n);

// UTF-8 to UTF-16 code units; malformed bytes become U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);

// Appends the code units as big-endian hexadecimal digits (no brackets).
// Powers of ten for the decimals numbers are written with.
inline constexpr double kPow10[10] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

void put_utf16_hex(std::string& out, std::u16string_view units);
// Four upper-case hex digits.
void put_hex16(std::string& out, uint16_t v);

// The zlib stream of `data` (what /FlateDecode reads). Level 4 by default:
// on content streams (decimal numbers and operators) it compresses within 3%
// of level 6 in half the time.
std::vector<uint8_t> flate(const uint8_t* data, size_t len, int level = 4);

// A content stream cut into rows of `width` bytes from its start, for the
// PNG predictors a Flate stream may carry. Long polylines are written one
// point per row with every number in a fixed-width field, so the rows listed
// in `up` ([first, last) row numbers) are stored as their bytewise difference
// from the row above: digits that do not change become zeros, which deflate
// packs far tighter and faster than the digits themselves. Decoding restores
// the text exactly. A width of 0 means no rows. The predictor's tag bytes,
// one per row, also cut the rest of the text into pieces that deflate finds
// fewer repeats in, so a stream that is mostly other text is stored plain.
struct ContentRows {
    size_t width = 0;
    std::vector<std::pair<size_t, size_t>> up;
    size_t bytes = 0;  // of the rows written
};

// The rows of `text` (padded with newlines to whole rows), each behind its
// predictor tag: 2 ("Up") for the rows in `rows.up`, 0 ("None") for the rest.
std::vector<uint8_t> predict_rows(std::string_view text, const ContentRows& rows);

class Document {
public:
    // A new object number; the object must be given a body before finish().
    uint32_t reserve();

    // The object's body: a dictionary, an array or any other direct object.
    void set(uint32_t num, std::string body);

    // A stream object: `dict` holds the entries besides /Length and /Filter
    // (without the enclosing << >>). Compressed with Flate when `compress`.
    void set_stream(uint32_t num, std::string_view dict, const uint8_t* data, size_t len, bool compress = true,
                    int level = 4);
    void set_stream(uint32_t num, std::string_view dict, std::string_view data, bool compress = true) {
        set_stream(num, dict, reinterpret_cast<const uint8_t*>(data.data()), data.size(), compress);
    }

    // A content stream: with rows, stored through the PNG predictors (see
    // ContentRows), else as set_stream stores it.
    void set_content(uint32_t num, std::string_view dict, std::string_view text, const ContentRows& rows);

    // Header, objects in number order, cross-reference table and trailer.
    std::vector<uint8_t> finish(uint32_t root, std::optional<uint32_t> info) const;

private:
    std::vector<std::string> objects_;  // body text of object i + 1
    std::vector<bool> filled_;
};

}  // namespace qb::pdf
