#pragma once
// Shapes to meshes: the fill styles of an SWF shape become one mesh each (edges stitched
// into closed paths, fill0 reversed, fill1 forward), its line styles become stroke
// outlines, all in output pixels and painted by the style's paint. Bitmaps become quads.
#include "engine/movie/movie.hpp"
#include "render/renderer.hpp"
#include "swf/types.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace orvex::render {

using BitmapLookup = std::function<BitmapRef(std::uint16_t bitmap_id)>;

struct TessellateOptions {
    bool triangles = true;       // also build the triangle list (GPU); contours always
    bool outline_only = false;   // glyph outlines: all edges one path, filled with outline_paint,
    Paint outline_paint;         //   style indices ignored, nothing stroked
    // Output pixels per stage twip along x and y (the stage mapping inside the matrix), so
    // strokes that keep their width under the object's scale still follow the view. The
    // default is a stage drawn at its own size.
    float stage_scale_x = 1.0f / 20.0f;
    float stage_scale_y = 1.0f / 20.0f;
};

// The SWF matrix as floats: a..d divided by 65536, tx and ty kept in twips.
Affine from_swf_matrix(const swf::Matrix& m);
// outer ∘ inner: the point is mapped by `inner` first.
Affine concat(const Affine& outer, const Affine& inner);
Point apply(const Affine& m, Point p);
// The inverse, or none when the matrix is singular.
std::optional<Affine> invert(const Affine& m);

// Meshes carry triangles when asked: vertex colour is the solid paint's colour (white
// for other paints) and uv is the vertex in paint space (`paint_from_pixel` applied).
//
// Fill meshes (one per fill style, fill0/fill1 stitched, new style arrays honoured) then
// stroke meshes (line styles), in painting order, in output pixels. `twips_to_pixels` maps
// the shape's twips coordinates to output pixels (object matrices and stage mapping
// composed by the caller). Styles that paint nothing (no area, missing bitmap) give no mesh.
std::vector<MeshRef> tessellate_shape(const engine::ShapeCharacter& shape, const Affine& twips_to_pixels,
                                      const BitmapLookup& bitmaps, const TessellateOptions& options);

// The bitmap as a quad over its pixels (0, 0)..(width, height) mapped to output pixels,
// painted by the bitmap itself (clipped, smoothed), with its triangles. None for an empty
// bitmap or a singular matrix. Texels beyond the bitmap's bytes are transparent.
std::optional<Mesh> bitmap_quad(BitmapRef bitmap, const Affine& bitmap_pixels_to_output);

// The colour of the first solid fill style (or the mean of the first gradient with
// records), R, G, B, A in 0..1; (0.5, 0.5, 0.5, 1) when the shape has none.
std::array<float, 4> first_solid_fill_color(const engine::ShapeCharacter& shape);

}  // namespace orvex::render
