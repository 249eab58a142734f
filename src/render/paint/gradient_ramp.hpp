#pragma once
// Gradient ramps: the 256-entry table of a gradient's colours, blended in whole steps as
// players blend them, shared by the software renderer's gradient spans and the GPU
// renderer's ramp textures.
#include "render/paint/pixel.hpp"
#include "render/renderer.hpp"

#include <array>
#include <vector>

namespace orvex::render {

// The 256-entry table of a gradient (stops in file order), colour transform applied.
std::array<Pix, 256> gradient_ramp(const std::vector<GradientStop>& stops, InterpolationMode mode,
                                   const ColorTransformF& cx);

}  // namespace orvex::render
