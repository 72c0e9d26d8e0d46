/*
 * Maps command, delimiter and environment names to what they mean in a formula, from constant
 * arrays grouped by role. `commands()` merges the symbol, operator, function, style, accent,
 * spacing, structural, padded-relation, big-delimiter and grown-command arrays into one hash
 * table, built on first use and kept for the program's life; `find_command` reads only that table.
 * `delimiter` and `environment` scan their own arrays directly and never touch the table. Because
 * `emplace` keeps the first entry for a key, a name placed in two arrays would keep the meaning of
 * the array added earlier in `commands()`.
 */
#include "math/vocabulary.hpp"

#include <string>
#include <unordered_map>

namespace qb::math {

namespace {

// A name and the code point it stands for, shared by the symbol arrays and the delimiter array.
struct Named {
    const char* name;
    uint32_t cp;
};

// Ordinary symbols. Several names are aliases for one code point ("lnot" and "neg", "hbar" and
// "hslash", "emptyset" and "varnothing"), and the escaped punctuation names ("%", "#", "&", "_")
// give the literal character itself.
constexpr Named kOrd[] = {
    {"lnot", 0x00AC}, {"neg", 0x00AC}, {"degree", 0x00B0}, {"Gamma", 0x0393}, {"Delta", 0x0394},
    {"Theta", 0x0398}, {"Lambda", 0x039B}, {"Xi", 0x039E}, {"Pi", 0x03A0}, {"Sigma", 0x03A3},
    {"Upsilon", 0x03A5}, {"Phi", 0x03A6}, {"Psi", 0x03A8}, {"Omega", 0x03A9}, {"alpha", 0x03B1},
    {"beta", 0x03B2}, {"gamma", 0x03B3}, {"delta", 0x03B4}, {"epsilon", 0x03F5}, {"varepsilon", 0x03B5},
    {"zeta", 0x03B6}, {"eta", 0x03B7}, {"theta", 0x03B8}, {"iota", 0x03B9}, {"kappa", 0x03BA},
    {"lambda", 0x03BB}, {"mu", 0x03BC}, {"nu", 0x03BD}, {"xi", 0x03BE}, {"omicron", 0x03BF},
    {"pi", 0x03C0}, {"rho", 0x03C1}, {"varsigma", 0x03C2}, {"sigma", 0x03C3}, {"tau", 0x03C4},
    {"upsilon", 0x03C5}, {"phi", 0x03D5}, {"chi", 0x03C7}, {"psi", 0x03C8}, {"omega", 0x03C9},
    {"vartheta", 0x03D1}, {"varphi", 0x03C6}, {"varpi", 0x03D6}, {"varrho", 0x03F1}, {"prime", 0x2032},
    {"hbar", 0x210F}, {"hslash", 0x210F}, {"Im", 0x2111}, {"ell", 0x2113}, {"wp", 0x2118},
    {"Re", 0x211C}, {"aleph", 0x2135}, {"beth", 0x2136}, {"forall", 0x2200}, {"partial", 0x1D715},
    {"exists", 0x2203}, {"nexists", 0x2204}, {"emptyset", 0x2205}, {"varnothing", 0x2205}, {"nabla", 0x2207},
    {"surd", 0x221A}, {"infty", 0x221E}, {"angle", 0x2220}, {"measuredangle", 0x2221}, {"top", 0x22A4},
    {"bot", 0x22A5}, {"Box", 0x25A1}, {"triangle", 0x25B3}, {"spadesuit", 0x2660}, {"heartsuit", 0x2661},
    {"diamondsuit", 0x2662}, {"clubsuit", 0x2663}, {"flat", 0x266D}, {"natural", 0x266E}, {"sharp", 0x266F},
    {"checkmark", 0x2713}, {"varkappa", 0x03F0}, {"|", 0x2016}, {"Vert", 0x2016}, {"vert", 0x007C},
    {"%", 0x0025}, {"#", 0x0023}, {"&", 0x0026}, {"_", 0x005F}, {"backslash", 0x005C},
};

// Binary operators; "land"/"wedge" and "lor"/"vee" are aliases of one code point each.
constexpr Named kBin[] = {
    {"pm", 0x00B1}, {"times", 0x00D7}, {"div", 0x00F7}, {"dagger", 0x2020}, {"ddagger", 0x2021},
    {"mp", 0x2213}, {"setminus", 0x2216}, {"ast", 0x2217}, {"circ", 0x2218}, {"bullet", 0x2219},
    {"land", 0x2227}, {"wedge", 0x2227}, {"lor", 0x2228}, {"vee", 0x2228}, {"cap", 0x2229},
    {"cup", 0x222A}, {"wr", 0x2240}, {"uplus", 0x228E}, {"sqcap", 0x2293}, {"sqcup", 0x2294},
    {"oplus", 0x2295}, {"ominus", 0x2296}, {"otimes", 0x2297}, {"oslash", 0x2298}, {"odot", 0x2299},
    {"diamond", 0x22C4}, {"cdot", 0x22C5}, {"star", 0x22C6}, {"bigtriangleup", 0x25B3},
    {"triangleright", 0x25B7}, {"bigtriangledown", 0x25BD}, {"triangleleft", 0x25C1}, {"amalg", 0x2A3F},
};

// Relations, including the arrow commands, which therefore space as relations.
constexpr Named kRel[] = {
    {"gets", 0x2190}, {"leftarrow", 0x2190}, {"uparrow", 0x2191}, {"rightarrow", 0x2192}, {"to", 0x2192},
    {"downarrow", 0x2193}, {"leftrightarrow", 0x2194}, {"updownarrow", 0x2195}, {"nwarrow", 0x2196},
    {"nearrow", 0x2197}, {"searrow", 0x2198}, {"swarrow", 0x2199}, {"mapsto", 0x21A6},
    {"hookleftarrow", 0x21A9}, {"hookrightarrow", 0x21AA}, {"Leftarrow", 0x21D0}, {"Rightarrow", 0x21D2},
    {"Leftrightarrow", 0x21D4}, {"in", 0x2208}, {"notin", 0x2209}, {"ni", 0x220B}, {"owns", 0x220B},
    {"propto", 0x221D}, {"mid", 0x2223}, {"parallel", 0x2225}, {"sim", 0x223C}, {"simeq", 0x2243},
    {"cong", 0x2245}, {"approx", 0x2248}, {"asymp", 0x224D}, {"doteq", 0x2250}, {"ne", 0x2260},
    {"neq", 0x2260}, {"equiv", 0x2261}, {"le", 0x2264}, {"leq", 0x2264}, {"ge", 0x2265}, {"geq", 0x2265},
    {"ll", 0x226A}, {"gg", 0x226B}, {"prec", 0x227A}, {"succ", 0x227B}, {"subset", 0x2282},
    {"supset", 0x2283}, {"subseteq", 0x2286}, {"supseteq", 0x2287}, {"sqsubseteq", 0x2291},
    {"sqsupseteq", 0x2292}, {"vdash", 0x22A2}, {"dashv", 0x22A3}, {"perp", 0x22A5}, {"models", 0x22A8},
    {"bowtie", 0x22C8}, {"longleftarrow", 0x27F5}, {"longrightarrow", 0x27F6}, {"Longrightarrow", 0x27F9},
    {"preceq", 0x2AAF}, {"succeq", 0x2AB0}, {"leqslant", 0x2A7D}, {"geqslant", 0x2A7E},
    {"lesssim", 0x2272}, {"gtrsim", 0x2273}, {"Longleftarrow", 0x27F8}, {"longleftrightarrow", 0x27F7},
    {"Longleftrightarrow", 0x27FA},
};

// Opening symbols used bare; "lvert" here and "rvert" in the closing array share one code point,
// so only the atom class tells them apart.
constexpr Named kOpen[] = {
    {"lceil", 0x2308}, {"lfloor", 0x230A}, {"langle", 0x27E8}, {"lvert", 0x7C}, {"lVert", 0x2016},
    {"{", 0x7B}, {"lbrace", 0x7B},
};
constexpr Named kClose[] = {
    {"rceil", 0x2309}, {"rfloor", 0x230B}, {"rangle", 0x27E9}, {"rvert", 0x7C}, {"rVert", 0x2016},
    {"}", 0x7D}, {"rbrace", 0x7D},
};
// "ldots" is punctuation while "dots" below is inner, although both carry the same code point:
// only their spacing differs.
constexpr Named kPunct[] = {{"ldots", 0x2026}};
constexpr Named kInner[] = {{"dots", 0x2026}, {"vdots", 0x22EE}, {"cdots", 0x22EF}, {"ddots", 0x22F1}};

// Big operators; the integral flag set in `commands()` depends on these code points.
constexpr Named kBigOps[] = {
    {"prod", 0x220F}, {"coprod", 0x2210}, {"sum", 0x2211}, {"int", 0x222B}, {"iint", 0x222C},
    {"iiint", 0x222D}, {"oint", 0x222E}, {"bigwedge", 0x22C0}, {"bigvee", 0x22C1}, {"bigcap", 0x22C2},
    {"bigcup", 0x22C3}, {"bigodot", 0x2A00}, {"bigoplus", 0x2A01}, {"bigotimes", 0x2A02},
    {"biguplus", 0x2A04}, {"bigsqcup", 0x2A06},
};

// Operator names typeset as words; their entries carry no code point, since the name itself is the
// text.
constexpr const char* kFunctions[] = {
    "ln", "lg", "Pr", "sin", "cos", "tan", "cot", "sec", "csc", "log", "exp", "lim",
    "max", "min", "sup", "inf", "det", "gcd", "deg", "dim", "hom", "ker", "arg", "sinh",
    "cosh", "tanh", "coth", "limsup", "liminf", "arcsin", "arccos", "arctan", "argmax", "argmin",
};

// A font command name and the style it selects.
struct NamedStyle {
    const char* name;
    Style style;
};
// "mathcal" and "mathscr" both select the script style, and "boldsymbol" selects bold italic.
constexpr NamedStyle kFontStyles[] = {
    {"mathrm", kRoman}, {"mathbf", kBold}, {"mathit", kItalic}, {"mathbfit", kBoldItalic},
    {"mathbb", kDoubleStruck}, {"mathcal", kScript}, {"mathscr", kScript}, {"mathfrak", kFraktur},
    {"mathsf", kSans}, {"mathsfbf", kSansBold}, {"mathtt", kMono}, {"boldsymbol", kBoldItalic},
};

// An accent command name and the accent it draws.
struct NamedAccent {
    const char* name;
    Accent accent;
};
constexpr NamedAccent kAccents[] = {
    {"hat", Accent::Hat}, {"widehat", Accent::WideHat}, {"check", Accent::Check}, {"tilde", Accent::Tilde},
    {"widetilde", Accent::WideTilde}, {"acute", Accent::Acute}, {"grave", Accent::Grave}, {"dot", Accent::Dot},
    {"ddot", Accent::Ddot}, {"breve", Accent::Breve}, {"bar", Accent::Bar}, {"overline", Accent::Overline},
    {"vec", Accent::Vec}, {"mathring", Accent::Ring}, {"overrightarrow", Accent::OverRightArrow},
    {"overleftarrow", Accent::OverLeftArrow}, {"underline", Accent::Underline},
};

// \big and its kin: the size factor and the class of the delimiter.
struct NamedBig {
    // Each \big name carries its size factor and the class its delimiter takes.
    const char* name;
    float factor;
    AtomClass cls;
};
// Without a suffix the delimiter is ordinary; "l", "r" and "m" make it opening, closing or a
// relation. The factors 1, 1.5, 2 and 2.5 repeat across the four families.
constexpr NamedBig kBigDelims[] = {
    {"big", 1.0f, AtomClass::Ord},    {"Big", 1.5f, AtomClass::Ord},    {"bigg", 2.0f, AtomClass::Ord},
    {"Bigg", 2.5f, AtomClass::Ord},   {"bigl", 1.0f, AtomClass::Open},  {"Bigl", 1.5f, AtomClass::Open},
    {"biggl", 2.0f, AtomClass::Open}, {"Biggl", 2.5f, AtomClass::Open}, {"bigr", 1.0f, AtomClass::Close},
    {"Bigr", 1.5f, AtomClass::Close}, {"biggr", 2.0f, AtomClass::Close}, {"Biggr", 2.5f, AtomClass::Close},
    {"bigm", 1.0f, AtomClass::Rel},   {"Bigm", 1.5f, AtomClass::Rel},   {"biggm", 2.0f, AtomClass::Rel},
    {"Biggm", 2.5f, AtomClass::Rel},
};

// Commands built around one grown character.
struct NamedGrown {
    // A command name, its kind and the one character that is grown to fit its argument.
    const char* name;
    CommandKind kind;
    uint32_t cp;
};
// The braces and the extensible arrows; each entry is added to the table as an ordinary atom.
constexpr NamedGrown kGrown[] = {
    {"overbrace", CommandKind::Brace, 0x23DE}, {"underbrace", CommandKind::Brace, 0x23DF},
    {"xrightarrow", CommandKind::XArrow, 0x2192}, {"xleftarrow", CommandKind::XArrow, 0x2190},
};

// A spacing command name and its width in em.
struct NamedSpace {
    const char* name;
    float em;
};
// Widths in em at the formula's size; the negative entries ("!" and the "neg" names) pull the
// following material back by that much.
constexpr NamedSpace kSpacing[] = {
    {" ", 0.25f}, {",", 0.16667f}, {"!", -0.16667f}, {":", 0.22222f}, {";", 0.27778f},
    {"quad", 1.0f}, {"qquad", 2.0f}, {">", 0.22222f}, {"thinspace", 0.16667f}, {"medspace", 0.22222f},
    {"thickspace", 0.27778f}, {"negthinspace", -0.16667f}, {"negmedspace", -0.22222f},
    {"negthickspace", -0.27778f}, {"enspace", 0.5f},
};

struct NamedKind {
    const char* name;
    CommandKind kind;
    // What `variant` means depends on the kind: which dimensions a phantom keeps, which units a
    // length accepts, or where a stack puts its top argument.
    uint8_t variant = 0;
    // Only the text commands set this; every other entry keeps the default style.
    Style style = kDefault;  // text commands: the body face's roman, bold or italic
};
// Commands that read arguments or change structure. "frac", "tfrac", "dfrac" and "cfrac" get
// identical entries, as do the three binomial names, so nothing in this table tells them apart.
constexpr NamedKind kStructural[] = {
    {"frac", CommandKind::Frac}, {"tfrac", CommandKind::Frac}, {"dfrac", CommandKind::Frac},
    {"binom", CommandKind::Binom}, {"dbinom", CommandKind::Binom}, {"tbinom", CommandKind::Binom},
    {"cfrac", CommandKind::Frac}, {"sqrt", CommandKind::Sqrt}, {"left", CommandKind::Left},
    {"right", CommandKind::Right}, {"begin", CommandKind::Begin}, {"operatorname", CommandKind::OperatorName},
    {"textcolor", CommandKind::TextColor}, {"colorbox", CommandKind::ColorBox}, {"bmod", CommandKind::Bmod},
    {"pmod", CommandKind::Pmod}, {"phantom", CommandKind::Phantom, kBoth},
    {"hphantom", CommandKind::Phantom, kWidthOnly}, {"vphantom", CommandKind::Phantom, kHeightOnly},
    {"hspace", CommandKind::Length, kFreeUnits}, {"hskip", CommandKind::Length, kFreeUnits},
    {"kern", CommandKind::Length, kFreeUnits}, {"mkern", CommandKind::Length, kMuOnly},
    {"mskip", CommandKind::Length, kMuOnly}, {"overset", CommandKind::Stack, kOver},
    {"underset", CommandKind::Stack, kUnder}, {"stackrel", CommandKind::Stack, kRelOver},
    {"substack", CommandKind::Substack}, {"text", CommandKind::Text, 0, kRoman},
    {"mbox", CommandKind::Text, 0, kRoman}, {"textrm", CommandKind::Text, 0, kRoman},
    {"textup", CommandKind::Text, 0, kRoman}, {"textnormal", CommandKind::Text, 0, kRoman},
    {"textbf", CommandKind::Text, 0, kBold}, {"textit", CommandKind::Text, 0, kItalic},
    {"middle", CommandKind::Middle},
};

// Relations set with a thick space on each side of their own spacing.
constexpr Named kPaddedRelations[] = {{"implies", 0x27F9}, {"iff", 0x27FA}, {"impliedby", 0x27F8}};

// Names accepted where a delimiter is read. "|" gives the double bar and "vert" the single one;
// "." gives the null delimiter, which draws nothing.
constexpr Named kDelimiters[] = {
    {"(", 0x28}, {")", 0x29}, {"/", 0x2F}, {"[", 0x5B}, {"]", 0x5D}, {"{", 0x7B}, {"}", 0x7D},
    {"|", 0x2016}, {".", '.'}, {"vert", 0x7C}, {"Vert", 0x2016}, {"lbrace", 0x7B}, {"rbrace", 0x7D},
    {"langle", 0x27E8}, {"rangle", 0x27E9}, {"lfloor", 0x230A}, {"rfloor", 0x230B}, {"lceil", 0x2308},
    {"rceil", 0x2309}, {"uparrow", 0x2191}, {"downarrow", 0x2193}, {"backslash", 0x5C},
    {"lvert", 0x7C}, {"rvert", 0x7C}, {"lVert", 0x2016}, {"rVert", 0x2016}, {"updownarrow", 0x2195},
    {"Uparrow", 0x21D1}, {"Downarrow", 0x21D3}, {"Updownarrow", 0x21D5},
};

// An environment name and its settings.
struct NamedEnvironment {
    const char* name;
    Environment env;
};
// Every entry sets the first field to true, which the value-initialized `Environment` returned for
// an unknown name does not do. The two delimiter fields use '.' for a side with no delimiter, as
// "cases" has no closing one.
constexpr NamedEnvironment kEnvironments[] = {
    {"matrix", {true, EnvKind::Matrix}},
    {"pmatrix", {true, EnvKind::Matrix, '(', ')'}},
    {"bmatrix", {true, EnvKind::Matrix, '[', ']'}},
    {"Bmatrix", {true, EnvKind::Matrix, '{', '}'}},
    {"vmatrix", {true, EnvKind::Matrix, 0x7C, 0x7C}},
    {"Vmatrix", {true, EnvKind::Matrix, 0x2016, 0x2016}},
    {"smallmatrix", {true, EnvKind::Small}},
    {"psmallmatrix", {true, EnvKind::Small, '(', ')'}},
    {"bsmallmatrix", {true, EnvKind::Small, '[', ']'}},
    {"vsmallmatrix", {true, EnvKind::Small, 0x7C, 0x7C}},
    {"cases", {true, EnvKind::Cases, '{', '.'}},
    {"dcases", {true, EnvKind::Cases, '{', '.', true}},
    {"rcases", {true, EnvKind::Cases, '.', '}'}},
    {"array", {true, EnvKind::Array}},
    {"aligned", {true, EnvKind::Aligned, '.', '.', true}},
    {"split", {true, EnvKind::Aligned, '.', '.', true}},
    {"gathered", {true, EnvKind::Gathered, '.', '.', true}},
};

using Table = std::unordered_map<std::string_view, CommandInfo>;

// Adds every entry of `list` as a plain symbol of class `cls` with its code point.
template <size_t N>
void add_symbols(Table& t, const Named (&list)[N], AtomClass cls) {
    for (const Named& s : list) t.emplace(s.name, CommandInfo{CommandKind::Symbol, cls, s.cp});
}

// A function-local static is initialized exactly once even with concurrent first calls. Its keys
// are views of string literals with static storage, so they stay valid for as long as the table
// does.
const Table& commands() {
    static const Table table = [] {
        Table t;
        add_symbols(t, kOrd, AtomClass::Ord);
        add_symbols(t, kBin, AtomClass::Bin);
        add_symbols(t, kRel, AtomClass::Rel);
        add_symbols(t, kOpen, AtomClass::Open);
        add_symbols(t, kClose, AtomClass::Close);
        add_symbols(t, kPunct, AtomClass::Punct);
        add_symbols(t, kInner, AtomClass::Inner);
        for (const Named& s : kBigOps) {
            CommandInfo c{CommandKind::BigOp, AtomClass::Op, s.cp};
            // Marks the four integral signs of `kBigOps` ("int", "iint", "iiint", "oint"), whose
            // code points form this contiguous range; every other big operator keeps the flag
            // false.
            c.integral = s.cp >= 0x222B && s.cp <= 0x222E;
            t.emplace(s.name, c);
        }
        // Functions are given the operator class so that they space like big operators.
        for (const char* f : kFunctions) t.emplace(f, CommandInfo{CommandKind::Function, AtomClass::Op});
        for (const NamedStyle& s : kFontStyles) {
            CommandInfo c{CommandKind::FontStyle};
            c.style = s.style;
            t.emplace(s.name, c);
        }
        for (const NamedAccent& a : kAccents) {
            CommandInfo c{CommandKind::AccentMark};
            c.accent = a.accent;
            t.emplace(a.name, c);
        }
        for (const NamedSpace& s : kSpacing) {
            CommandInfo c{CommandKind::Spacing};
            c.em = s.em;
            t.emplace(s.name, c);
        }
        for (const NamedKind& k : kStructural) {
            CommandInfo c{k.kind};
            c.variant = k.variant;
            c.style = k.style;
            t.emplace(k.name, c);
        }
        for (const Named& s : kPaddedRelations)
            t.emplace(s.name, CommandInfo{CommandKind::PaddedRel, AtomClass::Rel, s.cp});
        for (const NamedBig& b : kBigDelims) {
            CommandInfo c{CommandKind::BigDelim, b.cls};
            // A big delimiter's size factor is stored in the `em` field, which spacing commands
            // use for their width.
            c.em = b.factor;
            t.emplace(b.name, c);
        }
        // Brace and arrow entries keep their own kind but are classed as ordinary atoms.
        for (const NamedGrown& g : kGrown) t.emplace(g.name, CommandInfo{g.kind, AtomClass::Ord, g.cp});
        return t;
    }();
    return table;
}

}  // namespace

// The pointer refers into the static table and stays valid for the whole program; an unknown name,
// including an empty one, gives nullptr.
const CommandInfo* find_command(std::string_view name) {
    const Table& t = commands();
    auto it = t.find(name);
    return it == t.end() ? nullptr : &it->second;
}

// A linear scan of the delimiter names. An unknown name gives 0, which is distinct from the null
// delimiter '.' that "." returns.
uint32_t delimiter(std::string_view name) {
    for (const Named& d : kDelimiters)
        if (name == d.name) return d.cp;
    return 0;
}

// A linear scan; an unknown name gives a value-initialized `Environment`.
Environment environment(std::string_view name) {
    for (const NamedEnvironment& e : kEnvironments)
        if (name == e.name) return e.env;
    return {};
}

}  // namespace qb::math
