// The 256-entry colour table of a gradient: where stops of equal ratio fall.
#include "render/paint_source.hpp"

#include <gtest/gtest.h>

namespace orvex::render {
namespace {

constexpr std::array<float, 4> kA{1, 0, 0, 1}, kB{0, 1, 0, 1}, kC{0, 0, 1, 1}, kD{1, 1, 0, 1};

// The entry's colour as 0..255 RGB.
std::array<int, 3> rgb(const std::array<Pix, 256>& ramp, int i) {
    auto ch = [](std::uint16_t v) { return static_cast<int>((v * 255 + kOne / 2) / kOne); };
    return {ch(ramp[i].r), ch(ramp[i].g), ch(ramp[i].b)};
}

std::array<int, 3> rgb(const std::array<float, 4>& c) {
    return {static_cast<int>(c[0] * 255), static_cast<int>(c[1] * 255), static_cast<int>(c[2] * 255)};
}

TEST(GradientRamp, EqualRatiosEachGetTheirOwnEntry) {
    struct Probe {
        int entry;
        std::array<float, 4> want;
    };
    struct Case {
        const char* name;
        std::vector<GradientStop> stops;
        std::vector<Probe> probes;
    };
    const std::vector<Case> cases = {
        // A hard step inside the table: A before, B just after, D past the second step.
        {"middle", {{70 / 255.0f, kA}, {70 / 255.0f, kB}, {140 / 255.0f, kC}, {140 / 255.0f, kD}},
         {{0, kA}, {70, kA}, {71, kB}, {140, kC}, {141, kD}, {255, kD}}},
        // Steps at both ends: the inner pair shows from the second entry, the outer stop
        // past the table's end never shows.
        {"ends", {{0.0f, kA}, {0.0f, kB}, {1.0f, kC}, {1.0f, kD}}, {{0, kA}, {1, kB}, {255, kC}}},
        // A run of equal ratios: one band each, the last stop beyond.
        {"run", {{0.0f, kA}, {100 / 255.0f, kB}, {100 / 255.0f, kC}, {100 / 255.0f, kD}},
         {{100, kB}, {101, kC}, {102, kD}, {200, kD}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ramp = gradient_ramp(c.stops, InterpolationMode::Rgb, ColorTransformF{});
        for (const Probe& p : c.probes) EXPECT_EQ(rgb(ramp, p.entry), rgb(p.want)) << "entry " << p.entry;
    }
}

}  // namespace
}  // namespace orvex::render
