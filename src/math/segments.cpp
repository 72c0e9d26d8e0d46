#include "math/segments.hpp"

#include <algorithm>

#include "math/vocabulary.hpp"
#include "text/shape.hpp"

namespace qb::math {

namespace {

bool ascii_letter(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Position after the command token at `p` (a backslash), without its name.
size_t command_end(const std::vector<uint32_t>& s, size_t p, size_t end) {
    if (p + 1 >= end) return p + 1;
    if (!ascii_letter(s[p + 1])) return p + 2;
    size_t q = p + 1;
    while (q < end && ascii_letter(s[q])) ++q;
    return q;
}

// Whether the command token [p, q) is the backslash and `name`, compared in
// place (reading a name into a string for every token would cost an
// allocation per token).
bool command_is(const std::vector<uint32_t>& s, size_t p, size_t q, std::string_view name) {
    if (q - p != name.size() + 1) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (s[p + 1 + i] != static_cast<unsigned char>(name[i])) return false;
    return true;
}

}  // namespace

void Stream::Pairs::build() {
    // The depth before a closer is the number of openers before it less the
    // closers before it; both lists are in stream order.
    by_depth.reserve(closes.size());
    size_t o = 0;
    for (size_t c = 0; c < closes.size(); ++c) {
        while (o < opens.size() && opens[o] < closes[c]) ++o;
        by_depth.emplace_back(static_cast<int64_t>(o) - static_cast<int64_t>(c), closes[c]);
    }
    std::sort(by_depth.begin(), by_depth.end());
}

int64_t Stream::Pairs::depth_before(size_t p) const {
    const auto o = std::lower_bound(opens.begin(), opens.end(), p) - opens.begin();
    const auto c = std::lower_bound(closes.begin(), closes.end(), p) - closes.begin();
    return static_cast<int64_t>(o) - static_cast<int64_t>(c);
}

Stream::Stream(std::vector<uint32_t> cps) : std::vector<uint32_t>(std::move(cps)) {
    const std::vector<uint32_t>& s = *this;
    const size_t n = s.size();
    // Braces are lexical: every "{" and "}" that is not the character of a
    // command token counts, wherever it stands.
    struct Token {
        size_t at, next;
        Pair pair;
        bool open;
    };
    std::vector<Token> named;
    for (size_t i = 0; i < n;) {
        const uint32_t c = s[i];
        if (c == '\\') {
            const size_t q = command_end(s, i, n);
            if (command_is(s, i, q, "begin"))
                named.push_back({i, q, kEnvironments, true});
            else if (command_is(s, i, q, "end"))
                named.push_back({i, q, kEnvironments, false});
            else if (command_is(s, i, q, "left"))
                named.push_back({i, q, kDelimiters, true});
            else if (command_is(s, i, q, "right"))
                named.push_back({i, q, kDelimiters, false});
            i = q;
            continue;
        }
        if (c == '{') pairs_[kBraces].opens.push_back(static_cast<uint32_t>(i));
        if (c == '}') pairs_[kBraces].closes.push_back(static_cast<uint32_t>(i));
        ++i;
    }
    pairs_[kBraces].build();
    // An environment's name argument and the delimiter after \left or \right
    // are read as arguments, never as commands: a \end inside a name, or a
    // \right standing as the delimiter of a \left, pairs with nothing.
    size_t skip_to = 0;
    for (const Token& t : named) {
        if (t.at < skip_to) continue;
        Pairs& p = pairs_[t.pair];
        (t.open ? p.opens : p.closes).push_back(static_cast<uint32_t>(t.at));
        skip_to = t.pair == kEnvironments ? read_argument(*this, t.next, n).next
                                          : read_delimiter(*this, t.next, n).next;
    }
    pairs_[kEnvironments].build();
    pairs_[kDelimiters].build();
}

size_t Stream::closer(Pair pair, size_t p, size_t end) const {
    end = std::min(end, size());
    if (p >= end) return end;
    const Pairs& k = pairs_[pair];
    const int64_t d = k.depth_before(p);
    const auto key = std::make_pair(d, static_cast<uint32_t>(p));
    const auto it = std::lower_bound(k.by_depth.begin(), k.by_depth.end(), key);
    if (it == k.by_depth.end() || it->first != d || it->second >= end) return end;
    return it->second;
}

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
    std::vector<uint32_t> cps;
    const auto chars = text::decode_utf8(text);
    cps.reserve(chars.size());
    for (const auto& c : chars) cps.push_back(c.cp);
    return Stream(std::move(cps));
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


Command read_command(const Stream& s, size_t p, size_t end) {
    end = std::min(end, s.size());
    Command c;
    c.next = command_end(s, p, end);
    if (p + 1 < end) c.name = stream_text(s, {p + 1, c.next});
    return c;
}

size_t matching_brace(const Stream& s, size_t open, size_t end) {
    end = std::min(end, s.size());
    if (open >= end || s[open] != '{') return end;
    return s.closer(Stream::kBraces, open + 1, end);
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

RightSearch find_right(const Stream& s, size_t p, size_t end) {
    end = std::min(end, s.size());
    const size_t at = s.closer(Stream::kDelimiters, p, end);
    if (at >= end) return {{p, end}, kNullDelim, end};
    const Delim d = read_delimiter(s, command_end(s, at, end), end);
    return {{p, at}, d.cp, d.next};
}

EnvScan scan_environment(const Stream& s, size_t p, size_t end) {
    end = std::min(end, s.size());
    const size_t at = s.closer(Stream::kEnvironments, p, end);
    if (at >= end) return {{p, end}, end};
    return {{p, at}, read_argument(s, command_end(s, at, end), end).next};
}

namespace {

// A length in brackets right after a row's "\\" is that row's extra space.
// Only a short one is looked for, so a run of "\\[" without "]" costs no
// scan of the rest of the body.
constexpr size_t kMaxRowSpace = 32;

Range row_space(const Stream& s, size_t& i, size_t end) {
    const size_t p = skip_spaces(s, i, end);
    if (p >= end || s[p] != '[') return {};
    for (size_t q = p + 1; q < end && q <= p + kMaxRowSpace; ++q)
        if (s[q] == ']') {
            i = q + 1;
            return {p + 1, q};
        }
    return {};
}

}  // namespace

std::vector<GridRow> split_cells(const Stream& s, Range body) {
    std::vector<GridRow> rows;
    GridRow row;
    const size_t end = std::min(body.end, s.size());
    size_t start = body.start;
    for (size_t i = body.start; i < end;) {
        const uint32_t c = s[i];
        if (c == '{') {
            const size_t close = s.closer(Stream::kBraces, i + 1, end);
            i = close < end ? close + 1 : end;
            continue;
        }
        if (c == '&') {
            row.cells.push_back({start, i});
            start = ++i;
            continue;
        }
        if (c != '\\') {
            ++i;
            continue;
        }
        if (i + 1 < end && s[i + 1] == '\\') {
            row.cells.push_back({start, i});
            i += 2;
            row.space = row_space(s, i, end);
            rows.push_back(std::move(row));
            row = GridRow{};
            start = i;
            continue;
        }
        // An inner environment or delimited group is one piece of the cell.
        const size_t q = command_end(s, i, end);
        if (command_is(s, i, q, "begin")) {
            const size_t at = s.closer(Stream::kEnvironments, read_argument(s, q, end).next, end);
            i = at < end ? read_argument(s, command_end(s, at, end), end).next : end;
        } else if (command_is(s, i, q, "left")) {
            const size_t at = s.closer(Stream::kDelimiters, read_delimiter(s, q, end).next, end);
            i = at < end ? read_delimiter(s, command_end(s, at, end), end).next : end;
        } else {
            i = q;
        }
    }
    start = skip_spaces(s, start, end);
    if (start < end || !row.cells.empty()) row.cells.push_back({start, std::max(start, end)});
    if (!row.cells.empty()) rows.push_back(std::move(row));
    return rows;
}

}  // namespace qb::math
