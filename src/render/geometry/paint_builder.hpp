#pragma once
// Fill styles and line styles to paints: colours to 0..1, gradient records to stops,
// gradient and bitmap matrices composed with the shape's placement and inverted, so a
// paint knows where each output pixel falls in its own space.
#include "render/renderer.hpp"
#include "swf/shape.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace orvex::render {

std::array<float, 4> to_color(const swf::Rgba& c);

// The paint of a fill style drawn through `twips_to_pixels`; none when it paints nothing
// (a bitmap fill whose bitmap is missing).
std::optional<Paint> paint_for_fill(const swf::FillStyle& fill, const Affine& twips_to_pixels,
                                    const std::function<BitmapRef(std::uint16_t)>& bitmaps);

// The paint of a bitmap drawn as it is (clipped, smoothed) through `bitmap_pixels_to_output`.
std::optional<Paint> paint_for_bitmap(BitmapRef bitmap, const Affine& bitmap_pixels_to_output, bool repeat, bool smooth);

}  // namespace orvex::render
