/*
 * Applies SWF colour transforms in two forms: byte arithmetic for a single colour, and unclamped
 * floats for transforms that are combined before use.
 */
#include "render/paint/color_transform.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orvex::render {

namespace {

std::int32_t to_byte(float channel) {
    return std::clamp(static_cast<std::int32_t>(std::lround(channel * 255.0f)), 0, 255);
}

std::int32_t transform_byte(std::int32_t v, std::int16_t mult, std::int16_t add) {
    // The shift drops the fraction: 255 with a multiplier of 128 gives 32640 >> 8 = 127. With v in
    // 0..255 the result fits in 16 bits.
    auto scaled = static_cast<std::int16_t>((v * mult) >> 8);
    std::int32_t sum = std::clamp<std::int32_t>(static_cast<std::int32_t>(scaled) + add, INT16_MIN, INT16_MAX);
    return std::clamp(sum, 0, 255);
}

}  // namespace

std::array<float, 4> apply_color_transform(const std::array<float, 4>& color, const swf::ColorTransform& t) {
    if (t.is_identity()) return color;
    std::array<std::int32_t, 4> b{to_byte(color[0]), to_byte(color[1]), to_byte(color[2]), to_byte(color[3])};
    // At zero alpha the additions are skipped too, so a_add cannot make a transparent colour
    // visible.
    if (b[3] != 0) {
        b = {transform_byte(b[0], t.r_mult, t.r_add), transform_byte(b[1], t.g_mult, t.g_add),
             transform_byte(b[2], t.b_mult, t.b_add), transform_byte(b[3], t.a_mult, t.a_add)};
    }
    return {b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f};
}

ColorTransformF to_float(const swf::ColorTransform& t) {
    ColorTransformF f;
    f.mult = {t.r_mult / 256.0f, t.g_mult / 256.0f, t.b_mult / 256.0f, t.a_mult / 256.0f};
    f.add = {t.r_add / 255.0f, t.g_add / 255.0f, t.b_add / 255.0f, t.a_add / 255.0f};
    return f;
}

ColorTransformF concat(const ColorTransformF& outer, const ColorTransformF& inner) {
    ColorTransformF r;
    for (std::size_t i = 0; i < 4; ++i) {
        r.mult[i] = inner.mult[i] * outer.mult[i];
        // The inner addition is scaled by the outer multiplier: 0.5 under a multiplier of 0.5 and
        // an addition of 0.1 gives 0.35.
        r.add[i] = inner.add[i] * outer.mult[i] + outer.add[i];
    }
    return r;
}

}  // namespace orvex::render
