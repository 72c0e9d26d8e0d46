// The fixed command vocabulary of math labels: every table in one place
// (symbols by atom class, big operators, function names, font styles,
// accents, spacing, structural commands, environments, delimiter names).
// Names are case-sensitive; there are no user macros.
#pragma once

#include <cstdint>
#include <string_view>

namespace qb::math {

enum class AtomClass : uint8_t { Ord, Op, Bin, Rel, Open, Close, Punct, Inner };

// Font styles of letters and digits.
enum Style : uint8_t {
    kDefault = 0,  // math italic
    kRoman,
    kBold,
    kItalic,
    kBoldItalic,
    kDoubleStruck,
    kScript,
    kFraktur,
    kSans,
    kSansBold,
    kMono,
};

enum class Accent : uint8_t {
    Hat, WideHat, Check, Tilde, WideTilde, Acute, Grave, Dot, Ddot, Breve, Bar, Overline, Vec,
    Ring, OverRightArrow, OverLeftArrow, Underline,
};

enum class CommandKind : uint8_t {
    Symbol,        // one code point of a class
    BigOp,         // a big operator (class Op)
    Function,      // an upright function name (class Op)
    FontStyle,     // \mathrm and the like
    AccentMark,    // \hat and the like
    Spacing,       // \, \quad ...
    Frac,
    Binom,
    Sqrt,
    Left,
    Right,
    Begin,
    Text,
    OperatorName,
    TextColor,
    ColorBox,
    BigDelim,      // \big( and the like: a delimiter of a fixed size
    Middle,        // \middle| between \left and \right
    Brace,         // \overbrace, \underbrace: a grown brace, scripts as limits
    XArrow,        // \xrightarrow[below]{above}
    PaddedRel,     // \implies, \iff: a relation with a thick space on each side
    Bmod,
    Pmod,
    Phantom,       // variant: kBoth, kWidthOnly (\hphantom), kHeightOnly (\vphantom)
    Length,        // \hspace and the like; variant: kFreeUnits or kMuOnly
    Stack,         // \overset, \underset, \stackrel; variant: kOver, kUnder, kRelOver
    Substack,
};

// The forms of one command kind (CommandInfo::variant).
enum Variant : uint8_t {
    kBoth = 0, kWidthOnly, kHeightOnly,  // phantoms
    kFreeUnits = 0, kMuOnly,             // lengths
    kOver = 0, kUnder, kRelOver,         // stacks
};

struct CommandInfo {
    CommandKind kind = CommandKind::Symbol;
    AtomClass cls = AtomClass::Ord;
    uint32_t cp = 0;       // symbols and big operators
    uint8_t style = 0;     // font-style commands
    Accent accent = Accent::Hat;
    float em = 0;          // spacing commands: width in ems; \big and the like: size factor
    bool integral = false;  // big operators whose scripts never go above and below by default
    uint8_t variant = 0;    // which form of a kind with several (Variant)
};

// The entry of a command name (without its backslash), or null for an
// unknown command.
const CommandInfo* find_command(std::string_view name);

// Code point of a delimiter name ("(", "langle", ...), or 0 when the name is
// not one; "." is the null delimiter.
uint32_t delimiter(std::string_view name);

// How an environment sets its grid: the column alignments and gaps, the
// style of the cells and the spacing of the rows.
enum class EnvKind : uint8_t {
    Matrix,    // centred columns 1 em apart, rows on array struts
    Cases,     // two left-aligned columns 1 em apart, rows on taller struts
    Array,     // columns from a column argument ("l", "c", "r"), half an em around each
    Aligned,   // right/left aligned column pairs, display style, rows opened up
    Gathered,  // centred rows, display style, opened up
    Small,     // centred columns in script style, tight rows
};

struct Environment {
    bool known = false;
    EnvKind kind = EnvKind::Matrix;
    uint32_t left = '.';
    uint32_t right = '.';
    bool display = false;  // cells in display style
};
// The entry of an environment name; unknown names give `known` false.
Environment environment(std::string_view name);

}  // namespace qb::math
