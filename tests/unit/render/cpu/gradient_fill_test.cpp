// Gradient paints filled along spans against a per-pixel reference worked out in double:
// every gradient kind with every spread mode, spans longer than one chunk and starting
// off the origin, and matrices that are not finite. The ramp goes from black to red so
// a pixel's red channel names the ramp entry it took.
#include "render/cpu/paint_source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvex::render {
namespace {

double spread_ref(double t, SpreadMode mode) {
    if (!std::isfinite(t)) return 0.0;
    switch (mode) {
        case SpreadMode::Repeat: return t - std::floor(t);
        case SpreadMode::Reflect: {
            const double r = t - 2.0 * std::floor(t * 0.5);
            return r > 1.0 ? 2.0 - r : r;
        }
        case SpreadMode::Pad: break;
    }
    return std::clamp(t, 0.0, 1.0);
}

double position_ref(PaintKind kind, double x, double y, double focal) {
    if (kind == PaintKind::LinearGradient) return (x + 1.0) * 0.5;
    if (kind == PaintKind::RadialGradient) return std::sqrt(x * x + y * y);
    const double dx = x - focal, dd = dx * dx + y * y, fd = focal * dx;
    const double denom = -fd + std::sqrt(fd * fd + dd * (1.0 - focal * focal));
    return denom > 0.0 ? dd / denom : 0.0;
}

Paint ramp_paint(PaintKind kind, SpreadMode spread, const Affine& m) {
    Paint paint;
    paint.kind = kind;
    paint.spread = spread;
    paint.focal_point = 0.4f;
    paint.stops = {{0.0f, {0.0f, 0.0f, 0.0f, 1.0f}}, {1.0f, {1.0f, 0.0f, 0.0f, 1.0f}}};
    paint.paint_from_pixel = m;
    return paint;
}

int entry_of(const Pix& p) { return static_cast<int>(std::lround(p.r * 255.0 / kOne)); }

TEST(GradientFill, SpansMatchThePerPixelReference) {
    const Affine m{0.013f, 0.004f, -0.006f, 0.011f, -1.7f, -0.9f};  // rotated, spans the ramp a few times
    TextureCache textures;
    for (const PaintKind kind : {PaintKind::LinearGradient, PaintKind::RadialGradient, PaintKind::FocalGradient}) {
        for (const SpreadMode spread : {SpreadMode::Pad, SpreadMode::Reflect, SpreadMode::Repeat}) {
            SCOPED_TRACE(::testing::Message() << "kind " << int(kind) << " spread " << int(spread));
            PaintSource source;
            ASSERT_TRUE(source.prepare(ramp_paint(kind, spread, m), ColorTransformF{}, textures));
            constexpr int kLen = 300, kX = 17;
            for (const int y : {3, 140}) {
                std::vector<Pix> out(kLen);
                source.fill(y, kX, kLen, out.data());
                for (int i = 0; i < kLen; ++i) {
                    const double px = kX + i + 0.5, py = y + 0.5;
                    const double u = double(m.a) * px + double(m.c) * py + m.tx, v = double(m.b) * px + double(m.d) * py + m.ty;
                    const int want = static_cast<int>(spread_ref(position_ref(kind, u, v, 0.4), spread) * 255.0);
                    const int got = entry_of(out[i]);
                    int diff = std::abs(got - want);
                    if (spread == SpreadMode::Repeat) diff = std::min(diff, 256 - diff);  // the wrap at 1
                    ASSERT_LE(diff, 1) << "pixel " << i << " row " << y;
                }
            }
        }
    }
}

TEST(GradientFill, NonFiniteMatrixTakesTheFirstEntry) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    TextureCache textures;
    for (const Affine& m : {Affine{nan, 0, 0, 1, 0, 0}, Affine{inf, 0, 0, inf, 0, 0}, Affine{1e30f, 0, 0, 1e30f, 0, 0}}) {
        for (const SpreadMode spread : {SpreadMode::Pad, SpreadMode::Reflect, SpreadMode::Repeat}) {
            PaintSource source;
            ASSERT_TRUE(source.prepare(ramp_paint(PaintKind::RadialGradient, spread, m), ColorTransformF{}, textures));
            std::vector<Pix> out(70);
            source.fill(0, 5, 70, out.data());
            for (const Pix& p : out) {
                const int e = entry_of(p);
                // Pad clamps a huge position to the last entry; the others land on a whole number.
                EXPECT_TRUE(e == 0 || (spread == SpreadMode::Pad && e == 255)) << e;
            }
        }
    }
}

}  // namespace
}  // namespace orvex::render
