// Small scenes drawn by the CPU renderer and checked at known pixels.
#include "scene_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace orvex::render::test {
namespace {

void expect_px(const RenderedFrame& f, std::uint32_t x, std::uint32_t y, Px want, int tol = 1) {
    const Px got = pixel(f, x, y);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(got[k], want[k], tol) << "pixel (" << x << ", " << y << ") channel " << k;
}

constexpr Px kWhitePx{255, 255, 255, 255};
constexpr Px kRed{255, 0, 0, 255};
constexpr Px kBlue{0, 0, 255, 255};

TEST(Scenes, TwoColourShapeWithHole) {
    // A red ring (outer 2..18, hole 6..14) and a blue square 8..12 inside the hole.
    ShapeBuilder b;
    const auto red = b.solid(255, 0, 0), blue = b.solid(0, 0, 255);
    b.style(0, red).rect(2, 2, 16, 16);
    b.style(red, 0).rect(6, 6, 8, 8);  // the hole: red on the other side of its edges
    b.style(0, blue).rect(8, 8, 4, 4);
    const auto frame = draw(20, 20, list_of(meshes_of(b.shape())));
    expect_px(frame, 0, 0, kWhitePx);
    expect_px(frame, 3, 3, kRed);
    expect_px(frame, 17, 10, kRed);
    expect_px(frame, 7, 7, kWhitePx);  // hole
    expect_px(frame, 10, 10, kBlue);
    expect_px(frame, 18, 18, kWhitePx);  // no extra row or column
}

TEST(Scenes, FillRuleDecidesOverlap) {
    // Two overlapping squares in one style, drawn the same way round.
    for (bool non_zero : {false, true}) {
        ShapeBuilder b;
        const auto red = b.solid(255, 0, 0);
        b.style(0, red).rect(0, 0, 6, 6).rect(3, 3, 6, 6).non_zero(non_zero);
        const auto frame = draw(10, 10, list_of(meshes_of(b.shape())));
        expect_px(frame, 1, 1, kRed);
        expect_px(frame, 4, 4, non_zero ? kRed : kWhitePx);
    }
}

TEST(Scenes, OverlappingContoursCoverTheirUnionAtEdges) {
    // One square (x 2.5..7.5 px) given twice in one path, as overlapping glyphs do: the
    // non-zero union is the square itself (half-covered edge pixels), the even-odd one is
    // empty. Summing the two contours' coverage would paint the edges solid.
    struct Case {
        bool non_zero;
        int edge, inside;
    };
    for (const Case c : {Case{true, 128, 0}, Case{false, 255, 255}}) {
        ShapeBuilder b;
        b.style(0, b.solid(0, 0, 0));
        for (int i = 0; i < 2; ++i) b.move(50, 0).to(100, 0).to(0, 200).to(-100, 0).to(0, -200);
        b.non_zero(c.non_zero);
        const auto frame = draw(10, 10, list_of(meshes_of(b.shape())));
        SCOPED_TRACE(c.non_zero ? "non-zero" : "even-odd");
        expect_px(frame, 2, 5, {c.edge, c.edge, c.edge, 255});
        expect_px(frame, 7, 5, {c.edge, c.edge, c.edge, 255});
        expect_px(frame, 4, 5, {c.inside, c.inside, c.inside, 255});
    }
}

TEST(Scenes, PixelCentreRuleCoversExactly) {
    ShapeBuilder b;
    b.style(0, b.solid(0, 0, 0)).rect(0, 0, 10, 10);
    const auto frame = draw(12, 12, list_of(meshes_of(b.shape())));
    int painted = 0;
    for (std::uint32_t y = 0; y < 12; ++y)
        for (std::uint32_t x = 0; x < 12; ++x) painted += pixel(frame, x, y)[0] == 0;
    EXPECT_EQ(painted, 100);
}

TEST(Scenes, AntiAliasedEdgeCoverage) {
    // Black over white: a rectangle from x = 2.5 to 7.25 px, and a right triangle whose
    // diagonal halves the pixels it crosses.
    ShapeBuilder b;
    const auto black = b.solid(0, 0, 0);
    b.style(0, black).move(50, 0).to(95, 0).to(0, 100).to(-95, 0).to(0, -100);
    b.move(0, 200).to(200, 0).to(-200, 200).to(0, -200);
    const auto frame = draw(12, 22, list_of(meshes_of(b.shape())));
    expect_px(frame, 2, 2, {128, 128, 128, 255});  // half covered
    expect_px(frame, 3, 2, {0, 0, 0, 255});
    expect_px(frame, 7, 2, {191, 191, 191, 255});  // a quarter covered
    expect_px(frame, 8, 2, kWhitePx);
    // Triangle (0,10)-(10,10)-(0,20): pixels on the diagonal are half covered.
    expect_px(frame, 4, 15, {128, 128, 128, 255});
    expect_px(frame, 2, 15, {0, 0, 0, 255});
    expect_px(frame, 6, 15, kWhitePx);
}

TEST(Scenes, TranslucentShapeHasNoSeam) {
    // One style, half-transparent, split into two triangles along a diagonal and by an
    // interior edge that carries the style on both sides: every covered pixel is the same.
    ShapeBuilder b;
    const auto grey = b.solid(0, 0, 0, 128);
    b.style(0, grey).move(0, 0).to(200, 0).to(0, 200).to(-200, -200);
    b.move(0, 0).to(200, 200).to(-200, 0).to(0, -200);
    b.style(grey, grey).move(100, 0).to(0, 200);
    const auto frame = draw(10, 10, list_of(meshes_of(b.shape())));
    const Px inside = pixel(frame, 1, 5);
    EXPECT_NEAR(inside[0], 127, 1);
    for (std::uint32_t y = 0; y < 10; ++y)
        for (std::uint32_t x = 0; x < 10; ++x) EXPECT_EQ(pixel(frame, x, y), inside) << x << "," << y;
}

TEST(Scenes, AdjacentFillsLetNoBackgroundThrough) {
    // Red and blue triangles of one shape meet on a diagonal; over white, no pixel on the
    // seam may turn lighter than the two colours mixed.
    ShapeBuilder b;
    const auto red = b.solid(255, 0, 0), blue = b.solid(0, 0, 255);
    b.style(0, red).move(0, 0).to(200, 0).to(0, 200);
    b.style(red, blue).to(-200, -200);
    b.style(0, blue).move(200, 200).to(-200, 0).to(0, -200);
    const auto frame = draw(10, 10, list_of(meshes_of(b.shape())));
    for (std::uint32_t i = 0; i < 10; ++i) {
        const Px p = pixel(frame, i, i);
        EXPECT_LE(p[1], 1) << i;  // no white (green) showing through
        EXPECT_NEAR(p[0] + p[2], 255, 2) << i;
    }
    // Two shapes stay two layers: the second covers the first.
    ShapeBuilder a, c;
    a.style(0, a.solid(255, 0, 0)).rect(0, 0, 4, 4);
    c.style(0, c.solid(0, 0, 255)).rect(0, 0, 4, 4);
    auto list = list_of(meshes_of(a.shape()));
    for (auto& m : meshes_of(c.shape())) list.push_mesh(m);
    EXPECT_EQ(pixel(draw(4, 4, list), 1, 1), (Px{0, 0, 255, 255}));
}

TEST(Scenes, OutlineOnlyShapeIsStrokedNotFilled) {
    ShapeBuilder b;
    swf::LineStyle l;
    l.width = 40;  // 2 px
    l.color = {0, 128, 0, 255};
    const auto green = b.line(l);
    b.style(0, 0, green).rect(4, 4, 12, 12);
    const auto meshes = meshes_of(b.shape());
    ASSERT_EQ(meshes.size(), 1u);
    const auto frame = draw(20, 20, list_of(meshes));
    expect_px(frame, 10, 10, kWhitePx);  // inside: never filled
    expect_px(frame, 3, 10, {0, 128, 0, 255});
    expect_px(frame, 4, 10, {0, 128, 0, 255});
    expect_px(frame, 2, 10, kWhitePx);
    expect_px(frame, 5, 10, kWhitePx);
    expect_px(frame, 10, 15, {0, 128, 0, 255});
}

TEST(Scenes, TranslucentStrokeBlendsOnceAtJoins) {
    // Overlapping pieces of one stroke (segments, joins) form one area.
    ShapeBuilder b;
    swf::LineStyle l;
    l.width = 80;
    l.color = {0, 0, 0, 128};
    b.style(0, 0, b.line(l)).move(40, 40).to(200, 0).to(0, 200).to(-200, 0);
    const auto frame = draw(20, 20, list_of(meshes_of(b.shape())));
    const Px straight = pixel(frame, 6, 2);
    EXPECT_NEAR(straight[0], 127, 1);
    expect_px(frame, 12, 2, straight, 0);  // at the join
    expect_px(frame, 12, 12, straight, 0);
}

TEST(Scenes, HairlineIsAtLeastOnePixel) {
    ShapeBuilder b;
    swf::LineStyle l;
    l.width = 0;
    b.style(0, 0, b.line(l)).move(0, 110).to(200, 0);
    const auto frame = draw(10, 10, list_of(meshes_of(b.shape())));
    expect_px(frame, 5, 5, {0, 0, 0, 255});
}

TEST(Scenes, StrokeWidthFollowsTheLineScaleFlags) {
    // A horizontal line 2 px wide (40 twips) in an object scaled 4 x 1; its drawn thickness
    // in output pixels, on a stage drawn at its own size or at twice it.
    struct Case {
        bool no_h, no_v;
        float stage;
        int thickness;
    };
    const Case cases[] = {
        {false, false, 1, 2},  // normal: stretched with the shape, 2 × the vertical 1
        {true, false, 1, 2},   // no horizontal scale: only the vertical 1
        {false, true, 1, 8},   // no vertical scale: only the horizontal 4
        {true, true, 1, 2},    // neither: stage pixels
        {true, true, 2, 4},    // ... which still follow the view
        {false, true, 2, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "no_h " << c.no_h << " no_v " << c.no_v << " stage " << c.stage);
        ShapeBuilder b;
        swf::LineStyle l;
        l.width = 40;
        l.no_h_scale = c.no_h;
        l.no_v_scale = c.no_v;
        b.style(0, 0, b.line(l)).move(0, 20 * kTw).to(20 * kTw, 0);
        TessellateOptions o;
        o.triangles = false;
        o.stage_scale_x = o.stage_scale_y = c.stage / kTw;
        const Affine m{4.0f * c.stage / kTw, 0.0f, 0.0f, c.stage / kTw, 0.0f, 0.0f};
        const auto h = static_cast<std::uint32_t>(40 * c.stage);
        const auto frame = draw(static_cast<std::uint32_t>(100 * c.stage), h, list_of(tessellate_shape(b.shape(), m, {}, o)));
        int dark = 0;
        for (std::uint32_t y = 0; y < h; ++y) dark += pixel(frame, static_cast<std::uint32_t>(40 * c.stage), y)[0] < 128;
        EXPECT_EQ(dark, c.thickness);
    }
}

// A circle of radius `r` twips around the origin in eight quadratic curves, stroked only.
engine::ShapeCharacter outlined_circle(std::int32_t r, std::uint16_t width_twips) {
    ShapeBuilder b;
    swf::LineStyle l;
    l.width = width_twips;
    b.style(0, 0, b.line(l)).move(r, 0);
    const double step = M_PI / 4, reach = r / std::cos(step / 2);
    double x = r, y = 0;
    for (int k = 0; k < 8; ++k) {
        const double cx = reach * std::cos(k * step + step / 2), cy = reach * std::sin(k * step + step / 2);
        const double ax = r * std::cos((k + 1) * step), ay = r * std::sin((k + 1) * step);
        const auto icx = static_cast<std::int32_t>(std::lround(cx - x)), icy = static_cast<std::int32_t>(std::lround(cy - y));
        const auto iax = static_cast<std::int32_t>(std::lround(ax - cx)), iay = static_cast<std::int32_t>(std::lround(ay - cy));
        b.curve(icx, icy, iax, iay);
        x += icx + iax;
        y += icy + iay;
    }
    return b.shape();
}

TEST(Scenes, AnOrdinaryStrokeStretchesWithItsShape) {
    // A circle of radius 10 px outlined 2 px wide, drawn through a matrix: the stroke's
    // thickness where the outline crosses the horizontal and the vertical through the
    // centre, measured along that line as a player draws it (the stroke mapped with the shape).
    struct Case {
        const char* name;
        float a, b, c, d;  // the object's matrix
        int across_x, across_y;  // thickness at the left end, at the top end
    };
    const Case cases[] = {
        {"uniform scale", 2, 0, 0, 2, 4, 4},
        {"stretched 4 x 1", 4, 0, 0, 1, 8, 2},
        {"stretched, then turned a quarter", 0, 4, -1, 0, 2, 8},
    };
    const auto circle = outlined_circle(10 * kTw, 2 * kTw);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr std::uint32_t kSide = 100;
        TessellateOptions o;
        o.triangles = false;
        const Affine m{c.a / kTw, c.b / kTw, c.c / kTw, c.d / kTw, kSide / 2.0f, kSide / 2.0f};
        const auto frame = draw(kSide, kSide, list_of(tessellate_shape(circle, m, {}, o)));
        int along_x = 0, along_y = 0;
        for (std::uint32_t i = 0; i < kSide / 2; ++i) {
            along_x += pixel(frame, i, kSide / 2)[1] < 128;
            along_y += pixel(frame, kSide / 2, i)[1] < 128;
        }
        EXPECT_NEAR(along_x, c.across_x, 1);
        EXPECT_NEAR(along_y, c.across_y, 1);
    }
}

swf::FillStyle linear_black_to_white(int width_px, swf::SpreadMode spread, int gradient_px) {
    swf::FillStyle f;
    f.kind = swf::FillKind::LinearGradient;
    f.gradient.records = {{0, {0, 0, 0, 255}}, {255, {255, 255, 255, 255}}};
    f.gradient.spread = spread;
    // The gradient square (32768 twips) scaled onto gradient_px pixels starting at x = 0.
    f.gradient.matrix.a = f.gradient.matrix.d = gradient_px * kTw * 2;  // × 65536 / 32768
    f.gradient.matrix.tx = gradient_px * kTw / 2;
    f.gradient.matrix.ty = gradient_px * kTw / 2;
    (void)width_px;
    return f;
}

TEST(Scenes, GradientRampValues) {
    struct Case {
        swf::SpreadMode spread;
        int x;
        int want;
    };
    // 256 px of gradient drawn over 512 px: pixel x is at t = (x + 0.5) / 256.
    const Case cases[] = {
        {swf::SpreadMode::Pad, 0, 0},       {swf::SpreadMode::Pad, 128, 128},   {swf::SpreadMode::Pad, 255, 255},
        {swf::SpreadMode::Pad, 400, 255},   {swf::SpreadMode::Repeat, 256, 0},  {swf::SpreadMode::Repeat, 384, 128},
        {swf::SpreadMode::Reflect, 256, 255}, {swf::SpreadMode::Reflect, 384, 127}, {swf::SpreadMode::Reflect, 511, 0},
    };
    for (const auto& c : cases) {
        ShapeBuilder b;
        b.style(0, b.fill(linear_black_to_white(512, c.spread, 256))).rect(0, 0, 512, 2);
        const auto frame = draw(512, 2, list_of(meshes_of(b.shape())));
        EXPECT_NEAR(pixel(frame, c.x, 1)[0], c.want, 1) << "spread " << int(c.spread) << " x " << c.x;
    }
}

TEST(Scenes, RadialAndFocalGradients) {
    swf::FillStyle f = linear_black_to_white(0, swf::SpreadMode::Pad, 100);
    f.kind = swf::FillKind::RadialGradient;
    f.gradient.matrix.tx = f.gradient.matrix.ty = 50 * kTw;  // centre (50, 50), radius 50
    ShapeBuilder b;
    b.style(0, b.fill(f)).rect(0, 0, 100, 100);
    auto frame = draw(100, 100, list_of(meshes_of(b.shape())));
    EXPECT_LE(pixel(frame, 50, 50)[0], 5);
    // Radial gradients are worked out at the pixel's top-left corner: (74, 49) is 24.02
    // of the 50-pixel radius out, table entry 122.
    EXPECT_NEAR(pixel(frame, 74, 49)[0], 122, 1);
    EXPECT_EQ(pixel(frame, 2, 2)[0], 255);
    // A focal point at +0.5 moves the darkest spot to x = 75.
    f.kind = swf::FillKind::FocalGradient;
    f.focal_point = 128;
    ShapeBuilder fb;
    fb.style(0, fb.fill(f)).rect(0, 0, 100, 100);
    frame = draw(100, 100, list_of(meshes_of(fb.shape())));
    EXPECT_LE(pixel(frame, 75, 50)[0], 1);
    EXPECT_NEAR(pixel(frame, 50, 49)[0], 83, 3);  // 0.49 of the 1.5 from the focus to the rim
}

TEST(Scenes, LinearRgbInterpolationIsBrighterInTheMiddle) {
    swf::FillStyle f = linear_black_to_white(0, swf::SpreadMode::Pad, 256);
    f.gradient.interpolation = swf::InterpolationMode::LinearRgb;
    ShapeBuilder b;
    b.style(0, b.fill(f)).rect(0, 0, 256, 1);
    const auto frame = draw(256, 1, list_of(meshes_of(b.shape())));
    EXPECT_NEAR(pixel(frame, 127, 0)[0], 188, 2);  // sRGB of linear 0.5
}

TEST(Scenes, RepeatingBitmapFill) {
    auto bitmap = make_bitmap(2, 2, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}});
    swf::FillStyle f;
    f.kind = swf::FillKind::NonSmoothedRepeatingBitmap;
    f.bitmap_id = 7;
    f.bitmap_matrix.a = f.bitmap_matrix.d = 20 * 65536;  // one texel per pixel
    ShapeBuilder b;
    b.style(0, b.fill(f)).rect(0, 0, 8, 8);
    const auto meshes = meshes_of(b.shape(), [&](std::uint16_t id) { return id == 7 ? bitmap : nullptr; });
    const auto frame = draw(8, 8, list_of(meshes));
    const Px texel[2][2] = {{{255, 0, 0, 255}, {0, 255, 0, 255}}, {{0, 0, 255, 255}, {255, 255, 255, 255}}};
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(pixel(frame, x, y), texel[y % 2][x % 2]) << x << "," << y;
}

TEST(Scenes, ClippedSmoothBitmapFillAndMissingBitmap) {
    auto bitmap = make_bitmap(2, 1, {{0, 0, 0, 255}, {255, 255, 255, 255}});
    swf::FillStyle f;
    f.kind = swf::FillKind::ClippedBitmap;
    f.bitmap_id = 3;
    f.bitmap_matrix.a = f.bitmap_matrix.d = 5 * 20 * 65536;  // texels of 5 × 5 px
    ShapeBuilder b;
    b.style(0, b.fill(f)).rect(0, 0, 20, 5);
    const auto frame = draw(20, 5, list_of(meshes_of(b.shape(), [&](std::uint16_t) { return bitmap; })));
    EXPECT_EQ(pixel(frame, 0, 2)[0], 0);     // edge texel kept beyond the centre
    EXPECT_NEAR(pixel(frame, 5, 2)[0], 153, 2);  // 0.6 of the way between texel centres
    EXPECT_EQ(pixel(frame, 15, 2)[0], 255);  // clamped past the bitmap
    EXPECT_TRUE(meshes_of(b.shape(), [](std::uint16_t) { return nullptr; }).empty());
}

TEST(Scenes, ColourTransformOnBitmap) {
    auto bitmap = make_bitmap(2, 2, {{255, 0, 0, 255}, {255, 0, 0, 255}, {255, 0, 0, 128}, {255, 0, 0, 0}});
    auto quad = bitmap_quad(bitmap, {2.0f, 0.0f, 0.0f, 2.0f, 1.0f, 1.0f});
    ASSERT_TRUE(quad);
    ColorTransformF cx;
    cx.mult = {0.0f, 1.0f, 1.0f, 1.0f};
    cx.add = {0.0f, 0.0f, 1.0f, 0.0f};
    DrawList list;
    list.push_mesh(std::make_shared<Mesh>(*quad), cx);
    const auto frame = draw(6, 6, list, pack_rgba(0, 0, 0, 255));
    expect_px(frame, 0, 0, {0, 0, 0, 255});
    expect_px(frame, 1, 1, kBlue);
    expect_px(frame, 4, 1, kBlue);
    expect_px(frame, 1, 4, {0, 0, 128, 255});  // half-transparent texel: half blue over black
    expect_px(frame, 4, 4, {0, 0, 0, 255});    // transparent texel stays transparent
}

TEST(Scenes, MaskClipsUntilPopped) {
    ShapeBuilder mask, red, blue;
    mask.style(0, mask.solid(0, 0, 0)).rect(0, 0, 5, 10);
    red.style(0, red.solid(255, 0, 0)).rect(0, 0, 10, 10);
    blue.style(0, blue.solid(0, 0, 255)).rect(0, 8, 10, 2);
    DrawList list;
    list.begin_mask();
    for (auto& m : meshes_of(mask.shape())) list.push_mesh(m);
    list.end_mask();
    for (auto& m : meshes_of(red.shape())) list.push_mesh(m);
    list.pop_mask();
    for (auto& m : meshes_of(blue.shape())) list.push_mesh(m);
    const auto frame = draw(10, 10, list);
    expect_px(frame, 2, 2, kRed);
    expect_px(frame, 7, 2, kWhitePx);  // outside the mask; the mask itself is not drawn
    expect_px(frame, 7, 9, kBlue);     // after the pop: unclipped
}

TEST(Scenes, NestedMasksIntersect) {
    ShapeBuilder left, top, red;
    left.style(0, left.solid(0, 0, 0)).rect(0, 0, 5, 10);
    top.style(0, top.solid(0, 0, 0)).rect(0, 0, 10, 5);
    red.style(0, red.solid(255, 0, 0)).rect(0, 0, 10, 10);
    DrawList list;
    for (const auto* m : {&left, &top}) {
        list.begin_mask();
        for (auto& mesh : meshes_of(const_cast<ShapeBuilder*>(m)->shape())) list.push_mesh(mesh);
        list.end_mask();
    }
    for (auto& m : meshes_of(red.shape())) list.push_mesh(m);
    list.pop_mask();
    list.pop_mask();
    const auto frame = draw(10, 10, list);
    expect_px(frame, 2, 2, kRed);
    expect_px(frame, 7, 2, kWhitePx);
    expect_px(frame, 2, 7, kWhitePx);
}

TEST(Scenes, LaterMeshesCoverEarlierAndOutputIsStraightAlpha) {
    ShapeBuilder a, c;
    a.style(0, a.solid(255, 0, 0)).rect(0, 0, 4, 4);
    c.style(0, c.solid(0, 0, 255, 128)).rect(2, 0, 4, 4);
    DrawList list = list_of(meshes_of(a.shape()));
    for (auto& m : meshes_of(c.shape())) list.push_mesh(m);
    const auto frame = draw(6, 4, list, pack_rgba(0, 0, 0, 0));
    expect_px(frame, 0, 0, kRed);
    expect_px(frame, 3, 0, {127, 0, 128, 255});
    expect_px(frame, 5, 0, {0, 0, 255, 128});  // straight colour over transparency
    expect_px(frame, 0, 3, kRed);
}

TEST(Scenes, TriangleOnlyMeshesAreFilledWithoutSeams) {
    // Two triangles of a square, wound opposite ways, plus one with a bad index.
    auto mesh = std::make_shared<Mesh>();
    for (auto [x, y] : {std::pair{0.0f, 0.0f}, {10.0f, 0.0f}, {10.0f, 10.0f}, {0.0f, 10.0f}}) {
        Vertex v;
        v.position = {x, y};
        mesh->vertices.push_back(v);
    }
    mesh->indices = {0, 1, 2, 0, 3, 2, 0, 1, 9, 1};
    mesh->paint.color = {0, 0, 0, 0.5f};
    DrawList list;
    list.push_mesh(mesh);
    const auto frame = draw(12, 12, list);
    const Px inside = pixel(frame, 1, 8);
    EXPECT_NEAR(inside[0], 127, 1);
    for (std::uint32_t i = 0; i < 10; ++i) EXPECT_EQ(pixel(frame, i, i), inside) << i;  // along the diagonal
    expect_px(frame, 10, 5, kWhitePx);
}

TEST(Scenes, EmptyListAndHostileGeometry) {
    auto frame = draw(3, 2, {}, pack_rgba(255, 0, 0, 0));
    ASSERT_EQ(frame.rgba.size(), 3u * 2 * 4);
    expect_px(frame, 2, 1, {255, 0, 0, 0});
    // Off-screen, huge, non-finite and degenerate contours draw nothing harmful.
    auto mesh = std::make_shared<Mesh>();
    mesh->contours = {{{-1e30f, -1e30f}, {1e30f, -1e30f}, {1e30f, 1e30f}, {-1e30f, 1e30f}},
                      {{NAN, 0.0f}, {INFINITY, 3.0f}, {1.0f, 1.0f}},
                      {{50.0f, 50.0f}, {60.0f, 50.0f}, {60.0f, 60.0f}}};
    DrawList list;
    list.push_mesh(mesh);
    list.pop_mask();
    list.end_mask();
    list.push_mesh(nullptr);
    // So are meshes moved out of reach or by no number at all.
    for (const Point far : {Point{NAN, 0.0f}, Point{INFINITY, -INFINITY}, Point{3e38f, 3e38f}, Point{-1e30f, 2.0f}})
        list.push_mesh(mesh, {}, far);
    frame = draw(4, 4, list);
    expect_px(frame, 1, 1, {0, 0, 0, 255});
}

}  // namespace
}  // namespace orvex::render::test

namespace orvex::render::test {
namespace {

// Random shapes, styles, matrices and mask nesting: nothing may crash or read out of
// bounds, and every frame has its full size.
TEST(Scenes, RandomScenesNeverFail) {
    std::mt19937 rng(7);
    auto any = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto bitmap = make_bitmap(3, 2, {{1, 2, 3, 4}});  // short of bytes on purpose
    for (int round = 0; round < 40; ++round) {
        ShapeBuilder b;
        for (int i = 0; i < any(0, 3); ++i) {
            swf::FillStyle f;
            f.kind = std::array{swf::FillKind::Solid, swf::FillKind::LinearGradient, swf::FillKind::FocalGradient,
                                swf::FillKind::RepeatingBitmap, swf::FillKind::NonSmoothedClippedBitmap}[any(0, 4)];
            f.color = {std::uint8_t(any(0, 255)), 0, 0, std::uint8_t(any(0, 255))};
            if (any(0, 1)) f.gradient.records = {{std::uint8_t(any(0, 255)), {9, 9, 9, 200}}, {0, {1, 1, 1, 255}}};
            f.gradient.matrix = {any(-70000, 70000), any(-9, 9), 0, any(-70000, 70000), any(-999, 999), 0};
            f.bitmap_matrix = {any(0, 3) * 65536 * 20, 0, 0, any(-2, 2) * 65536 * 10, 0, 0};
            f.bitmap_id = std::uint16_t(any(0, 1));
            f.focal_point = std::int16_t(any(-512, 512));
            b.fill(f);
        }
        swf::LineStyle l;
        l.width = std::uint16_t(any(0, 400));
        l.join = swf::JoinStyle(any(0, 2));
        l.start_cap = swf::CapStyle(any(0, 2));
        l.miter_limit = std::uint16_t(any(0, 4000));
        b.line(l);
        for (int r = 0; r < any(0, 30); ++r) {
            switch (any(0, 3)) {
                case 0: b.style(std::uint32_t(any(0, 4)), std::uint32_t(any(0, 4)), std::uint32_t(any(0, 2))); break;
                case 1: b.move(any(-4000, 4000), any(-4000, 4000)); break;
                case 2: b.to(any(-3000, 3000), any(-3000, 3000)); break;
                default: b.curve(any(-3000, 3000), any(-3000, 3000), any(-3000, 3000), any(-3000, 3000)); break;
            }
        }
        b.non_zero(any(0, 1));
        const float scale = std::array{0.0f, 1e-6f, 0.05f, 3.0f, 1e7f}[any(0, 4)];
        TessellateOptions o;
        o.triangles = any(0, 1);
        const auto meshes =
            tessellate_shape(b.shape(), {scale, 0.01f, -0.02f, scale, 20, 10}, [&](std::uint16_t) { return bitmap; }, o);
        DrawList list;
        for (const auto& m : meshes) {
            switch (any(0, 4)) {
                case 0: list.begin_mask(); break;
                case 1: list.end_mask(); break;
                case 2: list.pop_mask(); break;
                default: break;
            }
            ColorTransformF cx;
            cx.mult[0] = float(any(-2, 2));
            cx.add[3] = float(any(-1, 1)) * 0.5f;
            list.push_mesh(m, cx);
        }
        SwfCpuRenderer r(37, 41);
        auto frame = r.render(kWhite, list);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->rgba.size(), 37u * 41 * 4);
    }
}

}  // namespace
}  // namespace orvex::render::test
