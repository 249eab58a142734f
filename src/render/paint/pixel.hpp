#pragma once
// Premultiplied pixels, the form both renderers' paint code works in: 16 bits per channel,
// 1.0 = 1 << 15, a colour first taken through the draw item's colour transform.
#include "render/renderer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace orvex::render {

// Coverage and premultiplied channels use 1.0 = 1 << 15.
inline constexpr std::uint32_t kOne = 1u << 15;

// One premultiplied pixel, 1.0 = 1 << 15 per channel.
struct Pix {
    std::uint16_t r = 0;
    std::uint16_t g = 0;
    std::uint16_t b = 0;
    std::uint16_t a = 0;
};

// Straight 0..1 colour to a premultiplied pixel.
inline Pix premultiply(const std::array<float, 4>& c) {
    const float a = std::clamp(c[3], 0.0f, 1.0f);
    auto ch = [a](float v) { return static_cast<std::uint16_t>(std::clamp(v, 0.0f, 1.0f) * a * kOne + 0.5f); };
    return {ch(c[0]), ch(c[1]), ch(c[2]), static_cast<std::uint16_t>(a * kOne + 0.5f)};
}

// c × mult + add per channel, clamped to 0..1.
inline std::array<float, 4> transform_color(const std::array<float, 4>& c, const ColorTransformF& cx) {
    std::array<float, 4> out{};
    for (int k = 0; k < 4; ++k) {
        const float v = c[k] * cx.mult[k] + cx.add[k];
        out[k] = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
    }
    return out;
}

}  // namespace orvex::render
