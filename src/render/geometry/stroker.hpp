#pragma once
// Strokes as filled outlines: a polyline becomes polygons (one per segment, join and cap),
// all wound the same way, so their non-zero union is the stroke.
#include "render/renderer.hpp"
#include "swf/shape.hpp"

#include <vector>

namespace orvex::render {

struct StrokeStyle {
    float width = 1.0f;  // pixels
    swf::CapStyle start_cap = swf::CapStyle::Round;
    swf::CapStyle end_cap = swf::CapStyle::Round;
    swf::JoinStyle join = swf::JoinStyle::Round;
    float miter_limit = 3.0f;  // miter length ÷ width above which a miter becomes a bevel
};

// Appends the outline polygons of the polyline to `out`. `closed`: the last point joins
// the first and there are no caps.
void stroke_polyline(std::vector<Point> points, bool closed, const StrokeStyle& style, std::vector<Contour>& out);

// The same for a polyline in a shape's own space, stroked there (`style.width` in its
// units) and mapped by `to_output` into output pixels: the stroke stretches, skews and
// turns with the shape, and is at least one output pixel thick everywhere. False, with
// nothing added, when the matrix is singular.
bool stroke_polyline_mapped(std::vector<Point> points, bool closed, const StrokeStyle& style, const Affine& to_output,
                            std::vector<Contour>& out);

// Step count of a polygonal arc of `radius` pixels over `angle` radians, fine enough to
// stay within `tolerance` pixels of the true arc.
int arc_steps(float radius, float angle, float tolerance);

}  // namespace orvex::render
