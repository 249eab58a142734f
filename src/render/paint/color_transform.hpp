#pragma once
// Colour transforms of placed objects: the byte-exact transform of one colour, and the
// float form carried on draw items, concatenated from the root down through sprites and
// buttons.
#include "render/renderer.hpp"
#include "swf/types.hpp"

#include <array>

namespace orvex::render {

// One colour (straight RGBA, 0..1) through an SWF colour transform, in the player's
// integer arithmetic: the identity returns the colour untouched; a fully transparent
// colour only gets rounded to bytes.
std::array<float, 4> apply_color_transform(const std::array<float, 4>& color, const swf::ColorTransform& t);

// The float form of an SWF colour transform (multipliers ÷ 256, additions ÷ 255).
ColorTransformF to_float(const swf::ColorTransform& t);

// outer ∘ inner: the transform that applies inner first, then outer.
ColorTransformF concat(const ColorTransformF& outer, const ColorTransformF& inner);

}  // namespace orvex::render
