// Shapes to meshes: style stitching, paints, strokes, triangles and the matrix helpers.
#include "unit/render/scene_support.hpp"

#include "render/geometry/stroker.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvex::render::test {
namespace {

// Shoelace sum over all contours, each closed by wrapping from its last point to its first. The
// result is signed by winding, so contours of opposite direction subtract, and callers that want a
// size take the absolute value.
double contour_area(const std::vector<Contour>& contours) {
    double area = 0.0;
    for (const auto& c : contours)
        for (std::size_t i = 0; i < c.size(); ++i) {
            const Point& p = c[i];
            const Point& q = c[(i + 1) % c.size()];
            area += (double(p.x) * q.y - double(q.x) * p.y) * 0.5;
        }
    return area;
}

// Adds the absolute area of each index triple, so winding does not matter but overlapping
// triangles count twice. The result matches the shape's area only if the triangles do not overlap;
// one or two leftover indices are ignored.
double triangle_area(const Mesh& m) {
    double area = 0.0;
    for (std::size_t i = 0; i + 2 < m.indices.size(); i += 3) {
        const auto& a = m.vertices[m.indices[i]].position;
        const auto& b = m.vertices[m.indices[i + 1]].position;
        const auto& c = m.vertices[m.indices[i + 2]].position;
        area += std::fabs((double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(c[0]) - a[0]) * (double(b[1]) - a[1])) * 0.5;
    }
    return area;
}

TEST(Tessellator, OneMeshPerFillStyleThenStrokes) {
    ShapeBuilder b;
    const auto red = b.solid(255, 0, 0), blue = b.solid(0, 0, 255);
    // Lengths in the shape are in twentieths of a pixel, so this line is 1 px wide and the
    // 200-unit squares are 10 px on a side.
    swf::LineStyle l;
    l.width = 20;
    const auto line = b.line(l);
    // Two squares sharing an edge: red left (fill1), blue right; the shared edge has both.
    b.style(0, red, line).move(0, 0).to(200, 0);
    b.style(blue, red, line).to(0, 200);
    b.style(0, red, line).to(-200, 0).to(0, -200);
    // Only three sides of the blue square are drawn. Its fourth is the shared edge, recorded
    // downwards from (200, 0) to (200, 200), which stitching must use in reverse to close the
    // contour.
    b.style(0, blue, line).move(200, 0).to(200, 0).to(0, 200).to(-200, 0);
    const auto meshes = meshes_of(b.shape());
    ASSERT_EQ(meshes.size(), 3u);
    EXPECT_EQ(meshes[0]->paint.color, (std::array<float, 4>{1, 0, 0, 1}));
    // 10 px by 10 px. An edge lost or stitched to the wrong style would change this area.
    EXPECT_NEAR(std::fabs(contour_area(meshes[0]->contours)), 100.0, 1e-3);
    EXPECT_EQ(meshes[1]->paint.color, (std::array<float, 4>{0, 0, 1, 1}));
    EXPECT_NEAR(std::fabs(contour_area(meshes[1]->contours)), 100.0, 1e-3);
    EXPECT_EQ(meshes[2]->fill_rule, FillRule::NonZero);  // the stroke
}

TEST(Tessellator, NewStyleArraysLayerInOrder) {
    ShapeBuilder b;
    b.style(0, b.solid(255, 0, 0)).rect(0, 0, 10, 10);
    auto styles = std::make_shared<swf::ShapeStyles>();
    swf::FillStyle green;
    green.color = {0, 255, 0, 255};
    styles->fill_styles.push_back(green);
    swf::StyleChange sc;
    sc.new_styles = styles;
    sc.fill_style1 = 1;  // indexes the new array
    // The record is appended directly because it carries its own style array; the rectangle that
    // follows is then filled from that array.
    b.shape().records.emplace_back(sc);
    b.rect(5, 5, 10, 10);
    const auto meshes = meshes_of(b.shape());
    ASSERT_EQ(meshes.size(), 2u);
    EXPECT_EQ(meshes[1]->paint.color, (std::array<float, 4>{0, 1, 0, 1}));
    const auto frame = draw(16, 16, list_of(meshes));
    // This pixel lies in both squares: red covers 0 to 10 and green 5 to 15.
    EXPECT_EQ(pixel(frame, 7, 7), (Px{0, 255, 0, 255}));  // the later layer is on top
}

TEST(Tessellator, CurvesAreFlattenedInOutputSpace) {
    // A quarter circle-ish curve; scaled up 50 times it gets many more points, and the
    // flattened area stays close to the true area of the quadratic segment.
    ShapeBuilder b;
    b.style(0, b.solid(0, 0, 0)).move(0, 0).to(200, 0).curve(0, 200, -200, 0).to(0, -200);
    for (float scale : {1.0f, 50.0f}) {
        TessellateOptions o;
        o.triangles = false;
        // The output scale is part of the matrix handed to the tessellator, so flattening can take
        // the final size into account.
        const Affine m{scale / kTw, 0, 0, scale / kTw, 0, 0};
        const auto meshes = tessellate_shape(b.shape(), m, {}, o);
        ASSERT_EQ(meshes.size(), 1u);
        // The corner triangle plus the parabolic segment (2/3 of its control triangle).
        const double side = 10.0 * scale;
        const double exact = side * side / 2.0 + side * side / 3.0;
        // The tolerance grows with the side, but the area with its square. Cut into n equal
        // parameter steps, the curve loses 1/n² of its segment's area: 4 pieces are enough at
        // scale 1 (33.3 / 16 = 2.1, under 3), while scale 50 needs 24 (83333 / 576 = 145, under
        // 150).
        EXPECT_NEAR(std::fabs(contour_area(meshes[0]->contours)), exact, 0.3 * side);
    }
}

TEST(Tessellator, TrianglesCoverTheSameArea) {
    ShapeBuilder b;
    const auto red = b.solid(255, 0, 0);
    b.style(0, red).rect(0, 0, 20, 20);
    // The rectangle is built as before, but red is now on the other side of its edges and nothing
    // inside, which leaves 400 - 100 = 300 px².
    b.style(red, 0).rect(5, 5, 10, 10);  // hole
    TessellateOptions o;
    const auto meshes = tessellate_shape(b.shape(), twips(), {}, o);
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0]->indices.size() % 3, 0u);
    EXPECT_NEAR(triangle_area(*meshes[0]), 300.0, 1e-2);
    EXPECT_EQ(meshes[0]->vertices[0].color, (std::array<float, 4>{1, 0, 0, 1}));
}

TEST(Tessellator, OutlineOnlyFillsEveryEdgeWithTheGivenPaint) {
    ShapeBuilder b;
    b.move(0, 0).to(200, 0).to(0, 200).to(-200, 0).to(0, -200);  // no styles at all
    TessellateOptions o;
    o.triangles = false;
    o.outline_only = true;
    o.outline_paint.color = {0, 0, 1, 1};
    const auto meshes = tessellate_shape(b.shape(), twips(), {}, o);
    ASSERT_EQ(meshes.size(), 1u);
    EXPECT_EQ(meshes[0]->paint.color, o.outline_paint.color);
    // The same shape through the ordinary path gives no mesh, since its edges name no fill or line
    // style.
    EXPECT_TRUE(meshes_of(b.shape()).empty());  // without the option nothing is filled
}

TEST(Tessellator, NothingToDraw) {
    ShapeBuilder empty;
    EXPECT_TRUE(meshes_of(empty.shape()).empty());
    ShapeBuilder line_only;  // an edge with a fill style but no area
    line_only.style(0, line_only.solid(0, 0, 0)).move(0, 0).to(100, 60);
    EXPECT_TRUE(meshes_of(line_only.shape()).empty());
    ShapeBuilder bad_index;
    // None of these indices has a style behind it, as the builder defined none. They must be
    // ignored, not used to read past the arrays.
    bad_index.style(7, 9, 4).rect(0, 0, 5, 5);
    EXPECT_TRUE(meshes_of(bad_index.shape()).empty());
}

TEST(Tessellator, StrokeCapsAndJoins) {
    struct Case {
        swf::CapStyle cap;
        swf::JoinStyle join;
        double min_area, max_area;
    };
    // An L of two 10 px legs, 2 px wide: 39 px² of segments (they share 1 px²) plus what
    // caps and join add.
    const Case cases[] = {
        {swf::CapStyle::None, swf::JoinStyle::Bevel, 39.45, 39.55},    // + ½ px² bevel
        {swf::CapStyle::None, swf::JoinStyle::Miter, 39.95, 40.05},    // + 1 px² miter
        {swf::CapStyle::Square, swf::JoinStyle::Miter, 43.95, 44.05},  // + two 1×2 caps
        {swf::CapStyle::Round, swf::JoinStyle::Round, 39.0 + M_PI * 1.25 - 0.25, 39.0 + M_PI * 1.25 + 0.05},
    };
    // Where the areas come from: each leg covers 10 × 2 = 20 px², and 40 less the shared 1 is 39.
    // Round caps add two half discs of radius 1 and the round join a quarter disc, π * 1.25
    // together.
    for (const auto& c : cases) {
        std::vector<Contour> pieces;
        StrokeStyle s;
        s.width = 2.0f;
        s.start_cap = s.end_cap = c.cap;
        s.join = c.join;
        // The polyline is open (false), so its two ends get caps.
        stroke_polyline({{10, 10}, {20, 10}, {20, 20}}, false, s, pieces);
        auto mesh = std::make_shared<Mesh>();
        // All pieces go into one mesh, so the corner where the legs overlap is painted once and
        // not summed twice.
        mesh->contours = pieces;
        DrawList list;
        list.push_mesh(mesh);
        const auto frame = draw(32, 32, list);
        // Area is measured as darkness on the white background: a fully black pixel counts 1 and a
        // partly covered edge pixel its fraction.
        double covered = 0.0;
        for (std::uint32_t y = 0; y < 32; ++y)
            for (std::uint32_t x = 0; x < 32; ++x) covered += (255 - pixel(frame, x, y)[0]) / 255.0;
        EXPECT_GT(covered, c.min_area) << int(c.cap) << "/" << int(c.join);
        EXPECT_LT(covered, c.max_area) << int(c.cap) << "/" << int(c.join);
    }
}

TEST(Tessellator, MiterLimitFallsBackToBevel) {
    std::vector<Contour> sharp, limited;
    StrokeStyle s;
    s.width = 2.0f;
    s.join = swf::JoinStyle::Miter;
    s.start_cap = s.end_cap = swf::CapStyle::None;
    s.miter_limit = 100.0f;
    // The path turns back on itself at (20, 0) with an angle of about 5.7 degrees. Its miter is
    // about 20 times the line width, which a limit of 100 allows, and the tip reaches x of about
    // 40.
    stroke_polyline({{0, 0}, {20, 0}, {0, 2}}, false, s, sharp);
    s.miter_limit = 2.0f;
    // The ratio of about 20 exceeds a limit of 2, so the corner is cut off close to the line's end
    // at x = 20.
    stroke_polyline({{0, 0}, {20, 0}, {0, 2}}, false, s, limited);
    auto far_right = [](const std::vector<Contour>& cs) {
        float x = 0;
        for (const auto& c : cs)
            for (const auto& p : c) x = std::max(x, p.x);
        return x;
    };
    EXPECT_GT(far_right(sharp), 30.0f);
    EXPECT_LT(far_right(limited), 21.1f);
}

TEST(Tessellator, FirstSolidFillColour) {
    auto shape_with = [](std::vector<swf::FillStyle> fills) {
        engine::ShapeCharacter s;
        s.fill_styles = std::move(fills);
        return s;
    };
    swf::FillStyle bitmap;
    bitmap.kind = swf::FillKind::ClippedBitmap;
    swf::FillStyle solid;
    solid.color = {255, 0, 0, 255};
    swf::FillStyle gradient;
    gradient.kind = swf::FillKind::LinearGradient;
    gradient.gradient.records = {{0, {255, 0, 0, 255}}, {255, {0, 0, 255, 255}}};
    swf::FillStyle empty_gradient = gradient;
    empty_gradient.gradient.records.clear();
    // With no fill to take a colour from, the answer is opaque mid grey.
    EXPECT_EQ(first_solid_fill_color(shape_with({})), (std::array<float, 4>{0.5f, 0.5f, 0.5f, 1.0f}));
    EXPECT_EQ(first_solid_fill_color(shape_with({bitmap, solid})), (std::array<float, 4>{1, 0, 0, 1}));
    // A gradient without stops is passed over; the next one gives the colour halfway between its
    // red and blue stops.
    EXPECT_EQ(first_solid_fill_color(shape_with({empty_gradient, gradient})), (std::array<float, 4>{0.5f, 0, 0.5f, 1}));
}

TEST(Tessellator, BitmapQuad) {
    auto bitmap = make_bitmap(4, 2, std::vector<std::array<std::uint8_t, 4>>(8, {1, 2, 3, 255}));
    // The scale of 20 units per texel and the offset of 200 units are divided by 20 in twips(), so
    // the 4 × 2 bitmap lands at x 10 to 14, y 0 to 2.
    const Affine m = concat(twips(), from_swf_matrix({65536 * 20, 0, 0, 65536 * 20, 200, 0}));
    const auto quad = bitmap_quad(bitmap, m);
    ASSERT_TRUE(quad);
    EXPECT_FLOAT_EQ(quad->bounds[0], 10.0f);
    EXPECT_FLOAT_EQ(quad->bounds[2], 14.0f);
    EXPECT_FLOAT_EQ(quad->bounds[3], 2.0f);
    EXPECT_EQ(quad->indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(quad->paint.kind, PaintKind::Bitmap);
    // No bitmap, a zero width and a matrix that flattens everything to a point each give no quad.
    EXPECT_FALSE(bitmap_quad(nullptr, m));
    EXPECT_FALSE(bitmap_quad(make_bitmap(0, 2, {}), m));
    EXPECT_FALSE(bitmap_quad(bitmap, Affine{0, 0, 0, 0, 0, 0}));
    // A bitmap short of bytes draws what it has; the rest is transparent.
    auto short_bitmap = make_bitmap(2, 2, {{0, 0, 0, 255}});
    auto q = bitmap_quad(short_bitmap, {});
    ASSERT_TRUE(q);
    DrawList list;
    list.push_mesh(std::make_shared<Mesh>(*q));
    const auto frame = draw(2, 2, list);
    EXPECT_EQ(pixel(frame, 0, 0), (Px{0, 0, 0, 255}));
    EXPECT_EQ(pixel(frame, 1, 1), (Px{255, 255, 255, 255}));
}

TEST(Tessellator, MatrixHelpers) {
    // Scales are 16.16 fixed point, so 2 * 65536 becomes 2.0; the translation is carried over as
    // it is.
    const Affine m = from_swf_matrix({2 * 65536, 0, 0, 3 * 65536, 40, 60});
    EXPECT_FLOAT_EQ(m.a, 2.0f);
    EXPECT_FLOAT_EQ(m.tx, 40.0f);
    const Affine t{1, 0, 0, 1, 5, 7};
    // m takes (1, 1) to (42, 63), then t adds (5, 7). In the other order the result would be (52,
    // 84).
    const Point p = apply(concat(t, m), {1, 1});  // m first, then t
    EXPECT_FLOAT_EQ(p.x, 47.0f);
    EXPECT_FLOAT_EQ(p.y, 70.0f);
    const auto inv = invert(m);
    ASSERT_TRUE(inv);
    const Point back = apply(*inv, apply(m, {3, 4}));
    EXPECT_NEAR(back.x, 3.0f, 1e-4);
    EXPECT_NEAR(back.y, 4.0f, 1e-4);
    // The determinant is 1 * 4 - 2 * 2 = 0, so there is no inverse.
    EXPECT_FALSE(invert({1, 2, 2, 4, 0, 0}));
}

}  // namespace
}  // namespace orvex::render::test
