// SVG output.
#include "python/bind.hpp"

#include "svg/svg_writer.hpp"

using namespace qb;
using namespace qb::py;

QB_METHOD(to_svg, 19, "to_svg($self, dpi=...)", "dpi=200.0",
    "Renders to an SVG document string with real text elements. `dpi` sets the resolution\n"
    "of any embedded raster (a heatmap or contour fill): the page itself is\n"
    "resolution-independent, but the bitmap inside it is not.",
    [](SceneRead scene, double dpi) {
        return without_gil([&] { return svg::to_svg(scene.record(), dpi); });
    })
