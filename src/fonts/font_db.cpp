#include "fonts/font_db.hpp"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "fonts/builtin.hpp"
#include "text/face.hpp"

namespace qb::fonts {

namespace {

enum class Slant : uint8_t { Normal, Italic, Oblique };

// One face of a family, as far as matching needs it.
struct Candidate {
    std::string file;  // empty for an in-memory face
    uint32_t index = 0;
    std::string family;
    std::string postscript_name;
    double weight_lo = 400, weight_hi = 400;  // CSS scale; a range for variable faces
    double width_lo = 100, width_hi = 100;    // percent
    Slant slant = Slant::Normal;
    const FontData* memory = nullptr;
};

bool valid_utf8(const char* s) {
    auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        int n = *p < 0x80 ? 0 : (*p >> 5) == 6 ? 1 : (*p >> 4) == 14 ? 2 : (*p >> 3) == 30 ? 3 : -1;
        if (n < 0) return false;
        ++p;
        for (int i = 0; i < n; ++i, ++p)
            if ((*p & 0xC0) != 0x80) return false;
    }
    return true;
}

// Scans folders and their subfolders into a font set without touching any
// fontconfig cache (writing one would need a configured cache folder, and
// fontconfig complains on the terminal when it has none).
FcFontSet* scan_dirs(const std::vector<std::string>& roots) {
    FcFontSet* set = FcFontSetCreate();
    if (!set) return nullptr;
    std::vector<std::string> todo(roots.rbegin(), roots.rend());
    std::set<std::string> seen;
    while (!todo.empty() && seen.size() < 20000) {
        const std::string dir = std::move(todo.back());
        todo.pop_back();
        char* real = ::realpath(dir.c_str(), nullptr);
        if (!real) continue;
        const bool fresh = seen.insert(real).second;
        std::free(real);
        if (!fresh) continue;
        FcStrSet* subdirs = FcStrSetCreate();
        if (!subdirs) break;
        FcDirScan(set, subdirs, nullptr, nullptr, reinterpret_cast<const FcChar8*>(dir.c_str()), FcTrue);
        std::vector<std::string> found;
        if (FcStrList* it = FcStrListCreate(subdirs)) {
            while (FcChar8* sub = FcStrListNext(it)) found.emplace_back(reinterpret_cast<const char*>(sub));
            FcStrListDone(it);
        }
        FcStrSetDestroy(subdirs);
        todo.insert(todo.end(), found.rbegin(), found.rend());
    }
    return set;
}

// The host's configuration: FONTCONFIG_FILE, else the system fonts.conf with
// its includes. When none can be found, the usual font folders are scanned
// into `scanned` instead. Nothing is printed either way.
FcConfig* load_config(FcFontSet*& scanned) {
    scanned = nullptr;
    FcConfig* c = FcConfigCreate();
    if (!c) return nullptr;
    if (FcChar8* file = FcConfigGetFilename(c, nullptr)) {
        const bool ok = FcConfigParseAndLoad(c, file, FcFalse) && FcConfigBuildFonts(c);
        FcStrFree(file);
        if (ok) return c;
        FcConfigDestroy(c);
        c = FcConfigCreate();
        if (!c) return nullptr;
    }
    std::vector<std::string> dirs = {"/usr/share/fonts/", "/usr/local/share/fonts/"};
    if (const char* home = std::getenv("HOME"); home && *home && valid_utf8(home)) {
        dirs.push_back(std::string(home) + "/.fonts");
        dirs.push_back(std::string(home) + "/.local/share/fonts");
    }
    // The scan consults the current configuration; without this it would try
    // to load the missing default one and complain about it on the terminal.
    FcConfigSetCurrent(c);
    scanned = scan_dirs(dirs);
    return c;
}

struct Db {
    std::mutex mutex;  // fontconfig queries on one config are kept serial
    FcConfig* config = nullptr;
    FcFontSet* scanned = nullptr;  // set when no configuration could be loaded
    std::vector<Candidate> memory;
};

Db& db() {
    static Db* d = [] {
        auto* d = new Db();  // lives for the process
        d->config = load_config(d->scanned);
        for (int style = 0; style < 4; ++style) {
            const bool bold = style == 1 || style == 3, italic = style >= 2;
            Candidate c;
            c.family = "Liberation Sans";
            c.postscript_name = liberation_postscript_name(bold, italic);
            c.weight_lo = c.weight_hi = bold ? 700 : 400;
            c.slant = italic ? Slant::Italic : Slant::Normal;
            c.memory = &liberation_font(bold, italic);
            d->memory.push_back(std::move(c));
        }
        return d;
    }();
    return *d;
}

// fontconfig's family comparison: case and blanks do not count.
bool same_family(std::string_view a, std::string_view b) {
    auto next = [](std::string_view s, size_t& i) -> int {
        while (i < s.size() && s[i] == ' ') ++i;
        if (i == s.size()) return -1;
        unsigned char c = static_cast<unsigned char>(s[i++]);
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    };
    size_t i = 0, j = 0;
    for (;;) {
        int x = next(a, i), y = next(b, j);
        if (x != y) return false;
        if (x < 0) return true;
    }
}

bool range_of(FcPattern* p, const char* object, double& lo, double& hi) {
    FcValue v;
    if (FcPatternGet(p, object, 0, &v) != FcResultMatch) return false;
    switch (v.type) {
    case FcTypeInteger: lo = hi = v.u.i; return true;
    case FcTypeDouble: lo = hi = v.u.d; return true;
    case FcTypeRange: return FcRangeGetDouble(v.u.r, &lo, &hi) == FcTrue;
    default: return false;
    }
}

std::vector<Candidate> host_candidates(Db& d, const std::string& family) {
    std::vector<Candidate> out;
    if (!d.config) return out;
    std::lock_guard lock(d.mutex);
    FcPattern* pat = FcPatternCreate();
    if (!pat) return out;
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_WEIGHT, FC_SLANT, FC_WIDTH, FC_FILE, FC_INDEX,
                                       FC_POSTSCRIPT_NAME, FC_VARIABLE, static_cast<char*>(nullptr));
    FcFontSet* set = nullptr;
    if (os && d.scanned)
        set = FcFontSetList(d.config, &d.scanned, 1, pat, os);
    else if (os)
        set = FcFontList(d.config, pat, os);
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcPattern* p = set->fonts[i];
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
            if (FcPatternGetInteger(p, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
            // Named instances of variable fonts need a variation setting a face
            // reference cannot carry; the default instance is listed on its own.
            if (index < 0 || index >= 0x10000) continue;
            Candidate c;
            c.file = reinterpret_cast<const char*>(file);
            c.index = static_cast<uint32_t>(index);
            FcChar8* s = nullptr;
            c.family = FcPatternGetString(p, FC_FAMILY, 0, &s) == FcResultMatch && s
                           ? reinterpret_cast<const char*>(s) : family;
            s = nullptr;
            if (FcPatternGetString(p, FC_POSTSCRIPT_NAME, 0, &s) == FcResultMatch && s)
                c.postscript_name = reinterpret_cast<const char*>(s);
            double lo, hi;
            if (range_of(p, FC_WEIGHT, lo, hi)) {
                c.weight_lo = FcWeightToOpenTypeDouble(lo);
                c.weight_hi = FcWeightToOpenTypeDouble(hi);
            }
            if (range_of(p, FC_WIDTH, lo, hi)) {
                c.width_lo = lo;
                c.width_hi = hi;
            }
            int slant = FC_SLANT_ROMAN;
            if (FcPatternGetInteger(p, FC_SLANT, 0, &slant) == FcResultMatch)
                c.slant = slant >= FC_SLANT_OBLIQUE ? Slant::Oblique
                          : slant >= FC_SLANT_ITALIC ? Slant::Italic : Slant::Normal;
            out.push_back(std::move(c));
        }
        FcFontSetDestroy(set);
    }
    if (os) FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    // fontconfig's list order is not defined; the file order makes ties repeatable.
    std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
        return a.file != b.file ? a.file < b.file : a.index < b.index;
    });
    return out;
}

// Distance of a value range from a wanted value (0 when inside).
double clamp_to(double want, double lo, double hi) { return std::clamp(want, std::min(lo, hi), std::max(lo, hi)); }

// Narrows `c` to the faces the CSS font matching rules prefer: stretch first,
// then style, then weight. Survivors keep their order.
std::vector<const Candidate*> css_match(const std::vector<const Candidate*>& all, int weight, bool italic) {
    std::vector<const Candidate*> c = all;
    auto keep_if = [&](auto pred) {
        std::vector<const Candidate*> k;
        for (const Candidate* x : c)
            if (pred(*x)) k.push_back(x);
        c = std::move(k);
    };
    if (c.empty()) return c;

    // Stretch, wanted 100%: exact, else the widest narrower one, else the narrowest wider one.
    {
        auto width = [](const Candidate& x) { return clamp_to(100, x.width_lo, x.width_hi); };
        bool have_normal = false, have_narrow = false;
        double best_narrow = -1, best_wide = 1e9;
        for (const Candidate* x : c) {
            const double w = width(*x);
            if (w == 100) have_normal = true;
            else if (w < 100) have_narrow = true, best_narrow = std::max(best_narrow, w);
            else best_wide = std::min(best_wide, w);
        }
        const double pick = have_normal ? 100 : have_narrow ? best_narrow : best_wide;
        keep_if([&](const Candidate& x) { return width(x) == pick; });
    }

    // Style: italic wants italic, then oblique, then upright; upright wants
    // upright, then oblique, then italic.
    {
        const Slant order_italic[3] = {Slant::Italic, Slant::Oblique, Slant::Normal};
        const Slant order_normal[3] = {Slant::Normal, Slant::Oblique, Slant::Italic};
        const Slant* order = italic ? order_italic : order_normal;
        for (int k = 0; k < 3; ++k) {
            if (std::any_of(c.begin(), c.end(), [&](const Candidate* x) { return x->slant == order[k]; })) {
                keep_if([&](const Candidate& x) { return x.slant == order[k]; });
                break;
            }
        }
    }

    // Weight: between 400 and 500, heavier up to 500 first, then lighter
    // descending, then heavier than 500; below 400 lighter first; above 500
    // heavier first.
    {
        const double want = weight;
        auto w = [&](const Candidate& x) { return clamp_to(want, x.weight_lo, x.weight_hi); };
        // Rank: (tier, distance); lowest wins.
        auto rank = [&](const Candidate& x) -> std::pair<int, double> {
            const double v = w(x);
            if (v == want) return {0, 0};
            if (want >= 400 && want <= 500) {
                if (v > want && v <= 500) return {1, v - want};
                if (v < want) return {2, want - v};
                return {3, v - want};
            }
            if (want < 400) return v < want ? std::pair{1, want - v} : std::pair{2, v - want};
            return v > want ? std::pair{1, v - want} : std::pair{2, want - v};
        };
        std::pair<int, double> best{99, 0};
        for (const Candidate* x : c) best = std::min(best, rank(*x));
        keep_if([&](const Candidate& x) { return rank(x) == best; });
    }
    return c;
}

// Reads a whole file into a new buffer: open, map, copy, unmap, close.
text::FontBytes read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    text::FontBytes out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<uint64_t>(st.st_size) <= 0xFFFFFFFFull) {
        const size_t n = static_cast<size_t>(st.st_size);
        void* m = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m != MAP_FAILED) {
            try {
                auto* p = static_cast<const uint8_t*>(m);
                out = std::make_shared<const std::vector<uint8_t>>(p, p + n);
            } catch (...) {
                out = nullptr;
            }
            ::munmap(m, n);
        }
    }
    ::close(fd);
    return out;
}

std::optional<LoadedFace> load(const Candidate& c) {
    LoadedFace f;
    f.family = c.family;
    f.postscript_name = c.postscript_name;
    if (c.memory) {
        f.font = *c.memory;
        return f;
    }
    text::FontBytes bytes = read_file(c.file);
    if (!bytes) return std::nullopt;
    // A file that changed since the database was built, or that fontconfig
    // accepted but that is truncated or damaged, is passed over.
    auto parsed = text::parse_font(bytes, c.index);
    if (!parsed->valid || !parsed->has_cmap) return std::nullopt;
    f.font = FontData{std::move(bytes), c.index};
    return f;
}

// Files read for coverage queries, by path: a large collection (a CJK face)
// is read once however many of its faces and characters are asked for.
std::mutex& file_cache_mutex() {
    static auto* m = new std::mutex();
    return *m;
}

text::FontBytes cached_file(const std::string& path) {
    static auto* files = new std::map<std::string, text::FontBytes>();
    std::lock_guard lock(file_cache_mutex());
    auto it = files->find(path);
    if (it != files->end()) return it->second;
    text::FontBytes b = read_file(path);
    if (b) files->emplace(path, b);
    return b;
}

}  // namespace

std::optional<LoadedFace> query_coverage(uint32_t cp, const std::string& lang) {
    Db& d = db();
    if (!d.config || cp > 0x10FFFF) return std::nullopt;
    struct Found {
        std::string file, family, postscript_name;
        uint32_t index = 0;
        bool color = false;
    };
    std::vector<Found> found;
    {
        std::lock_guard lock(d.mutex);
        FcPattern* pat = FcPatternCreate();
        FcCharSet* cs = FcCharSetCreate();
        bool ok = pat && cs && FcCharSetAddChar(cs, cp) && FcPatternAddCharSet(pat, FC_CHARSET, cs) &&
                  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif")) &&
                  FcPatternAddInteger(pat, FC_WEIGHT, FC_WEIGHT_REGULAR) &&
                  FcPatternAddInteger(pat, FC_SLANT, FC_SLANT_ROMAN) &&
                  FcPatternAddInteger(pat, FC_WIDTH, FC_WIDTH_NORMAL);
        if (ok && !lang.empty()) {
            FcLangSet* ls = FcLangSetCreate();
            ok = ls && FcLangSetAdd(ls, reinterpret_cast<const FcChar8*>(lang.c_str())) &&
                 FcPatternAddLangSet(pat, FC_LANG, ls);
            if (ls) FcLangSetDestroy(ls);
        }
        if (cs) FcCharSetDestroy(cs);
        FcFontSet* sorted = nullptr;
        if (ok) {
            // The host's own preferences (its aliases and language rules) rank the faces.
            FcConfigSubstitute(d.config, pat, FcMatchPattern);
            FcDefaultSubstitute(pat);
            FcResult res = FcResultNoMatch;
            sorted = d.scanned ? FcFontSetSort(d.config, &d.scanned, 1, pat, FcFalse, nullptr, &res)
                               : FcFontSort(d.config, pat, FcFalse, nullptr, &res);
        }
        for (int i = 0; sorted && i < sorted->nfont; ++i) {
            FcPattern* p = sorted->fonts[i];
            FcCharSet* has = nullptr;
            if (FcPatternGetCharSet(p, FC_CHARSET, 0, &has) != FcResultMatch || !has || !FcCharSetHasChar(has, cp))
                continue;
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
            if (FcPatternGetInteger(p, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
            if (index < 0 || index >= 0x10000) continue;  // named instances: see host_candidates
            Found f;
            f.file = reinterpret_cast<const char*>(file);
            f.index = static_cast<uint32_t>(index);
            FcChar8* s = nullptr;
            if (FcPatternGetString(p, FC_FAMILY, 0, &s) == FcResultMatch && s) f.family = reinterpret_cast<const char*>(s);
            s = nullptr;
            if (FcPatternGetString(p, FC_POSTSCRIPT_NAME, 0, &s) == FcResultMatch && s)
                f.postscript_name = reinterpret_cast<const char*>(s);
            FcBool color = FcFalse;
            if (FcPatternGetBool(p, FC_COLOR, 0, &color) == FcResultMatch) f.color = color == FcTrue;
            found.push_back(std::move(f));
            if (found.size() >= 16) break;
        }
        if (sorted) FcFontSetDestroy(sorted);
        if (pat) FcPatternDestroy(pat);
    }
    // Colour faces are passed over: their glyphs are bitmaps or layers that
    // no back end paints yet, so a character only they have would vanish
    // from the PNG and PDF unreported. It keeps the .notdef box instead, and
    // missing_glyphs names it.
    for (Found& f : found) {
        if (f.color) continue;
        text::FontBytes bytes = cached_file(f.file);
        if (!bytes) continue;
        auto parsed = text::parse_font(bytes, f.index);
        if (parsed->valid && parsed->has_cmap && parsed->covers(cp))
            return LoadedFace{std::move(f.family), std::move(f.postscript_name), FontData{std::move(bytes), f.index}};
    }
    return std::nullopt;
}

std::optional<LoadedFace> query_face(const std::string& family, int weight, bool italic) {
    if (family.find('\0') != std::string::npos) return std::nullopt;  // no font is named so
    Db& d = db();
    std::vector<Candidate> host = host_candidates(d, family);
    std::vector<const Candidate*> all;
    for (const Candidate& c : host) all.push_back(&c);
    for (const Candidate& c : d.memory)
        if (same_family(c.family, family)) all.push_back(&c);
    while (!all.empty()) {
        std::vector<const Candidate*> best = css_match(all, weight, italic);
        if (best.empty()) break;
        if (auto f = load(*best.front())) return f;
        all.erase(std::find(all.begin(), all.end(), best.front()));
    }
    return std::nullopt;
}

}  // namespace qb::fonts
