// The 256-entry colour table of a gradient, built from its records in file order as players
// build it: equal and falling ratios, whole-step blending, linear-RGB conversion.
#include "render/paint/gradient_ramp.hpp"

#include <gtest/gtest.h>

namespace orvex::render {
namespace {

using Rgb = std::array<int, 3>;

std::array<float, 4> color(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f, 1.0f}; }

const std::array<float, 4> kA = color(255, 0, 0), kB = color(0, 255, 0), kC = color(0, 0, 255), kD = color(255, 255, 0);

// The entry's colour as 0..255 RGB.
Rgb rgb(const std::array<Pix, 256>& ramp, int i) {
    auto ch = [](std::uint16_t v) { return static_cast<int>((v * 255 + kOne / 2) / kOne); };
    return {ch(ramp[i].r), ch(ramp[i].g), ch(ramp[i].b)};
}

GradientStop stop(int ratio, const std::array<float, 4>& c) { return {ratio / 255.0f, c}; }

TEST(GradientRamp, RecordsFillTheTableInFileOrder) {
    struct Probe {
        int entry;
        Rgb want;
    };
    struct Case {
        const char* name;
        InterpolationMode mode;
        std::vector<GradientStop> stops;
        std::vector<Probe> probes;
    };
    const std::vector<Case> cases = {
        // A repeated ratio takes one more entry of the colour before it; the blend after it
        // still counts from the ratio as written (entry 72 is 2/70 of the way to C).
        {"pairs", InterpolationMode::Rgb,
         {stop(70, kA), stop(70, kB), stop(140, kC), stop(140, kD)},
         {{0, {255, 0, 0}}, {70, {255, 0, 0}}, {71, {255, 0, 0}}, {72, {0, 247, 7}}, {140, {0, 0, 255}},
          {141, {0, 0, 255}}, {142, {255, 255, 0}}, {255, {255, 255, 0}}}},
        // At the ends: the second stop at 0 never shows pure, the last at 255 never shows.
        {"ends", InterpolationMode::Rgb,
         {stop(0, kA), stop(0, kB), stop(255, kC), stop(255, kD)},
         {{0, {255, 0, 0}}, {1, {255, 0, 0}}, {2, {0, 253, 2}}, {255, {0, 0, 255}}}},
        // A run of equal ratios: a one-entry band of each stop but the last, which goes on.
        {"run", InterpolationMode::Rgb,
         {stop(0, kA), stop(100, kB), stop(100, kC), stop(100, kD), stop(100, kA)},
         {{100, {0, 255, 0}}, {101, {0, 255, 0}}, {102, {0, 0, 255}}, {103, {255, 255, 0}}, {104, {255, 0, 0}},
          {200, {255, 0, 0}}}},
        // A falling ratio is not sorted into place: the blend to B goes on to 200, then C's
        // blend towards D starts from C's own ratio.
        {"falling", InterpolationMode::Rgb,
         {stop(0, kA), stop(200, kB), stop(100, kC), stop(255, kD)},
         {{150, {63, 191, 0}}, {200, {0, 255, 0}}, {201, {0, 255, 0}}, {202, {167, 167, 87}}, {255, {255, 255, 0}}}},
        // Linear RGB: blended on 8-bit linear values, and a full channel comes back as 254
        // (these are a player's own figures).
        {"linear", InterpolationMode::LinearRgb,
         {stop(80, kB), stop(100, color(0, 255, 255))},
         {{0, {0, 254, 0}}, {81, {0, 254, 61}}, {90, {0, 254, 187}}, {99, {0, 254, 249}}, {100, {0, 254, 254}}}},
        {"linear pad", InterpolationMode::LinearRgb, {stop(0, color(0, 82, 155))}, {{0, {0, 81, 154}}, {255, {0, 81, 154}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ramp = gradient_ramp(c.stops, c.mode, ColorTransformF{});
        for (const Probe& p : c.probes) EXPECT_EQ(rgb(ramp, p.entry), p.want) << "entry " << p.entry;
    }
}

}  // namespace
}  // namespace orvex::render
