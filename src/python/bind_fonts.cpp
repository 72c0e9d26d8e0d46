// Process-wide font settings: preferred body families and the math font set.
#include "python/bind.hpp"

#include "fonts/resolve.hpp"

using namespace qb;
using namespace qb::py;

// The family list is moved into the font settings. Per the docstring, an empty list restores the
// default families.
QB_FUNCTION(set_sans_serif, 13, "set_sans_serif(families)",
    "Sets the ordered list of preferred family names for body text. Each name is tried\n"
    "in order against the host's installed fonts and the first that exists wins; the\n"
    "built-in Liberation Sans is the guaranteed final fallback. An empty list restores\n"
    "the default.",
    [](std::vector<std::string> families) { fonts::set_sans_serif(std::move(families)); })

QB_FUNCTION(get_sans_serif, 14, "get_sans_serif()",
    "The configured preferred sans-serif families, in order; the default (Arial,\n"
    "Helvetica, Liberation Sans) when none are set.",
    []() { return fonts::get_sans_serif(); })

QB_FUNCTION(set_mathtext_fontset, 15, "set_mathtext_fontset(name)",
    "Chooses the family math is drawn from: \"sans\" (the default) sets math in the body\n"
    "family wherever it has the glyphs, \"stix\" sets every atom in STIX Two Math.\n"
    "Unknown names raise ValueError.",
    [](std::string name) { fonts::set_math_fontset(name); })

QB_FUNCTION(get_mathtext_fontset, 16, "get_mathtext_fontset()",
    "The active math font set, \"sans\" or \"stix\".",
    []() { return std::string(fonts::math_fontset_name(fonts::get_math_fontset())); })

QB_FUNCTION(resolved_font_name, 17, "resolved_font_name()",
    "The family the body selector resolves to right now, to confirm which physical\n"
    "font a figure is rendered with.",
    []() { return fonts::resolve_body(false, false).family; })

QB_FUNCTION(resolved_font_variants, 18, "resolved_font_variants()",
    "What each of the four body faces resolves to on this host, as (selector, name)\n"
    "pairs for body, body-bold, body-italic and body-bolditalic. Font matching is\n"
    "approximate: a family without an italic face resolves to its regular one, so two\n"
    "selectors reporting the same name mean the host has no distinct face for one.",
    []() {
        // The four lookups differ only in the (bold, italic) flags: (false, false) for body,
        // (true, false) for bold, (false, true) for italic and (true, true) for bold italic. The
        // pairs come back in that order.
        std::vector<std::pair<std::string, std::string>> out;
        out.emplace_back("body", fonts::resolve_body(false, false).postscript_name);
        out.emplace_back("body-bold", fonts::resolve_body(true, false).postscript_name);
        out.emplace_back("body-italic", fonts::resolve_body(false, true).postscript_name);
        out.emplace_back("body-bolditalic", fonts::resolve_body(true, true).postscript_name);
        return out;
    })

QB_FUNCTION(body_font_bytes, 19, "body_font_bytes()",
    "The raw file bytes of the currently resolved body font, so that HTML front ends\n"
    "can embed as a web font the same font the figure was laid out with.",
    []() {
        // This is the same (false, false) lookup that resolved_font_name uses, so the bytes belong
        // to the family that function reports.
        const FontData f = fonts::resolve_body(false, false).font;
        // PyBytes_FromStringAndSize copies the bytes, so the returned object does not depend on
        // `f` once this call returns.
        return Ref(checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(f.data->data()),
                                                     static_cast<Py_ssize_t>(f.data->size()))));
    })
