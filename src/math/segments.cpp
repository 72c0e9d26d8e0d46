#include "math/segments.hpp"

#include "math/vocabulary.hpp"
#include "text/shape.hpp"

namespace qb::math {

std::vector<Segment> split_segments(std::string_view label) {
    std::vector<Segment> out;
    Segment cur;
    const size_t n = label.size();
    for (size_t i = 0; i < n;) {
        const char c = label[i];
        if (c == '$') {
            const bool was_math = cur.math;
            out.push_back(std::move(cur));
            cur = Segment{!was_math, {}};
            ++i;
        } else if (c == '\\' && i + 1 < n && label[i + 1] == '$') {
            cur.text += '$';
            i += 2;
        } else {
            // A backslash before anything else stays, and the next character
            // is read afresh (so "\\$" keeps one backslash and escapes the "$").
            cur.text += c;
            ++i;
        }
    }
    out.push_back(std::move(cur));
    return out;
}

Stream decode_stream(std::string_view text) {
    Stream s;
    const auto chars = text::decode_utf8(text);
    s.reserve(chars.size());
    for (const auto& c : chars) s.push_back(c.cp);
    return s;
}

std::string stream_text(const Stream& s, Range r) {
    std::string out;
    for (size_t i = r.start; i < r.end && i < s.size(); ++i) {
        if (s[i] < 0x80)
            out += static_cast<char>(s[i]);
        else
            out += text::encode_utf8(s[i]);
    }
    return out;
}

size_t skip_spaces(const Stream& s, size_t p, size_t end) {
    while (p < end && s[p] == ' ') ++p;
    return p;
}

namespace {

bool ascii_letter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Position after the command token at `p` (a backslash), without its name.
size_t command_end(const Stream& s, size_t p, size_t end) {
    if (p + 1 >= end) return p + 1;
    if (!ascii_letter(s[p + 1])) return p + 2;
    size_t q = p + 1;
    while (q < end && ascii_letter(s[q])) ++q;
    return q;
}

}  // namespace

Command read_command(const Stream& s, size_t p, size_t end) {
    end = std::min(end, s.size());
    Command c;
    c.next = command_end(s, p, end);
    if (p + 1 < end) c.name = stream_text(s, {p + 1, c.next});
    return c;
}

size_t matching_brace(const Stream& s, size_t open, size_t end) {
    size_t depth = 0;
    for (size_t i = open; i < end;) {
        const uint32_t c = s[i];
        if (c == '\\') {
            i = command_end(s, i, end);
            continue;
        }
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (--depth == 0) return i;
        }
        ++i;
    }
    return end;
}

Argument read_argument(const Stream& s, size_t p, size_t end) {
    end = std::min(end, s.size());
    p = skip_spaces(s, p, end);
    if (p >= end) return {{end, end}, end};
    const uint32_t c = s[p];
    if (c == '\\') {
        const size_t q = command_end(s, p, end);
        return {{p, q}, q};
    }
    if (c == '{') {
        const size_t close = matching_brace(s, p, end);
        return {{p + 1, close}, close < end ? close + 1 : end};
    }
    return {{p, p + 1}, p + 1};
}

Delim read_delimiter(const Stream& s, size_t p, size_t end) {
    end = std::min(end, s.size());
    p = skip_spaces(s, p, end);
    if (p >= end) return {kNullDelim, end};
    if (s[p] == '\\') {
        const Command cmd = read_command(s, p, end);
        const uint32_t d = delimiter(cmd.name);
        return {d ? d : kNullDelim, cmd.next};
    }
    // Single characters of the name table stand for themselves; any other
    // character is used as it is (so "\left<" draws "<").
    return {s[p], p + 1};
}

namespace {

// Finds the command `close` that ends a construct opened just before p,
// skipping the pairs of `open` ... `close` nested inside it (with
// `named_open`, each inner `open` is followed by a name argument, which is
// not read for commands). Returns the position of the backslash of that
// `close` and the position after its name, or `end` for both when the
// construct is never closed.
struct Closer {
    size_t at;
    size_t after;
};

Closer find_closer(const Stream& s, size_t p, size_t end, std::string_view open, std::string_view close,
                   bool named_open) {
    size_t nesting = 0;
    for (size_t i = p; i < end;) {
        if (s[i] != '\\') {
            ++i;
            continue;
        }
        const Command cmd = read_command(s, i, end);
        size_t next = cmd.next;
        if (cmd.name == open) {
            ++nesting;
            if (named_open) next = read_argument(s, next, end).next;
        } else if (cmd.name == close) {
            if (nesting == 0) return {i, next};
            --nesting;
        }
        i = next;
    }
    return {end, end};
}

}  // namespace

RightSearch find_right(const Stream& s, size_t p, size_t end) {
    end = std::min(end, s.size());
    const Closer c = find_closer(s, p, end, "left", "right", false);
    if (c.at == end) return {{p, end}, kNullDelim, end};
    const Delim d = read_delimiter(s, c.after, end);
    return {{p, c.at}, d.cp, d.next};
}

EnvScan scan_environment(const Stream& s, size_t p, size_t end) {
    end = std::min(end, s.size());
    const Closer c = find_closer(s, p, end, "begin", "end", true);
    if (c.at == end) return {{p, end}, end};
    return {{p, c.at}, read_argument(s, c.after, end).next};
}

std::vector<std::vector<Range>> split_cells(const Stream& s, Range body) {
    std::vector<std::vector<Range>> rows;
    std::vector<Range> row;
    const size_t end = std::min(body.end, s.size());
    size_t depth = 0, start = body.start;
    for (size_t i = body.start; i < end;) {
        const uint32_t c = s[i];
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth > 0) --depth;
        } else if (c == '&' && depth == 0) {
            row.push_back({start, i});
            start = i + 1;
        } else if (c == '\\') {
            if (depth == 0 && i + 1 < end && s[i + 1] == '\\') {
                row.push_back({start, i});
                rows.push_back(std::move(row));
                row.clear();
                i += 2;
                start = i;
            } else {
                i = command_end(s, i, end);
            }
            continue;
        }
        ++i;
    }
    start = skip_spaces(s, start, end);
    if (start < end || !row.empty()) row.push_back({start, std::max(start, end)});
    if (!row.empty()) rows.push_back(std::move(row));
    return rows;
}

}  // namespace qb::math
