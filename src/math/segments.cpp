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

namespace {

bool ascii_letter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

size_t skip_spaces(const Stream& s, size_t p, size_t end) {
    while (p < end && s[p] == ' ') ++p;
    return p;
}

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

// Walks the command tokens of [p, end) in order; `on` sees each name and the
// position after it and returns false to stop there. Returns the position of
// the backslash it stopped at, or `end`.
template <class F>
size_t walk_commands(const Stream& s, size_t p, size_t end, F&& on) {
    for (size_t i = p; i < end;) {
        if (s[i] != '\\') {
            ++i;
            continue;
        }
        const Command cmd = read_command(s, i, end);
        size_t next = cmd.next;
        if (!on(cmd.name, next)) return i;
        i = next;
    }
    return end;
}

}  // namespace

RightSearch find_right(const Stream& s, size_t p, size_t end) {
    end = std::min(end, s.size());
    size_t nesting = 0, after = end;
    const size_t at = walk_commands(s, p, end, [&](const std::string& name, size_t& next) {
        if (name == "left") {
            ++nesting;
        } else if (name == "right") {
            if (nesting == 0) {
                after = next;
                return false;
            }
            --nesting;
        }
        return true;
    });
    if (at == end) return {{p, end}, kNullDelim, end};
    const Delim d = read_delimiter(s, after, end);
    return {{p, at}, d.cp, d.next};
}

EnvScan scan_environment(const Stream& s, size_t p, size_t end) {
    end = std::min(end, s.size());
    size_t nesting = 0, after = end;
    const size_t at = walk_commands(s, p, end, [&](const std::string& name, size_t& next) {
        if (name == "begin") {
            ++nesting;
            next = read_argument(s, next, end).next;  // the name is no command
        } else if (name == "end") {
            if (nesting == 0) {
                after = next;
                return false;
            }
            --nesting;
        }
        return true;
    });
    if (at == end) return {{p, end}, end};
    return {{p, at}, read_argument(s, after, end).next};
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
