#pragma once
// The SWF edge model resolved into paths: every edge goes to the fill style on its right
// (fill1, forward) and on its left (fill0, reversed) and to its line style; the edges of
// one fill style are stitched into closed loops. Styles are grouped by style array, since
// a record with new styles starts a new layer drawn over the previous one.
#include "engine/movie/movie.hpp"

#include <cstdint>
#include <vector>

namespace orvex::render {

// One edge in twips; `curved` edges are quadratic through `control`.
struct PathEdge {
    std::int64_t x0 = 0, y0 = 0;
    std::int64_t cx = 0, cy = 0;
    std::int64_t x1 = 0, y1 = 0;
    bool curved = false;
    PathEdge reversed() const { return {x1, y1, cx, cy, x0, y0, curved}; }
};

using EdgePath = std::vector<PathEdge>;  // connected edges, end to start

struct StyleLayer {
    const std::vector<swf::FillStyle>* fill_styles = nullptr;
    const std::vector<swf::LineStyle>* line_styles = nullptr;
    std::vector<std::vector<PathEdge>> fill_edges;  // per fill style, unordered
    std::vector<std::vector<EdgePath>> line_paths;  // per line style, in drawing order
};

// The layers of a shape in painting order; each layer has one edge list per fill style
// and one path list per line style. Style indices out of range are ignored.
std::vector<StyleLayer> collect_style_layers(const engine::ShapeCharacter& shape);

// Every edge of the shape, split into paths at each move-to (glyph outlines).
std::vector<EdgePath> collect_outline(const engine::ShapeCharacter& shape);

// Chains directed edges end to start into loops; a chain that cannot be closed is
// returned as it is (filling closes it with a straight line).
std::vector<EdgePath> stitch_loops(std::vector<PathEdge> edges);

}  // namespace orvex::render
