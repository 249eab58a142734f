/*
 * Turns a fill style or a bitmap into a Paint that can be evaluated per output pixel. The forward
 * matrix, from the paint's own space through twips to pixels, is composed first and then inverted,
 * so a pixel position leads straight to a gradient or bitmap coordinate. When the matrix has no
 * inverse, a bitmap yields no paint, while a gradient falls back to a solid colour.
 */
#include "render/geometry/paint_builder.hpp"

#include "render/geometry/tessellator.hpp"

#include <algorithm>

namespace orvex::render {
namespace {

// The SWF gradient square spans -16384..16384 twips; paint space is -1..1.
constexpr float kGradientHalfSide = 16384.0f;

PaintKind gradient_kind(swf::FillKind kind) {
    switch (kind) {
        case swf::FillKind::RadialGradient: return PaintKind::RadialGradient;
        case swf::FillKind::FocalGradient: return PaintKind::FocalGradient;
        default: return PaintKind::LinearGradient;
    }
}

Paint solid(const std::array<float, 4>& color) {
    Paint p;
    p.kind = PaintKind::Solid;
    p.color = color;
    return p;
}

}  // namespace

std::array<float, 4> to_color(const swf::Rgba& c) {
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

std::optional<Paint> paint_for_bitmap(BitmapRef bitmap, const Affine& bitmap_pixels_to_output, bool repeat,
                                      bool smooth) {
    if (!bitmap || bitmap->width == 0 || bitmap->height == 0) return std::nullopt;
    auto inverse = invert(bitmap_pixels_to_output);
    if (!inverse) return std::nullopt;
    Paint p;
    p.kind = PaintKind::Bitmap;
    p.color = {1.0f, 1.0f, 1.0f, 1.0f};
    p.bitmap = std::move(bitmap);
    p.repeat = repeat;
    p.smooth = smooth;
    p.paint_from_pixel = *inverse;
    return p;
}

std::optional<Paint> paint_for_fill(const swf::FillStyle& fill, const Affine& twips_to_pixels,
                                    const std::function<BitmapRef(std::uint16_t)>& bitmaps) {
    if (fill.is_bitmap()) {
        // Calling an empty std::function throws, so `bitmaps` is tested before the lookup.
        if (fill.bitmap_id == 0xFFFF || !bitmaps) return std::nullopt;
        // The bitmap matrix maps bitmap pixels to shape twips (20 per pixel at scale 1).
        return paint_for_bitmap(bitmaps(fill.bitmap_id), concat(twips_to_pixels, from_swf_matrix(fill.bitmap_matrix)),
                                fill.is_repeating_bitmap(), fill.is_smoothed_bitmap());
    }
    if (!fill.is_gradient()) return solid(to_color(fill.color));
    const auto& records = fill.gradient.records;
    // Has to come before the uses of `stops.back()` below, which need at least one stop.
    if (records.empty()) return std::nullopt;
    Paint p;
    p.kind = gradient_kind(fill.kind);
    // A record ratio of 51 becomes a stop at 51 / 255 = 0.2.
    for (const auto& r : records) p.stops.push_back({r.ratio / 255.0f, to_color(r.color)});
    p.color = p.stops.back().color;
    // A raw value of 3 is taken as 2, which keeps the cast from going past 2.
    p.spread = static_cast<SpreadMode>(std::min<int>(static_cast<int>(fill.gradient.spread), 2));
    p.interpolation = fill.gradient.interpolation == swf::InterpolationMode::LinearRgb ? InterpolationMode::LinearRgb
                                                                                       : InterpolationMode::Rgb;
    p.focal_point = static_cast<float>(fill.focal_ratio());
    // Sits innermost in the product below because concat applies its right-hand matrix first:
    // paint space to gradient square, then to shape twips, then to pixels.
    const Affine unit{kGradientHalfSide, 0.0f, 0.0f, kGradientHalfSide, 0.0f, 0.0f};
    auto inverse = invert(concat(twips_to_pixels, concat(from_swf_matrix(fill.gradient.matrix), unit)));
    // A collapsed gradient shows its outermost colour.
    if (!inverse) return solid(p.stops.back().color);
    // Players work radial gradients out at the pixel's top-left corner, linear ones at its
    // centre (where every paint is sampled).
    const float at = p.kind == PaintKind::LinearGradient ? 0.0f : -0.5f;
    // The shift acts on the pixel position before the inverse does, so a radial gradient sampled
    // at (10.5, 4.5) is evaluated at (10, 4).
    p.paint_from_pixel = concat(*inverse, Affine{1.0f, 0.0f, 0.0f, 1.0f, at, at});
    return p;
}

}  // namespace orvex::render
