// Bitmap paints sampled along spans against a plain bilinear / nearest reference, over
// matrices that take each sampling route: unrotated rows (magnified, reduced, shifted into
// negative texel positions), rotated and sheared spans, tiled and clamped edges.
#include "render/cpu/paint_source.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace orvex::render {
namespace {

BitmapRef noise_bitmap(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgba;
    std::mt19937 rng(7);
    for (std::uint32_t i = 0; i < w * h; ++i) {
        // About half the texels are opaque and the rest take a random alpha, so premultiplied
        // colour is exercised too. The fixed seed keeps the picture the same on each run.
        const std::uint8_t a = static_cast<std::uint8_t>(rng() % 2 ? 255 : rng() % 256);
        for (int k = 0; k < 3; ++k) rgba.push_back(static_cast<std::uint8_t>(rng() % 256));
        rgba.push_back(a);
    }
    return make_bitmap(w, h, std::move(rgba), 1);
}

// Premultiplied texel channel k of the converted texture, 0..1.
double texel(const Texture& t, std::int64_t x, std::int64_t y, bool repeat, int k) {
    // The remainder of a negative index is negative in C++, hence the added n: with n = 7, index
    // -1 becomes 6 when repeating and 0 when clamped.
    auto fix = [repeat](std::int64_t i, std::int64_t n) {
        return repeat ? ((i % n) + n) % n : std::clamp<std::int64_t>(i, 0, n - 1);
    };
    const Pix& p = t.texels[static_cast<std::size_t>(fix(y, t.height) * t.width + fix(x, t.width))];
    const std::uint16_t c[4] = {p.r, p.g, p.b, p.a};
    return c[k] / double(kOne);
}

// Worked out in double and narrowed to float only in the returned point.
Point apply_for_test(const Affine& m, double x, double y) {
    return {static_cast<float>(m.a * x + m.c * y + m.tx), static_cast<float>(m.b * x + m.d * y + m.ty)};
}

// Nearest takes the texel whose cell holds the point; floor, unlike a plain cast, sends -0.2 to
// texel -1. Smooth blends four neighbours around texel centres, which lie at half positions: px =
// 3.25 gives sx = 2.75, so texel 2 weighs 0.25 and texel 3 weighs 0.75.
double reference(const Texture& t, double px, double py, bool repeat, bool smooth, int k) {
    if (!smooth) return texel(t, std::int64_t(std::floor(px)), std::int64_t(std::floor(py)), repeat, k);
    const double sx = px - 0.5, sy = py - 0.5;
    const auto ix = std::int64_t(std::floor(sx)), iy = std::int64_t(std::floor(sy));
    const double fx = sx - ix, fy = sy - iy;
    return texel(t, ix, iy, repeat, k) * (1 - fx) * (1 - fy) + texel(t, ix + 1, iy, repeat, k) * fx * (1 - fy) +
           texel(t, ix, iy + 1, repeat, k) * (1 - fx) * fy + texel(t, ix + 1, iy + 1, repeat, k) * fx * fy;
}

TEST(BitmapSampling, SpansMatchThePlainReference) {
    const auto bitmap = noise_bitmap(7, 5);
    struct Case {
        const char* name;
        Affine to_paint;  // pixel -> texel
    };
    const std::vector<Case> cases = {
        {"magnified", {0.23f, 0.0f, 0.0f, 0.31f, 0.1f, 0.2f}},
        {"one to one", {1.0f, 0.0f, 0.0f, 1.0f, -3.0f, 2.0f}},
        {"reduced", {3.7f, 0.0f, 0.0f, 2.2f, -40.3f, -9.9f}},
        {"negative start", {0.4f, 0.0f, 0.0f, 0.4f, -25.17f, -13.6f}},
        {"mirrored", {-0.6f, 0.0f, 0.0f, 0.5f, 30.0f, 1.0f}},
        {"rotated", {0.3f, 0.2f, -0.2f, 0.3f, -4.0f, 3.0f}},
        {"sheared", {0.5f, -0.35f, 0.1f, 0.5f, 2.0f, 11.0f}},
    };
    TextureCache textures;
    // The reference reads texels converted with the same colour transform as the paint, so
    // differences measured below come from sampling and not from the conversion.
    const auto tex = textures.get(bitmap, ColorTransformF{});
    for (const Case& c : cases) {
        for (const bool repeat : {false, true}) {
            for (const bool smooth : {false, true}) {
                SCOPED_TRACE(::testing::Message() << c.name << (repeat ? " repeat" : " clamp") << (smooth ? " smooth" : " nearest"));
                Paint paint;
                paint.kind = PaintKind::Bitmap;
                paint.bitmap = bitmap;
                paint.repeat = repeat;
                paint.smooth = smooth;
                paint.paint_from_pixel = c.to_paint;
                PaintSource source;
                ASSERT_TRUE(source.prepare(paint, ColorTransformF{}, textures));
                // Long enough to run well past the 7-texel width: one to one, the centres go from
                // 2.5 to 91.5 in texel space, which reaches the clamped edge and many repeats.
                constexpr int kLen = 90;
                std::vector<Pix> out(kLen);
                int worst = 0;
                for (const int y : {0, 3, 17}) {
                    source.fill(y, 5, kLen, out.data());
                    for (int i = 0; i < kLen; ++i) {
                        // The span starts at pixel 5 and paints are sampled at pixel centres, so
                        // both the 5 and the 0.5 must agree with the fill call.
                        const Point p = apply_for_test(c.to_paint, 5 + i + 0.5, y + 0.5);
                        const std::uint16_t got[4] = {out[i].r, out[i].g, out[i].b, out[i].a};
                        for (int k = 0; k < 4; ++k) {
                            const double want = reference(*tex, p.x, p.y, repeat, smooth, k) * 255.0;
                            // Both sides are brought to a 0..255 scale, and the largest rounded
                            // difference over all rows, pixels and channels is kept, giving one
                            // verdict per combination.
                            worst = std::max(worst, static_cast<int>(std::lround(std::fabs(got[k] * 255.0 / kOne - want))));
                        }
                    }
                }
                // Weights are kept to 1/256: a texel step of 255 may be off by one or two.
                EXPECT_LE(worst, 2);
            }
        }
    }
}

}  // namespace
}  // namespace orvex::render
