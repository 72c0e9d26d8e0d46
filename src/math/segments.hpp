// Reading a label: cutting it into plain and math segments, and the token
// readers of a math segment (commands, arguments, delimiters, the body of a
// \left ... \right pair and of an environment, and the cells of that body).
// Every reader accepts any input: what is missing reads as empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qb::math {

struct Segment {
    bool math = false;
    std::string text;
    friend bool operator==(const Segment&, const Segment&) = default;
};

// "$" toggles between plain and math; "\$" is a literal dollar in either.
// Never empty: the closing segment is kept even when its text is empty.
std::vector<Segment> split_segments(std::string_view label);

// A math segment decoded into code points; positions index this sequence.
using Stream = std::vector<uint32_t>;
Stream decode_stream(std::string_view text);

struct Range {
    size_t start = 0;
    size_t end = 0;
    bool empty() const { return end <= start; }
};

// The null delimiter draws nothing.
constexpr uint32_t kNullDelim = '.';

struct Command {
    std::string name;  // ASCII letters, or one character of another kind (UTF-8), or empty
    size_t next = 0;
};
// `p` holds the backslash; the token ends at `end` at the latest.
Command read_command(const Stream& s, size_t p, size_t end);

// The first position at or after p, before end, that is not a space.
size_t skip_spaces(const Stream& s, size_t p, size_t end);

struct Argument {
    Range range;
    size_t next = 0;
};
Argument read_argument(const Stream& s, size_t p, size_t end);

// Index of the "}" matching the "{" at `open`, or `end` when there is none.
// A backslash-escaped brace ("\{", "\}") is a command, not a brace.
size_t matching_brace(const Stream& s, size_t open, size_t end);

struct Delim {
    uint32_t cp = kNullDelim;
    size_t next = 0;
};
Delim read_delimiter(const Stream& s, size_t p, size_t end);

struct RightSearch {
    Range body;
    uint32_t delim = kNullDelim;
    size_t next = 0;
};
// From just after the left delimiter of a \left.
RightSearch find_right(const Stream& s, size_t p, size_t end);

struct EnvScan {
    Range body;
    size_t next = 0;
};
// From just after the environment name of a \begin.
EnvScan scan_environment(const Stream& s, size_t p, size_t end);

// The body's rows of cells: "&" ends a cell and "\\" a row, at brace depth 0.
std::vector<std::vector<Range>> split_cells(const Stream& s, Range body);

// UTF-8 text of a stream range.
std::string stream_text(const Stream& s, Range r);

}  // namespace qb::math
