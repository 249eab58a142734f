// What a composed frame looks like: the stage mapped onto the output, colour transforms
// concatenated through sprites, masks by clip depth, morph shapes at their ratio, static
// text laid out as stored, buttons, and the mesh cache reuse.
#include "render_engine_fixtures.hpp"

#include "render/paint/color_transform.hpp"

namespace orvex::render::test {
namespace {

using Px = std::array<int, 4>;
constexpr Px kWhite{255, 255, 255, 255};

TEST(Compose, StageFillsTheOutputPerAxis) {
    struct Case {
        swf::Rect stage;
        std::uint32_t w, h;
    };
    const std::vector<Case> cases = {
        {{0, 11000, 0, 8000}, 1280, 720},     // 550 x 400 at 1280 x 720
        {{2000, 13000, 1000, 9000}, 200, 300},  // stage origin not at (0, 0)
    };
    for (const auto& c : cases) {
        SwfWriter w;
        w.stage(c.stage);
        w.define_shape(1, rect_shape(c.stage.x_min, c.stage.y_min, c.stage.x_max - c.stage.x_min,
                                     c.stage.y_max - c.stage.y_min, kRed));
        w.place(1, 1).show_frame();
        auto e = loaded_engine(w, c.w, c.h);
        auto f = run_ticks(*e, 1);
        for (auto [x, y] : {std::pair{0u, 0u}, {c.w - 1, 0u}, {0u, c.h - 1}, {c.w - 1, c.h - 1}, {c.w / 2, c.h / 2}}) {
            EXPECT_TRUE(near(pixel(f, x, y), {255, 0, 0, 255})) << x << "," << y << " of " << c.w << "x" << c.h;
        }
    }
}

TEST(Compose, ColourTransformsConcatenateThroughSprites) {
    // Inner placement adds 100 to green; the sprite's placement halves red.
    swf::PlaceObjectTag inner = placement(1, 1);
    inner.color_transform = swf::ColorTransform{256, 256, 256, 256, 0, 100, 0, 0};
    TagListWriter sprite;
    sprite.place(inner).show_frame();
    swf::PlaceObjectTag outer = placement(10, 1);
    outer.color_transform = swf::ColorTransform{128, 256, 256, 256, 0, 0, 0, 0};
    SwfWriter w(10, 40, 40);
    w.define_shape(1, rect_shape(0, 0, 400, 400, kRed)).define_sprite(10, sprite).place(outer).show_frame();
    auto e = loaded_engine(w, 40, 40);
    auto f = run_ticks(*e, 1);
    EXPECT_TRUE(near(pixel(f, 10, 10), {128, 100, 0, 255})) << pixel(f, 10, 10)[0] << " " << pixel(f, 10, 10)[1];
    EXPECT_EQ(pixel(f, 30, 30), kWhite);
}

TEST(Compose, MaskClipsTheObjectsUpToItsClipDepth) {
    // 100 x 100 stage: the mask covers the left half; green (whole stage) and blue
    // (bottom half) are masked; red (small square, right half) lies above the clip depth.
    SwfWriter w(10, 100, 100);
    w.define_shape(1, rect_shape(0, 0, 1000, 2000, kBlue));      // mask shape, colour unused
    w.define_shape(2, rect_shape(0, 0, 2000, 2000, kGreen));
    w.define_shape(3, rect_shape(0, 1000, 2000, 1000, kBlue));
    w.define_shape(4, rect_shape(1400, 200, 200, 200, kRed));
    swf::PlaceObjectTag mask = placement(1, 1);
    mask.clip_depth = 3;
    w.place(mask).place(2, 2).place(3, 3).place(4, 4).show_frame();
    auto e = loaded_engine(w, 100, 100);
    auto f = run_ticks(*e, 1);
    EXPECT_TRUE(near(pixel(f, 25, 25), {0, 255, 0, 255}));  // masked green
    EXPECT_TRUE(near(pixel(f, 25, 75), {0, 0, 255, 255}));  // masked blue
    EXPECT_EQ(pixel(f, 60, 25), kWhite);                    // outside the mask
    EXPECT_EQ(pixel(f, 60, 75), kWhite);
    EXPECT_TRUE(near(pixel(f, 75, 15), {255, 0, 0, 255}));  // above the clip depth
}

TEST(Compose, ClipDepthZeroIsDrawnAsAnOrdinaryObject) {
    SwfWriter w(10, 40, 40);
    w.define_shape(1, rect_shape(0, 0, 400, 400, kRed)).define_shape(2, rect_shape(0, 400, 800, 400, kBlue));
    swf::PlaceObjectTag p = placement(1, 1);
    p.clip_depth = 0;
    w.place(p).place(2, 2).show_frame();
    auto e = loaded_engine(w, 40, 40);
    auto f = run_ticks(*e, 1);
    EXPECT_TRUE(near(pixel(f, 5, 5), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(f, 30, 30), {0, 0, 255, 255}));  // not clipped
}

TEST(Compose, OpaqueBackgroundFillsTheBoundsBehindTheObject) {
    // A sprite of two red squares at opposite corners of a 20 px box, placed at (10, 10)
    // with a green opaque background: green fills the box between them, nothing outside.
    // A Modify without a colour keeps it; one with a colour changes it.
    TagListWriter sprite;
    sprite.place(1, 1).place(2, 2).show_frame();
    swf::PlaceObjectTag p = placement(10, 1, swf::Matrix{65536, 0, 0, 65536, 200, 200});
    p.version = 3;
    p.bitmap_cache = 1;
    p.background_color = kGreen;
    swf::PlaceObjectTag keep;
    keep.version = 3;
    keep.kind = swf::PlaceKind::Modify;
    keep.depth = 1;
    swf::PlaceObjectTag change = keep;
    change.background_color = kBlue;
    SwfWriter w(10, 40, 40);
    w.define_shape(1, rect_shape(0, 0, 100, 100, kRed)).define_shape(2, rect_shape(300, 300, 100, 100, kRed));
    w.define_sprite(10, sprite).place(p).show_frame().place(keep).show_frame().place(change).show_frame();
    for (const auto& [ticks, fill] : {std::pair{1u, Px{0, 255, 0, 255}}, {2u, Px{0, 255, 0, 255}}, {3u, Px{0, 0, 255, 255}}}) {
        auto e = loaded_engine(w, 40, 40);
        auto f = run_ticks(*e, ticks);
        SCOPED_TRACE(ticks);
        EXPECT_TRUE(near(pixel(f, 12, 12), {255, 0, 0, 255}));
        EXPECT_TRUE(near(pixel(f, 20, 20), fill));
        EXPECT_TRUE(near(pixel(f, 27, 27), {255, 0, 0, 255}));
        EXPECT_EQ(pixel(f, 9, 20), kWhite);
        EXPECT_EQ(pixel(f, 30, 20), kWhite);
    }
}

TEST(Compose, AnObjectWithAnOpaqueBackgroundIsClippedToItsPixelBox) {
    // A red 10 px square placed at (10.5, 10.5): drawn as a bitmap of whole pixels, its box
    // is 11..21; the half-covered column and row before it stay white, not pink.
    swf::PlaceObjectTag p = placement(1, 1, swf::Matrix{65536, 0, 0, 65536, 210, 210});
    p.version = 3;
    p.bitmap_cache = 1;
    p.background_color = kGreen;
    SwfWriter w(10, 40, 40);
    w.define_shape(1, rect_shape(0, 0, 200, 200, kRed)).place(p).show_frame();
    auto e = loaded_engine(w, 40, 40);
    auto f = run_ticks(*e, 1);
    EXPECT_EQ(pixel(f, 10, 15), kWhite);
    EXPECT_EQ(pixel(f, 15, 10), kWhite);
    EXPECT_TRUE(near(pixel(f, 11, 15), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixel(f, 15, 15), {255, 0, 0, 255}));
}

TEST(Compose, StrokesOfAScaledSpriteFollowTheirLineScaleFlags) {
    // A sprite scaled 4 x 1 holds two 2 px (40 twip) lines: one with no horizontal scale
    // (keeps the sprite's vertical 1), one with no vertical scale (takes its horizontal 4).
    // The 40 px stage is drawn at 80 px, so both are doubled by the view.
    ShapeBuilder shape;
    swf::LineStyle keep_height = orvex::test::line_style(40, swf::Rgba{0, 0, 0, 255});
    keep_height.no_h_scale = true;
    swf::LineStyle take_width = keep_height;
    take_width.no_h_scale = false;
    take_width.no_v_scale = true;
    const auto first = shape.add_line(keep_height), second = shape.add_line(take_width);
    shape.line(first).move_to(0, 200).line_to(200, 200).line(second).move_to(0, 600).line_to(200, 600);
    TagListWriter sprite;
    sprite.place(1, 1).show_frame();
    SwfWriter w(10, 40, 40);
    w.define_shape(1, shape, 4).define_sprite(10, sprite);
    w.place(placement(10, 1, swf::Matrix{4 * 65536, 0, 0, 65536, 0, 0})).show_frame();
    auto e = loaded_engine(w, 80, 80);
    auto f = run_ticks(*e, 1);
    auto thickness = [&](std::uint32_t from, std::uint32_t to) {
        int dark = 0;
        for (std::uint32_t y = from; y < to; ++y) dark += pixel(f, 40, y)[0] < 128;
        return dark;
    };
    EXPECT_EQ(thickness(0, 40), 4);    // 2 × 1 × 2
    EXPECT_EQ(thickness(40, 80), 16);  // 2 × 4 × 2
}

TEST(Compose, MorphShapeDrawnAtItsRatio) {
    auto morph = morph_between(5, rect_shape(0, 0, 1000, 1000, kRed).build(1), rect_shape(0, 0, 3000, 1000, kBlue).build(1));
    swf::PlaceObjectTag p = placement(5, 1);
    p.ratio = 32768;
    SwfWriter w(10, 200, 100);
    w.add(morph).place(p).show_frame();
    auto e = loaded_engine(w, 200, 100);
    auto f = run_ticks(*e, 1);
    const Px mid = pixel(f, 75, 25);  // 1500 twips: inside at ratio 0.5 (width 2000)
    EXPECT_TRUE(near(mid, {128, 0, 127, 255}, 3)) << mid[0] << " " << mid[1] << " " << mid[2];
    EXPECT_EQ(pixel(f, 125, 25), kWhite);  // 2500 twips: beyond the half-way edge
}

TEST(Compose, StaticTextLaidOutAsStoredWithSpaceAndKerning) {
    // DefineFont3 glyphs (20480 units per EM) 0.7 EM square; text height 400 twips:
    // squares of 280 twips. Advances as stored: 300 (a kerned pair), 200 (space), 400.
    SwfWriter w(10, 60, 30);
    w.add(orvex::test::simple_font(5, u"A B", 3));
    auto text = orvex::test::simple_text(6, 5, 400, {0, 0, 0, 255}, {0, 1, 2}, 400, 2);
    text.records[0].glyphs = {{0, 300}, {1, 200}, {2, 400}};
    w.add(text).place(6, 1).show_frame();
    auto e = loaded_engine(w, 60, 30);
    auto f = run_ticks(*e, 1);
    // Baseline at 400 twips (20 px); each square spans 6..20 px vertically.
    EXPECT_TRUE(near(pixel(f, 7, 13), {0, 0, 0, 255}));   // A: 0..14 px
    EXPECT_EQ(pixel(f, 19, 13), kWhite);                  // after A, the space draws nothing
    EXPECT_TRUE(near(pixel(f, 32, 13), {0, 0, 0, 255}));  // B: 25..39 px
    EXPECT_EQ(pixel(f, 45, 13), kWhite);
    EXPECT_EQ(pixel(f, 7, 3), kWhite);  // above the glyphs
}

TEST(Compose, ButtonDrawsItsUpStateWithItsColourTransform) {
    swf::DefineButtonTag b;
    b.version = 2;
    b.id = 40;
    b.records = {{swf::button_state::Up, 1, 1, orvex::test::translate(200, 200),
                  swf::ColorTransform{256, 256, 256, 256, 0, 0, 255, 0}, {}, swf::BlendMode::Normal},
                 {swf::button_state::Over, 2, 2, {}, {}, {}, swf::BlendMode::Normal}};
    SwfWriter w(10, 40, 40);
    w.define_shape(1, rect_shape(0, 0, 200, 200, kRed)).define_shape(2, rect_shape(0, 0, 800, 800, kGreen));
    w.add(b).place(40, 1).show_frame();
    auto e = loaded_engine(w, 40, 40);
    auto f = run_ticks(*e, 1);
    EXPECT_TRUE(near(pixel(f, 15, 15), {255, 0, 255, 255}));  // up record, blue added
    EXPECT_EQ(pixel(f, 5, 5), kWhite);                        // the over record is not drawn
}

TEST(Compose, StaticShapesAreTessellatedOnceWherever) {
    SwfWriter w(10, 40, 40);
    w.define_shape(1, rect_shape(0, 0, 200, 200, kRed));
    w.place(1, 1, orvex::test::translate(0, 0)).place(1, 2, orvex::test::translate(0, 0));
    w.place(1, 3, orvex::test::translate(300, 300)).place(1, 4, orvex::test::scale(2, 2));
    w.show_frame().show_frame();
    auto e = loaded_engine(w, 40, 40);
    run_ticks(*e, 2);
    const auto& stats = e->state().mesh_cache.stats();
    EXPECT_EQ(e->state().mesh_cache.size(), 2u);  // one entry per scale, wherever placed
    EXPECT_EQ(stats.misses, 2u);
}

// A shape and a bitmap moving by fractions of a pixel every frame, as in a motion tween:
// tessellated once, drawn where each frame puts them, pixel for pixel as an engine that
// renders that frame first; a change of scale is tessellated anew.
TEST(Compose, MovingObjectsAreTessellatedOnceAndDrawnWhereTheyAre) {
    ShapeBuilder flower;
    const auto fill = flower.add_fill(orvex::test::radial_gradient({{0, kRed}, {255, kBlue}}, orvex::test::scale(0.02, 0.02)));
    const auto outline = flower.add_line(orvex::test::line_style(30, {0, 0, 0, 255}));
    flower.move_to(300, 0).fill1(fill).line(outline);
    flower.curve_to(300, 300, 0, 300).curve_to(-300, 300, -300, 0).curve_to(-300, -300, 0, -300).curve_to(300, -300, 300, 0);
    std::vector<std::uint8_t> pixels(6 * 4 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37 + 255 * (i % 4 == 3));
    SwfWriter w(10, 80, 60);
    w.define_shape(1, flower).define_bitmap(2, 6, 4, pixels);
    constexpr std::uint32_t kFrames = 6;
    for (std::uint32_t f = 0; f < kFrames; ++f) {
        const auto step = static_cast<std::int32_t>(f * 37);
        const swf::Matrix shape_at = f + 1 == kFrames ? orvex::test::scale(1.5, 1.5, 700 + step, 500)
                                                      : orvex::test::translate(400 + step, 500 + step / 3);
        const swf::Matrix bitmap_at = orvex::test::translate(900 - step, 200 + step / 2);
        if (f == 0) w.place(1, 1, shape_at).place(2, 2, bitmap_at);
        else w.modify(1, shape_at).modify(2, bitmap_at);
        w.show_frame();
    }
    auto moving = loaded_engine(w, 120, 90);  // 1.5 output pixels per stage pixel
    std::vector<RenderedFrame> frames;
    for (std::uint32_t f = 0; f < kFrames; ++f) {
        ASSERT_TRUE(moving->prepare_frame(f).has_value());
        auto frame = moving->render_frame(f);
        ASSERT_TRUE(frame.has_value());
        frames.push_back(std::move(*frame));
    }
    const auto& stats = moving->state().mesh_cache.stats();
    EXPECT_EQ(stats.misses, 3u);  // the shape, the bitmap, the shape scaled in the last frame
    EXPECT_EQ(stats.hits, 2u * kFrames - 3u);
    EXPECT_NE(frames.front().rgba, frames[1].rgba);  // it did move
    for (std::uint32_t f = 0; f < kFrames; ++f) {
        auto fresh = loaded_engine(w, 120, 90);
        ASSERT_TRUE(fresh->prepare_frame(f).has_value());
        auto expected = fresh->render_frame(f);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(frames[f].rgba, expected->rgba) << "frame " << f;
    }
}

TEST(Compose, MissingCharacterIsSkipped) {
    SwfWriter w(10, 40, 40);
    w.define_shape(1, rect_shape(0, 0, 400, 400, kRed)).place(99, 1).place(1, 2).show_frame();
    auto e = loaded_engine(w, 40, 40);
    auto f = run_ticks(*e, 1);
    EXPECT_TRUE(near(pixel(f, 5, 5), {255, 0, 0, 255}));
}

TEST(ColorTransform, ByteArithmeticOfOneColour) {
    const swf::ColorTransform half_alpha{256, 256, 256, 128, 0, 0, 0, 0};
    auto c = apply_color_transform({1.0f, 0.0f, 0.0f, 1.0f}, half_alpha);
    EXPECT_FLOAT_EQ(c[3], 127.0f / 255.0f);
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    // The identity returns the colour without rounding; a transparent colour is only rounded.
    const std::array<float, 4> odd{0.1234f, 0.5f, 0.9f, 0.3f};
    EXPECT_EQ(apply_color_transform(odd, swf::ColorTransform{}), odd);
    auto t = apply_color_transform({0.5f, 0.5f, 0.5f, 0.0f}, swf::ColorTransform{512, 512, 512, 512, 10, 10, 10, 10});
    EXPECT_FLOAT_EQ(t[0], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(t[3], 0.0f);
    // Additions saturate at 0..255.
    auto s = apply_color_transform({1.0f, 1.0f, 0.0f, 1.0f}, swf::ColorTransform{256, 256, 256, 256, 255, -300, 0, 0});
    EXPECT_FLOAT_EQ(s[0], 1.0f);
    EXPECT_FLOAT_EQ(s[1], 0.0f);
}

TEST(ColorTransform, FloatFormConcatenatesInnerFirst) {
    const auto outer = to_float({128, 256, 256, 256, 0, 0, 0, 0});
    const auto inner = to_float({256, 256, 256, 256, 0, 100, 0, 0});
    const auto both = concat(outer, inner);
    EXPECT_FLOAT_EQ(both.mult[0], 0.5f);
    EXPECT_FLOAT_EQ(both.add[1], 100.0f / 255.0f);
    const auto reversed = concat(to_float({256, 256, 256, 256, 100, 0, 0, 0}), to_float({128, 256, 256, 256, 0, 0, 0, 0}));
    EXPECT_FLOAT_EQ(reversed.add[0], 100.0f / 255.0f);  // the outer addition is not halved
    EXPECT_TRUE(concat(ColorTransformF{}, ColorTransformF{}).is_identity());
}

}  // namespace
}  // namespace orvex::render::test
