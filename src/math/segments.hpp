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
// The openers and closers of its three kinds of pair ("{" "}", \begin \end,
// \left \right) are found in one pass when it is built, so that finding
// where a group ends is a binary search rather than a scan of the rest of
// the stream: nested constructs read in time linear in the label's length.
class Stream : public std::vector<uint32_t> {
public:
    enum Pair : uint8_t { kBraces, kEnvironments, kDelimiters };

    Stream() = default;
    explicit Stream(std::vector<uint32_t> cps);

    // The first closer of `pair` at or after `p` that closes what is open at
    // `p` (counting only pairs that start at or after `p`), or `end` when it
    // is at or past `end` or missing.
    size_t closer(Pair pair, size_t p, size_t end) const;

private:
    struct Pairs {
        std::vector<uint32_t> opens, closes;  // positions, ascending
        // Each closer as (nesting depth just before it, position), ascending.
        std::vector<std::pair<int64_t, uint32_t>> by_depth;
        void build();
        int64_t depth_before(size_t p) const;
    };
    Pairs pairs_[3];
};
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

// One row of an environment's body: its cells, and the length written in
// brackets after the "\\" that ends it ("\\[2pt]"), empty when there is none.
struct GridRow {
    std::vector<Range> cells;
    Range space;
};
// The body's rows of cells: "&" ends a cell and "\\" a row, outside braces,
// inner environments and \left ... \right groups (which are stepped over
// whole, so the split costs time in the body's own tokens only).
std::vector<GridRow> split_cells(const Stream& s, Range body);

// UTF-8 text of a stream range.
std::string stream_text(const Stream& s, Range r);

}  // namespace qb::math
