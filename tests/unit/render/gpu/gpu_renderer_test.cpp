// The GPU renderer on the machine's GL (a software GL is accepted here): frames, blending,
// paints, masks, colour transforms and hostile meshes.
#include "gpu_test_support.hpp"

#include "render/gpu/gpu_device.hpp"

#include <cmath>
#include <limits>

namespace orvex::render {
namespace {

using test::pixel;
using test::rect;
using test::solid;
using test::triangle;

constexpr std::uint32_t kOpaqueWhite = 0xFFFFFFFFu;
constexpr std::uint32_t kOpaqueBlue = pack_rgba(0, 0, 255, 255);

// A repeating fill of one colour from a 1 x 1 bitmap.
Paint flat_bitmap(std::array<std::uint8_t, 4> rgba, std::uint64_t id) {
    auto bmp = make_bitmap(1, 1, std::vector<std::uint8_t>(rgba.begin(), rgba.end()), id);
    Paint p;
    p.kind = PaintKind::Bitmap;
    p.bitmap = bmp;
    p.repeat = true;
    return p;
}

void expect_near(std::array<int, 4> got, std::array<int, 4> want, int tolerance = 2) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tolerance) << "channel " << c;
}

TEST(GpuRenderer, EmptyListGivesTheBackgroundAtAnyWidthAndFramesAreIndependent) {
    ORVEX_GPU_OR_SKIP(gpu, 37, 5);  // rows not a multiple of any alignment
    EXPECT_EQ(gpu->size(), std::make_pair(37u, 5u));
    EXPECT_TRUE(gpu->wants_triangles());
    DrawList busy;
    busy.push_mesh(rect(0, 0, 37, 5, solid(1, 0, 0)));
    ASSERT_TRUE(gpu->render(kOpaqueWhite, busy));
    for (std::uint32_t bg : {kOpaqueBlue, pack_rgba(10, 200, 30, 255)}) {
        auto frame = gpu->render(bg, DrawList{});
        ASSERT_TRUE(frame) << frame.error().message();
        EXPECT_EQ(frame->width, 37u);
        EXPECT_EQ(frame->height, 5u);
        EXPECT_EQ(frame->timestamp, 0.0);
        EXPECT_EQ(frame->frame, 0u);
        ASSERT_EQ(frame->rgba.size(), 37u * 5u * 4u);
        for (std::size_t i = 0; i < frame->rgba.size(); i += 4)
            ASSERT_EQ(pack_rgba(frame->rgba[i], frame->rgba[i + 1], frame->rgba[i + 2], frame->rgba[i + 3]), bg);
    }
}

TEST(GpuRenderer, TranslucentMeshBlendsOnceOverTheBackground) {
    ORVEX_GPU_OR_SKIP(gpu, 16, 16);
    // The same square twice in one mesh (overlapping triangles) must still blend once.
    auto doubled = std::make_shared<Mesh>(*rect(2, 2, 14, 14, solid(1, 0, 0, 0.5f)));
    doubled->indices = {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3};
    DrawList list;
    list.push_mesh(doubled);
    auto frame = gpu->render(kOpaqueBlue, list);
    ASSERT_TRUE(frame);
    expect_near(pixel(*frame, 8, 8), {128, 0, 127, 255});
    expect_near(pixel(*frame, 0, 0), {0, 0, 255, 255}, 0);

    // Over a half-transparent background the alpha is 0.5 + 0.5 × 0.5.
    auto over_clear = gpu->render(pack_rgba(0, 0, 255, 128), list);
    ASSERT_TRUE(over_clear);
    EXPECT_NEAR(pixel(*over_clear, 8, 8)[3], 191, 2);
}

TEST(GpuRenderer, MeshesPaintInListOrderWhateverTheirPaint) {
    ORVEX_GPU_OR_SKIP(gpu, 16, 16);
    const Paint bitmap_paint = flat_bitmap({0, 255, 0, 255}, 77);
    DrawList list;
    list.push_mesh(rect(0, 0, 16, 16, solid(1, 0, 0)));
    list.push_mesh(rect(4, 4, 12, 12, bitmap_paint));  // a bitmap after a shape lies above it
    auto frame = gpu->render(kOpaqueWhite, list);
    ASSERT_TRUE(frame);
    expect_near(pixel(*frame, 8, 8), {0, 255, 0, 255});
    expect_near(pixel(*frame, 1, 1), {255, 0, 0, 255});
}

TEST(GpuRenderer, ColourTransformAppliesToEveryPaint) {
    ORVEX_GPU_OR_SKIP(gpu, 32, 8);
    const Paint bitmap_paint = flat_bitmap({200, 100, 0, 255}, 0);
    Paint gradient;
    gradient.kind = PaintKind::LinearGradient;
    gradient.stops = {{0.0f, {0.8f, 0.4f, 0.0f, 1.0f}}, {1.0f, {0.8f, 0.4f, 0.0f, 1.0f}}};
    ColorTransformF cx;
    cx.mult = {0.5f, 1.0f, 1.0f, 1.0f};
    cx.add = {0.0f, 0.0f, 0.5f, 0.0f};
    DrawList list;
    list.push_mesh(rect(0, 0, 8, 8, solid(0.8f, 0.4f, 0.0f)), cx);
    list.push_mesh(rect(8, 0, 16, 8, bitmap_paint), cx);
    list.push_mesh(rect(16, 0, 24, 8, gradient), cx);
    ColorTransformF fade;
    fade.mult = {1.0f, 1.0f, 1.0f, 0.0f};  // alpha multiplied away: nothing shows
    list.push_mesh(rect(24, 0, 32, 8, solid(1, 0, 0)), fade);
    auto frame = gpu->render(kOpaqueWhite, list);
    ASSERT_TRUE(frame);
    for (std::uint32_t x : {4u, 12u, 20u}) expect_near(pixel(*frame, x, 4), {102, 102, 128, 255});
    expect_near(pixel(*frame, 28, 4), {255, 255, 255, 255}, 0);
}

Paint gradient_paint(PaintKind kind, SpreadMode spread) {
    Paint p;
    p.kind = kind;
    p.spread = spread;
    p.stops = {{0.0f, {0.0f, 0.0f, 0.0f, 1.0f}}, {1.0f, {1.0f, 1.0f, 1.0f, 1.0f}}};
    // Output pixel x in 0..64 maps to paint x in -1..3 (the ramp covers pixels 0..32).
    p.paint_from_pixel = {1.0f / 16.0f, 0.0f, 0.0f, 1.0f / 16.0f, -1.0f, -1.0f};
    return p;
}

TEST(GpuRenderer, GradientSpreadModesAndShapes) {
    ORVEX_GPU_OR_SKIP(gpu, 64, 32);
    struct Case {
        PaintKind kind;
        SpreadMode spread;
        std::uint32_t x, y;
        int want;  // grey level
    };
    const Case cases[] = {
        {PaintKind::LinearGradient, SpreadMode::Pad, 16, 4, 131},      // t = 0.52
        {PaintKind::LinearGradient, SpreadMode::Pad, 48, 4, 255},
        {PaintKind::LinearGradient, SpreadMode::Reflect, 40, 4, 187},  // t = 1.27 -> 0.73
        {PaintKind::LinearGradient, SpreadMode::Repeat, 40, 4, 68},    // t = 1.27 -> 0.27
        {PaintKind::RadialGradient, SpreadMode::Pad, 16, 16, 11},      // near the centre
        {PaintKind::RadialGradient, SpreadMode::Pad, 24, 16, 136},     // about half the radius
        {PaintKind::RadialGradient, SpreadMode::Pad, 60, 16, 255},     // outside: last stop
    };
    for (const Case& c : cases) {
        DrawList list;
        list.push_mesh(rect(0, 0, 64, 32, gradient_paint(c.kind, c.spread)));
        auto frame = gpu->render(kOpaqueBlue, list);
        ASSERT_TRUE(frame);
        EXPECT_NEAR(pixel(*frame, c.x, c.y)[0], c.want, 6)
            << "kind " << int(c.kind) << " spread " << int(c.spread) << " at " << c.x;
    }
    // A focal gradient equals the radial one when its focal point is the centre, and is
    // darker on the side the focal point moves to.
    Paint focal = gradient_paint(PaintKind::FocalGradient, SpreadMode::Pad);
    focal.focal_point = 0.0f;
    DrawList centred;
    centred.push_mesh(rect(0, 0, 64, 32, focal));
    auto a = gpu->render(kOpaqueBlue, centred);
    ASSERT_TRUE(a);
    EXPECT_NEAR(pixel(*a, 24, 16)[0], 136, 6);
    focal.focal_point = 0.5f;
    DrawList shifted;
    shifted.push_mesh(rect(0, 0, 64, 32, focal));
    auto b = gpu->render(kOpaqueBlue, shifted);
    ASSERT_TRUE(b);
    EXPECT_LT(pixel(*b, 24, 16)[0], 100);
    EXPECT_GT(pixel(*b, 8, 16)[0], 128);
}

TEST(GpuRenderer, BitmapFillsClampOrRepeatAndSampleNearestOrSmooth) {
    ORVEX_GPU_OR_SKIP(gpu, 32, 8);
    auto bmp = make_bitmap(2, 1, std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}, 5);
    Paint p;
    p.kind = PaintKind::Bitmap;
    p.bitmap = bmp;
    p.smooth = false;
    p.paint_from_pixel = {0.25f, 0.0f, 0.0f, 0.25f, 0.0f, 0.0f};  // 4 output pixels per texel
    DrawList clamped;
    clamped.push_mesh(rect(0, 0, 32, 8, p));
    auto c = gpu->render(kOpaqueWhite, clamped);
    ASSERT_TRUE(c);
    expect_near(pixel(*c, 2, 2), {255, 0, 0, 255});
    expect_near(pixel(*c, 6, 2), {0, 0, 255, 255});
    expect_near(pixel(*c, 10, 2), {0, 0, 255, 255});  // past the edge: edge texel
    p.repeat = true;
    DrawList repeated;
    repeated.push_mesh(rect(0, 0, 32, 8, p));
    auto r = gpu->render(kOpaqueWhite, repeated);
    ASSERT_TRUE(r);
    expect_near(pixel(*r, 10, 2), {255, 0, 0, 255});
    p.smooth = true;
    DrawList smooth;
    smooth.push_mesh(rect(0, 0, 32, 8, p));
    auto s = gpu->render(kOpaqueWhite, smooth);
    ASSERT_TRUE(s);
    const auto mid = pixel(*s, 4, 2);  // between the two texel centres
    EXPECT_GT(mid[0], 60);
    EXPECT_GT(mid[2], 60);
}

TEST(GpuRenderer, MasksClipNestAndPop) {
    ORVEX_GPU_OR_SKIP(gpu, 32, 32);
    DrawList list;
    list.begin_mask();
    list.push_mesh(rect(0, 0, 16, 32, solid(0, 0, 0, 0)));  // left half; paint ignored
    list.end_mask();
    list.begin_mask();
    list.push_mesh(rect(0, 0, 32, 8, solid(0, 0, 0)));  // two strips: the union
    list.push_mesh(rect(0, 24, 32, 32, solid(0, 0, 0)));
    list.end_mask();
    list.push_mesh(rect(0, 0, 32, 32, solid(1, 0, 0)));  // only left half of the strips
    list.pop_mask();
    list.push_mesh(rect(0, 12, 32, 20, solid(0, 1, 0, 0.5f)));  // left half only
    list.pop_mask();
    list.push_mesh(rect(28, 28, 32, 32, solid(0, 0, 1)));  // no clip left
    auto frame = gpu->render(kOpaqueWhite, list);
    ASSERT_TRUE(frame);
    expect_near(pixel(*frame, 4, 4), {255, 0, 0, 255});
    expect_near(pixel(*frame, 4, 28), {255, 0, 0, 255});
    expect_near(pixel(*frame, 20, 4), {255, 255, 255, 255});  // outside the first mask
    expect_near(pixel(*frame, 4, 16), {128, 255, 128, 255});   // second mask popped
    expect_near(pixel(*frame, 20, 16), {255, 255, 255, 255});  // first still in force
    expect_near(pixel(*frame, 30, 30), {0, 0, 255, 255});
}

TEST(GpuRenderer, UnbalancedMaskOpsAndHostileMeshesNeverBreakAFrame) {
    ORVEX_GPU_OR_SKIP(gpu, 16, 16);
    auto bad = std::make_shared<Mesh>(*rect(0, 0, 8, 8, solid(1, 0, 0)));
    bad->indices = {0, 1, 2, 0, 2, 99, 7};  // second triangle out of range, a stray index
    auto nan = std::make_shared<Mesh>(*rect(0, 0, 16, 16, solid(0, 1, 0)));
    nan->vertices[1].position = {std::numeric_limits<float>::quiet_NaN(), 1e30f};
    Paint missing_bitmap;
    missing_bitmap.kind = PaintKind::Bitmap;
    Paint short_bitmap = missing_bitmap;
    auto bmp = make_bitmap(100, 100, std::vector<std::uint8_t>(16, 255));  // fewer bytes than the size needs
    short_bitmap.bitmap = bmp;
    DrawList list;
    list.pop_mask();
    list.end_mask();
    list.push_mesh(nullptr);
    list.push_mesh(std::make_shared<Mesh>());
    list.push_mesh(bad);
    list.push_mesh(nan);
    list.push_mesh(rect(0, 0, 16, 16, missing_bitmap));
    list.push_mesh(rect(0, 0, 16, 16, short_bitmap));
    list.begin_mask();
    list.begin_mask();
    list.push_mesh(rect(0, 0, 4, 4, solid(0, 0, 0)));
    list.pop_mask();  // popped before its end
    list.pop_mask();
    list.begin_mask();  // never ended
    auto frame = gpu->render(kOpaqueWhite, list);
    ASSERT_TRUE(frame) << frame.error().message();
    // The valid triangle of `bad` is drawn (upper right of its square), the rest not.
    expect_near(pixel(*frame, 6, 1), {255, 0, 0, 255});
}

TEST(GpuRenderer, DeepMaskStacksStayBalanced) {
    ORVEX_GPU_OR_SKIP(gpu, 8, 8);
    DrawList list;
    for (int i = 0; i < 200; ++i) {  // deeper than the stencil can count
        list.begin_mask();
        list.push_mesh(rect(0, 0, 8, 8, solid(0, 0, 0)));
        list.end_mask();
    }
    list.push_mesh(rect(0, 0, 8, 8, solid(1, 0, 0)));
    for (int i = 0; i < 200; ++i) list.pop_mask();
    list.push_mesh(rect(4, 4, 8, 8, solid(0, 1, 0)));
    auto frame = gpu->render(kOpaqueWhite, list);
    ASSERT_TRUE(frame);
    expect_near(pixel(*frame, 1, 1), {255, 0, 0, 255});
    expect_near(pixel(*frame, 6, 6), {0, 255, 0, 255});
}

TEST(GpuRenderer, EdgesAreAntiAliased) {
    ORVEX_GPU_OR_SKIP(gpu, 16, 16);
    if (gpu->samples() < 2) GTEST_SKIP() << "device without multisampling";
    DrawList list;
    list.push_mesh(triangle({0, 0}, {16, 0}, {0, 16}, solid(0, 0, 0)));
    auto frame = gpu->render(kOpaqueWhite, list);
    ASSERT_TRUE(frame);
    // Pixels on the diagonal are partly covered: neither the shape nor the background.
    int partial = 0;
    for (std::uint32_t i = 0; i < 16; ++i) {
        const int v = pixel(*frame, i, 15 - i)[0];
        if (v > 20 && v < 235) ++partial;
    }
    EXPECT_GE(partial, 8);
}

TEST(GpuRenderer, DrawMeshesAndClearWorkOnTheKeptTarget) {
    ORVEX_GPU_OR_SKIP(gpu, 8, 8);
    gpu->clear(kOpaqueBlue);
    DrawList list;
    list.push_mesh(rect(0, 0, 4, 8, solid(1, 0, 0)));
    gpu->draw_meshes(list);
    auto pixels = gpu->read_back();
    ASSERT_TRUE(pixels);
    EXPECT_EQ((*pixels)[0], 255);
    EXPECT_EQ((*pixels)[(7 * 8 + 7) * 4 + 2], 255);
}

TEST(GpuRenderer, ADeviceErrorFailsTheFrameInsteadOfReturningABlankOne) {
    ORVEX_GPU_OR_SKIP(gpu, 8, 8);
    gpu->clear(kOpaqueBlue);
    {
        GpuScope scope(gpu->device());
        ASSERT_TRUE(scope.ok());
        gpu->device().api().glEnable(0xFFFF);  // an invalid call leaves an error on the device
    }
    auto pixels = gpu->read_back();
    ASSERT_FALSE(pixels);
    EXPECT_EQ(pixels.error().message(), "Render error: GPU read-back failed: GL error 0x0500");
    EXPECT_TRUE(gpu->render(kOpaqueBlue, DrawList{}));  // the next frame starts clean
}

TEST(GpuRenderer, RenderImageStretchesNearestOverTheBackground) {
    ORVEX_GPU_OR_SKIP(gpu, 4, 2);
    const std::vector<std::uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8};
    auto frame = gpu->render_image(src, 2, 1, kOpaqueWhite);
    ASSERT_EQ(frame.rgba.size(), 32u);
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(pixel(frame, x, y), (x < 2 ? std::array{1, 2, 3, 4} : std::array{5, 6, 7, 8}));
    auto empty = gpu->render_image({}, 0, 0, kOpaqueBlue);
    EXPECT_EQ(pixel(empty, 3, 1), (std::array{0, 0, 255, 255}));
}

}  // namespace
}  // namespace orvex::render
