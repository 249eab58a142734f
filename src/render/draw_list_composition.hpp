#pragma once
// Draw-list composition: the prepared display lists of a frame turned into a list of
// meshes in output pixels, with concatenated colour transforms and mask layers.
#include "render/render_engine_state.hpp"

#include <cstdint>

namespace orvex::render {

// The twips-to-output transform of the stage: the stage rectangle (x_min, y_min at the
// top-left corner) stretched over the output per axis.
Affine stage_transform(const swf::Rect& stage, std::uint32_t width, std::uint32_t height);

// The draw list of the prepared frame (n is for logging and bitmap bookkeeping).
DrawList compose_frame(EngineState& state, std::uint32_t n);

// The meshes of one shape drawn with `twips_to_pixels` (morph shapes at `ratio`; `ratio` also
// tells apart shapes the engine makes for a character, such as a text border), served
// from the mesh cache after the first time. They are made at the origin: draw them moved
// by translation_of(twips_to_pixels).
const std::vector<MeshRef>& tessellate_shape_cached(EngineState& state, const engine::ShapeCharacter& shape,
                                                    const Affine& twips_to_pixels, std::uint16_t ratio,
                                                    std::uint32_t frame);

}  // namespace orvex::render
