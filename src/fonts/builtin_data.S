/* The built-in font files, linked in as read-only data. Each file gets a
   start and an end symbol; src/fonts/builtin.cpp turns them into spans. The
   include path is the source tree's src/ folder. */

#define QB_FONT(sym, path)            \
    .section .rodata.qb_fonts, "a";   \
    .balign 16;                       \
    .globl sym##_start;               \
    .hidden sym##_start;              \
    sym##_start:;                     \
    .incbin path;                     \
    .globl sym##_end;                 \
    .hidden sym##_end;                \
    sym##_end:;

QB_FONT(qb_font_fira_math, "fonts/data/FiraMath-Regular.otf")
QB_FONT(qb_font_stix_math, "fonts/data/STIXTwoMath-Regular.otf")
QB_FONT(qb_font_dejavu_symbols, "fonts/data/DejaVuSans-Symbols.ttf")
QB_FONT(qb_font_liberation_regular, "fonts/data/LiberationSans-Regular.ttf")
QB_FONT(qb_font_liberation_bold, "fonts/data/LiberationSans-Bold.ttf")
QB_FONT(qb_font_liberation_italic, "fonts/data/LiberationSans-Italic.ttf")
QB_FONT(qb_font_liberation_bolditalic, "fonts/data/LiberationSans-BoldItalic.ttf")

/* No executable stack. */
.section .note.GNU-stack, "", @progbits
