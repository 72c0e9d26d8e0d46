// PDF output.
#include "python/bind.hpp"

#include "pdf/page.hpp"

using namespace qb;
using namespace qb::py;

// The fourth argument spells out the default that the signature string shows as "...", here the
// dpi of 200.
QB_METHOD(to_pdf, 18, "to_pdf($self, tagged=False, title=None, alt=None, dpi=...)", "dpi=200.0",
    "Renders to PDF bytes with real text: glyphs of embedded fonts, each subset to the\n"
    "glyphs used, that select, search and copy as the source strings. With `tagged` the\n"
    "document is tagged for accessibility: its content is one Figure structure element\n"
    "carrying `alt` as alternate text (\"figure\" when `alt` is None), and it carries\n"
    "metadata (language \"en\", creator \"quorbane\", and `title` when given); without\n"
    "`tagged` there is neither structure nor metadata. `dpi` sets the resolution of any\n"
    "embedded raster (a heatmap or contour fill). The bytes depend only on the scene.",
    [](SceneRead scene, bool tagged, std::optional<std::string> title, std::optional<std::string> alt,
       double dpi) {
        // The whole render runs with the interpreter lock released and reads only the scene's
        // record. The byte vector it returns is wrapped in Bytes so that Python receives bytes.
        return without_gil([&] { return Bytes{pdf::scene_to_pdf(scene.record(), tagged, title, alt, dpi)}; });
    })
