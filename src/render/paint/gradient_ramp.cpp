#include "render/paint/gradient_ramp.hpp"

#include <algorithm>
#include <cmath>

namespace orvex::render {
namespace {

float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float linear_to_srgb(float c) {
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

std::array<float, 4> mix(const std::array<float, 4>& x, const std::array<float, 4>& y, float t) {
    return {x[0] + (y[0] - x[0]) * t, x[1] + (y[1] - x[1]) * t, x[2] + (y[2] - x[2]) * t, x[3] + (y[3] - x[3]) * t};
}

// Gradient colours are blended as players blend them: in whole steps of 0..255, cut (not
// rounded), either on the sRGB values or, in linear-RGB mode, on 8-bit linear values
// whose conversion back tops out just under 255.
constexpr float kCut = 1e-3f;  // keeps exact steps (e.g. 1.0 × 255) from falling one short

float cut_step(float v) { return std::floor(v + kCut); }

std::array<float, 4> to_blend_space(const std::array<float, 4>& c, InterpolationMode mode) {
    std::array<float, 4> out{};
    for (int k = 0; k < 4; ++k) {
        const float v = std::isfinite(c[k]) ? std::clamp(c[k], 0.0f, 1.0f) : 0.0f;
        out[k] = cut_step((mode == InterpolationMode::LinearRgb && k < 3 ? srgb_to_linear(v) : v) * 255.0f);
    }
    return out;
}

std::array<float, 4> from_blend_space(const std::array<float, 4>& c, InterpolationMode mode) {
    std::array<float, 4> out{};
    for (int k = 0; k < 4; ++k) {
        float v = c[k];
        if (mode == InterpolationMode::LinearRgb && k < 3) v = std::max(0.0f, std::floor(linear_to_srgb(v / 255.0f) * 255.0f - kCut));
        out[k] = v / 255.0f;
    }
    return out;
}

}  // namespace

std::array<Pix, 256> gradient_ramp(const std::vector<GradientStop>& stops, InterpolationMode mode,
                                   const ColorTransformF& cx) {
    std::array<Pix, 256> ramp{};
    if (stops.empty()) return ramp;
    // Entry j holds the colour at ratio j. The stops are taken in file order: each one fills
    // the entries up to its ratio with the blend from the stop before it. A stop whose ratio
    // is already passed (equal to or below an earlier one) fills no blend; it takes one
    // entry, which shows the stop before it, so a run of equal ratios draws each stop but the
    // last as a one-entry band. Past the last stop, its colour.
    auto entry = [](float ratio) {
        return std::isfinite(ratio) ? static_cast<int>(std::lround(std::clamp(ratio, 0.0f, 1.0f) * 255.0f)) : 0;
    };
    std::vector<std::array<float, 4>> colors;
    for (const auto& st : stops) colors.push_back(to_blend_space(st.color, mode));
    std::array<std::array<float, 4>, 256> table{};
    int j = 0;
    for (std::size_t k = 0; k < stops.size() && j < 256; ++k) {
        const int to = entry(stops[k].ratio);
        if (k == 0) {
            for (; j <= to; ++j) table[j] = colors[0];
        } else if (to < j) {
            table[j++] = colors[k - 1];
        } else {
            const int from = entry(stops[k - 1].ratio);
            const float span = static_cast<float>(to - from);
            for (; j <= to; ++j) {
                table[j] = mix(colors[k - 1], colors[k], static_cast<float>(j - from) / span);
                for (auto& v : table[j]) v = cut_step(v);
            }
        }
    }
    for (; j < 256; ++j) table[j] = colors.back();
    for (int i = 0; i < 256; ++i) ramp[i] = premultiply(transform_color(from_blend_space(table[i], mode), cx));
    return ramp;
}

}  // namespace orvex::render
