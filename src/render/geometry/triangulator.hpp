#pragma once
// Triangle lists for the GPU: the GLU tessellator fills the contours by a fill rule
// (self-intersections resolved) into a triangle list.
#include "render/renderer.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace orvex::render {

struct Triangles {
    std::vector<Point> positions;
    std::vector<std::uint32_t> indices;
};

// None when the tessellator reports an error or produces nothing. `tolerance` (pixels)
// lets it merge vertices that close.
std::optional<Triangles> triangulate(const std::vector<Contour>& contours, FillRule rule, double tolerance);

}  // namespace orvex::render
