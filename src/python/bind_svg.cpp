// SVG output.
#include "python/bind.hpp"

#include "svg/svg_writer.hpp"

using namespace qb;
using namespace qb::py;

// The extra argument gives the dpi default of 200 that the signature shows as "...".
QB_METHOD(to_svg, 19, "to_svg($self, dpi=..., title=None, alt=None)", "dpi=200.0",
    "Renders to an SVG document string with real text elements. `dpi` sets the resolution\n"
    "of any embedded raster (a heatmap or contour fill): the page itself is\n"
    "resolution-independent, but the bitmap inside it is not. `title` and `alt` make\n"
    "the document an accessible image: a `title` element naming it and a `desc` element\n"
    "describing it (the alternative text), referenced from the root as role \"img\".",
    [](SceneRead scene, double dpi, std::optional<std::string> title, std::optional<std::string> alt) {
        // The SVG is written with the interpreter lock released, and the resulting string is
        // returned as is.
        return without_gil([&] { return svg::to_svg(scene.record(), dpi, title, alt); });
    })
