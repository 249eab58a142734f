// The GPU and the software renderer draw the same picture from the same draw list: scenes
// of every drawing feature, built from SWF shapes by the tessellator, compared by PSNR.
#include "gpu_test_support.hpp"

#include "fixtures/swf_writer.hpp"
#include "render/cpu/cpu_renderer.hpp"
#include "render/geometry/tessellator.hpp"

#include <cmath>
#include <functional>
#include <string>

namespace orvex::render {
namespace {

using orvex::test::ShapeBuilder;
namespace fx = orvex::test;

// At 20 twips to the pixel this frame spans 3200 x 2400 twips, the space in which the scenes place
// their shapes.
constexpr std::uint32_t kW = 160, kH = 120;
// 35 dB allows a mean squared error of about 20.6, or roughly 4.5 levels per channel, which leaves
// room for differing edge coverage but not for a missing shape of some size.
constexpr double kMinPsnr = 35.0;
// Meshes moved when drawn against meshes tessellated in place: only float rounding of the
// curve points apart (one level where an edge crosses a pixel).
constexpr int kMovedTolerance = 1;
// The one id that the lookup in add_shape resolves; another id gets an empty BitmapRef.
constexpr std::uint16_t kBitmapId = 1;

swf::Rgba rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) { return {r, g, b, a}; }

BitmapRef checker_bitmap() {
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t y = 0; y < 12; ++y)
        for (std::uint32_t x = 0; x < 16; ++x) {
            // Cells are 4x4 pixels, while red grows with x and blue with y, so a shifted or
            // mirrored bitmap changes the picture. Pixel (5, 2) has cell sum 1 + 0, which is odd,
            // and becomes (80, 40, 40, 255). The two left columns are translucent.
            const bool on = ((x / 4) + (y / 4)) % 2 == 0;
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 16), static_cast<std::uint8_t>(on ? 220 : 40),
                                               static_cast<std::uint8_t>(y * 20),
                                               static_cast<std::uint8_t>(x < 2 ? 128 : 255)});
        }
    return make_bitmap(16, 12, std::move(rgba), 9001);
}

engine::ShapeCharacter character(const ShapeBuilder& b, bool non_zero = false) {
    // The winding rule goes in as a shape flag and is read back from the tag below, so the
    // character agrees with what the tag says.
    const swf::DefineShapeTag tag = b.build(1, 4, non_zero ? swf::kShapeUsesFillWindingRule : 0);
    engine::ShapeCharacter s;
    s.id = tag.id;
    s.records = tag.records;
    s.fill_styles = tag.fill_styles;
    s.line_styles = tag.line_styles;
    s.non_zero_winding = tag.non_zero_winding();
    s.version = 4;
    s.bounds = tag.bounds;
    return s;
}

// A circle of four quadratic curves (twips).
void circle(ShapeBuilder& b, std::int32_t cx, std::int32_t cy, std::int32_t r) {
    // The control points are the corners of the surrounding square, so the outline is only nearly
    // round: halfway along a curve it lies 0.75r out on both axes, about 1.06r from the centre.
    // The last curve ends at the start point and closes the outline.
    b.move_to(cx + r, cy)
        .curve_to(cx + r, cy + r, cx, cy + r)
        .curve_to(cx - r, cy + r, cx - r, cy)
        .curve_to(cx - r, cy - r, cx, cy - r)
        .curve_to(cx + r, cy - r, cx + r, cy);
}

// A filled and outlined rectangle, an open thin curve and an outlined circle.
ShapeBuilder stroked_shapes() {
    ShapeBuilder b;
    const auto fill = b.add_fill(fx::solid_fill(rgba(250, 220, 90)));
    const auto thick = b.add_line(fx::line_style(200, rgba(20, 20, 20)));
    const auto thin = b.add_line(fx::line_style(20, rgba(200, 0, 120, 200)));
    b.rect(300, 300, 1200, 900, fill, thick);
    // Fill style 0 means no fill in SWF; the open curve and the circle after it are therefore
    // strokes only.
    b.line(thin).fill1(0).move_to(1800, 200).curve_to(3000, 400, 2400, 2000).line_to(1700, 2200);
    circle(b.line(thick), 2400, 1200, 500);
    return b;
}

struct Scene {
    std::string name;
    std::function<void(DrawList&)> build;
};

// Where a scene's shapes are drawn: moved by `shift` output pixels, tessellated in place
// or (as the mesh cache does) at the origin and moved when drawn.
struct Placement {
    Point shift;
    bool moved_when_drawn = false;
};

// `to_pixels` moved by the placement: the transform to tessellate with and the draw offset.
std::pair<Affine, Point> placed(const Affine& to_pixels, const Placement& p) {
    // The shift is the outer transform, so it stays in output pixels and is not scaled along with
    // the shape.
    const Affine moved = concat(Affine{1, 0, 0, 1, p.shift.x, p.shift.y}, to_pixels);
    if (!p.moved_when_drawn) return {moved, {}};
    // The whole translation moves into the offset, not just the shift. With a transform that
    // already moves by (20, 30) and a shift of (0.3, 0.7), the mesh is made at the origin and
    // drawn at (20.3, 30.7).
    return {Affine{moved.a, moved.b, moved.c, moved.d, 0, 0}, Point{moved.tx, moved.ty}};
}

void add_shape(DrawList& list, const Placement& p, const ShapeBuilder& b, const Affine& m = {},
               const ColorTransformF& cx = {}, bool non_zero = false) {
    // Twips become pixels first and `m` acts on the result, so the translation in `m` counts in
    // pixels.
    const auto [to_pixels, offset] = placed(concat(m, Affine{0.05f, 0, 0, 0.05f, 0, 0}), p);
    const BitmapRef bmp = checker_bitmap();
    auto lookup = [&](std::uint16_t id) { return id == kBitmapId ? bmp : BitmapRef{}; };
    // The colour transform and the offset are given at draw time and do not enter the mesh.
    // Pushing in the returned order keeps the paint order of the shape.
    for (auto& mesh : tessellate_shape(character(b, non_zero), to_pixels, lookup, TessellateOptions{}))
        list.push_mesh(mesh, cx, offset);
}

// A circle, a translucent square over it and a triangle: three shapes, since the fills of
// one shape tile its area without overlapping.
void add_solid_shapes(DrawList& list, const Placement& p, const Affine& m = {}, const ColorTransformF& cx = {}) {
    ShapeBuilder circle_shape;
    circle(circle_shape.fill1(circle_shape.add_fill(fx::solid_fill(rgba(220, 30, 30)))), 1000, 1000, 700);
    ShapeBuilder square;
    square.rect(900, 300, 1800, 1300, square.add_fill(fx::solid_fill(rgba(30, 60, 230, 140))));
    ShapeBuilder tri;
    tri.fill1(tri.add_fill(fx::solid_fill(rgba(220, 30, 30))));
    tri.move_to(2000, 200).line_to(3000, 2200).line_to(2100, 2000).line_to(2000, 200);
    // The order matters for blending: the square mixes with the circle below it, and the opaque
    // triangle then covers part of the square.
    for (const ShapeBuilder* b : {&circle_shape, &square, &tri}) add_shape(list, p, *b, m, cx);
}

// The builders run after this function has returned, and `p` may be bound to a temporary, so each
// lambda captures the placement by value.
std::vector<Scene> scenes(const Placement& p = {}) {
    return {
        {"solid fills, curves, translucency", [p](DrawList& l) { add_solid_shapes(l, p); }},
        {"strokes of several widths", [p](DrawList& l) { add_shape(l, p, stroked_shapes()); }},
        {"strokes stretched, skewed and turned with their shape",
         [p](DrawList& l) { add_shape(l, p, stroked_shapes(), Affine{1.6f, 0.3f, -0.5f, 0.45f, 20.0f, 30.0f}); }},
        {"gradients: spreads, linear RGB, radial, focal",
         [p](DrawList& l) {
             const std::vector<swf::GradientRecord> recs = {
                 {0, rgba(255, 0, 0)}, {128, rgba(0, 255, 0, 180)}, {255, rgba(0, 0, 255)}};
             ShapeBuilder b;
             // A SWF gradient square is 32768 units wide. Scale 0.02 makes it about 655 twips,
             // inside a rectangle of 1000, so the padding shows on both sides; 0.01 makes it 328,
             // so the reflected gradient runs about three times across its rectangle.
             const auto pad = b.add_fill(fx::linear_gradient(recs, fx::scale(0.02, 0.02, 600, 500)));
             const auto reflect =
                 b.add_fill(fx::linear_gradient(recs, fx::scale(0.01, 0.01, 1800, 500), swf::SpreadMode::Reflect));
             const auto repeat = b.add_fill(fx::linear_gradient(recs, fx::scale(0.01, 0.01, 2800, 500),
                                                                swf::SpreadMode::Repeat, swf::InterpolationMode::LinearRgb));
             const auto radial = b.add_fill(fx::radial_gradient(recs, fx::scale(0.03, 0.03, 800, 1700)));
             // The unequal scales stretch the focal gradient into an ellipse.
             const auto focal = b.add_fill(fx::focal_gradient(recs, -160, fx::scale(0.03, 0.02, 2300, 1700)));
             b.rect(100, 100, 1000, 800, pad).rect(1300, 100, 1000, 800, reflect).rect(2400, 100, 800, 800, repeat);
             b.rect(100, 1100, 1400, 1200, radial).rect(1600, 1100, 1500, 1200, focal);
             add_shape(l, p, b);
         }},
        {"bitmap fills and a bitmap above a shape",
         [p](DrawList& l) {
             ShapeBuilder b;
             // At 60 twips per bitmap pixel the image is 960 x 720 twips and the rectangle reaches
             // beyond it on all four sides, so the clamped edges are compared too. The tiled fill
             // has copies of 448 x 336 twips, about three each way.
             const auto clipped = b.add_fill(fx::bitmap_fill(kBitmapId, fx::scale(60, 60, 200, 200), false, true));
             const auto tiled = b.add_fill(fx::bitmap_fill(kBitmapId, fx::scale(28, 28, 1700, 100), true, false));
             swf::Matrix turn = fx::scale(0, 0, 1200, 1300);
             // The matrix holds 16.16 fixed point: b and c are 20.0 and -20.0, a and d 35.0, a
             // turn of about 30 degrees with a scale near 40. Only the translation from fx::scale
             // is kept.
             turn.b = 40 * 65536 / 2;
             turn.c = -40 * 65536 / 2;
             turn.a = turn.d = 35 * 65536;
             const auto rotated = b.add_fill(fx::bitmap_fill(kBitmapId, turn, true, true));
             b.rect(100, 100, 1400, 1100, clipped).rect(1700, 100, 1400, 1100, tiled).rect(600, 1300, 2400, 1000, rotated);
             add_shape(l, p, b);
             // This transform already gives output pixels, so it skips the twips scale of
             // add_shape, but it still goes through placed() to move like the shapes.
             const auto [to_pixels, offset] = placed(Affine{3.0f, 0.5f, -0.5f, 3.0f, 90.0f, 60.0f}, p);
             auto quad = bitmap_quad(checker_bitmap(), to_pixels);
             // A failed assertion leaves only this lambda; the calling test goes on with the list
             // as built so far.
             ASSERT_TRUE(quad.has_value());
             l.push_mesh(std::make_shared<Mesh>(std::move(*quad)), {}, offset);
         }},
        {"nested masks with translucent content",
         [p](DrawList& l) {
             ShapeBuilder mask_a;
             circle(mask_a.fill1(mask_a.add_fill(fx::solid_fill(rgba(0, 0, 0)))), 1400, 1200, 1000);
             ShapeBuilder mask_b;
             mask_b.rect(0, 800, 3200, 700, mask_b.add_fill(fx::solid_fill(rgba(0, 0, 0))));
             add_solid_shapes(l, p, Affine{1.2f, 0, 0, 1.2f, 5, 5});
             // Shapes between begin_mask and end_mask form the mask, and what follows is clipped
             // by it until the matching pop_mask. The second mask opens while the first is active,
             // so the two nest and need two pops.
             l.begin_mask();
             add_shape(l, p, mask_a);
             l.end_mask();
             add_solid_shapes(l, p, Affine{1.5f, 0, 0, 1.5f, -10, -10});
             l.begin_mask();
             add_shape(l, p, mask_b);
             l.end_mask();
             ShapeBuilder over;
             // It covers the whole frame, so its visible part is exactly where the circle and the
             // band of rows 40 to 75 overlap.
             over.rect(0, 0, 3200, 2400, over.add_fill(fx::solid_fill(rgba(0, 200, 100, 120))));
             add_shape(l, p, over);
             l.pop_mask();
             l.pop_mask();
         }},
        {"colour transforms on every paint",
         [p](DrawList& l) {
             ColorTransformF cx;
             // Channels are multiplied, then added to: a red of 220 becomes 220 * 0.6 + 51 = 183,
             // and an alpha of 255 becomes 204.
             cx.mult = {0.6f, 1.0f, 0.5f, 0.8f};
             cx.add = {0.2f, 0.0f, 0.1f, 0.0f};
             add_solid_shapes(l, p, {}, cx);
             ShapeBuilder b;
             const std::vector<swf::GradientRecord> recs = {{0, rgba(255, 255, 0)}, {255, rgba(0, 0, 255)}};
             const auto grad = b.add_fill(fx::linear_gradient(recs, fx::scale(0.05, 0.05, 1600, 1800)));
             const auto bmp = b.add_fill(fx::bitmap_fill(kBitmapId, fx::scale(40, 40, 2200, 200), true, true));
             b.rect(200, 1500, 2800, 700, grad).rect(2200, 200, 900, 1100, bmp);
             add_shape(l, p, b, {}, cx);
         }},
        {"small glyph-like outlines, almost all edge pixels",
         [p](DrawList& l) {
             // Rings a few pixels across and thin slanted bars at odd sub-pixel places, like
             // small text: the two renderers' edge coverage must agree.
             ShapeBuilder b;
             const auto ink = b.add_fill(fx::solid_fill(rgba(10, 10, 10)));
             for (std::int32_t i = 0; i < 36; ++i) {
                 // Neighbours in a row are 258 twips or 12.9 pixels apart, so each column meets
                 // the pixel grid at another fraction.
                 const std::int32_t x = 130 + (i % 12) * 257 + i, y = 170 + (i / 12) * 750 + (i % 3) * 37;
                 circle(b.fill1(ink), x, y, 60 + i);
                 // The inner circle runs the same way round as the outer one, so it is a hole only
                 // under the even-odd rule; the non-zero rule would fill the ring.
                 circle(b, x, y, 35 + i / 2);
                 b.fill1(ink).move_to(x - 40, y + 150).line_to(x - 15, y + 150).line_to(x + 90 + i * 2, y + 450)
                     .line_to(x + 65 + i * 2, y + 450).line_to(x - 40, y + 150);
                 // These bars are 18 to 53 twips high, from just under one pixel to about 2.7.
                 b.fill1(ink).rect(x - 50, y + 500 + i, 150, 18 + i, ink);
             }
             add_shape(l, p, b, {}, {}, false);
         }},
        {"even-odd and non-zero self-intersecting outlines",
         [p](DrawList& l) {
             // The same five-pointed star is drawn twice, side by side. Its outline winds twice
             // around the middle, which stays empty under even-odd and is filled under non-zero.
             for (bool non_zero : {false, true}) {
                 ShapeBuilder b;
                 const auto f = b.add_fill(fx::solid_fill(rgba(120, 40, 200)));
                 const std::int32_t ox = non_zero ? 1700 : 100;
                 b.fill1(f).move_to(ox + 700, 100);
                 b.line_to(ox + 1100, 2200).line_to(ox + 50, 800).line_to(ox + 1400, 800).line_to(ox + 300, 2200);
                 b.line_to(ox + 700, 100);
                 add_shape(l, p, b, {}, {}, non_zero);
             }
         }},
    };
}

TEST(GpuVsCpu, EveryRenderSceneMatchesTheSoftwareRenderer) {
    ORVEX_GPU_OR_SKIP(gpu, kW, kH);
    SwfCpuRenderer cpu(kW, kH);
    // One pair of renderers draws all the scenes, so state left behind by one, such as a mask,
    // would show up in the next.
    for (const Scene& scene : scenes()) {
        DrawList list;
        scene.build(list);
        // With an empty list both renderers would show the bare background and agree without
        // testing anything.
        ASSERT_FALSE(list.empty()) << scene.name;
        // A light and a dark background make errors in blending translucent paint visible
        // whichever way they lean.
        for (std::uint32_t bg : {0xFFFFFFFFu, pack_rgba(20, 30, 40, 255)}) {
            auto g = gpu->render(bg, list);
            auto c = cpu.render(bg, list);
            ASSERT_TRUE(g) << scene.name << ": " << g.error().message();
            ASSERT_TRUE(c) << scene.name;
            const double psnr = test::psnr_rgb(*g, *c);
            EXPECT_GE(psnr, kMinPsnr) << scene.name;
            RecordProperty(scene.name, std::to_string(psnr));
            std::printf("%-50s bg %08x  PSNR %.1f dB\n", scene.name.c_str(), bg, psnr);
        }
    }
}

// The largest difference of one channel between two frames of one size.
int max_channel_difference(const RenderedFrame& a, const RenderedFrame& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.rgba.size() && i < b.rgba.size(); ++i) worst = std::max(worst, std::abs(a.rgba[i] - b.rgba[i]));
    // Frames of unequal size count as the largest possible difference, so they fail whatever the
    // tolerance. Alpha is compared here as well, unlike in psnr_rgb.
    return a.rgba.size() == b.rgba.size() ? worst : 255;
}

// The mesh cache keeps meshes made at the origin and moves them when drawn: every scene,
// moved by whole and fractional pixels that way, looks as when tessellated in place, on
// both renderers (the GPU one where the machine has a device).
TEST(MovedMeshes, EverySceneDrawnMovedLooksAsTessellatedInPlace) {
    // No skip here: without a device the test still runs on the CPU renderer. The list below only
    // borrows the pointers, so both renderers must outlive it.
    auto gpu = test::try_gpu(kW, kH);
    SwfCpuRenderer cpu(kW, kH);
    std::vector<SwfRenderer*> renderers{&cpu};
    if (gpu) renderers.push_back(gpu.get());
    const std::uint32_t bg = pack_rgba(20, 30, 40, 255);
    // The zero shift tests moving by the scene's own translation alone; the negative ones push
    // shapes partly out of the frame.
    for (const Point shift : {Point{0.0f, 0.0f}, Point{0.3f, 0.7f}, Point{-17.25f, 9.5f}, Point{41.6f, -23.45f}}) {
        const auto in_place = scenes({shift, false});
        const auto moved = scenes({shift, true});
        // Both lists come from scenes(), so an index names the same scene in each and only the way
        // of placing differs.
        for (std::size_t i = 0; i < in_place.size(); ++i) {
            DrawList a, b;
            in_place[i].build(a);
            moved[i].build(b);
            // Each renderer is compared with itself, never with the other, which is why the limit
            // can be one level per channel instead of a PSNR.
            for (SwfRenderer* r : renderers) {
                SCOPED_TRACE(in_place[i].name + " on " + std::string(r->name()) + ", moved by " +
                             std::to_string(shift.x) + ", " + std::to_string(shift.y));
                auto fa = r->render(bg, a);
                auto fb = r->render(bg, b);
                ASSERT_TRUE(fa && fb);
                EXPECT_LE(max_channel_difference(*fa, *fb), kMovedTolerance);
            }
        }
    }
}

}  // namespace
}  // namespace orvex::render
