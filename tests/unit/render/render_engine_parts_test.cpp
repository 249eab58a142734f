// The engine's building blocks on their own: the bounded mesh cache and morph
// interpolation.
#include "fixtures/swf_writer.hpp"

#include <gtest/gtest.h>

#include "render/mesh_cache.hpp"
#include "render/geometry/morph.hpp"

namespace orvex::render::test {
namespace {

using orvex::test::ShapeBuilder;

// Passes the four numbers on unscaled, so the morph test can compare them with bounds directly.
// The fill is registered while the arguments are evaluated, before the path that uses its index is
// added.
ShapeBuilder rect_shape(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, swf::Rgba color) {
    ShapeBuilder b;
    b.rect(x, y, w, h, b.add_fill(orvex::test::solid_fill(color)));
    return b;
}

// One contour of `points` default points: the content is irrelevant, only the byte size grows with
// the count.
MeshRef mesh_of_size(std::size_t points) {
    auto m = std::make_shared<Mesh>();
    m->contours.push_back(Contour(points));
    return m;
}

// The skew lands in the matrix's third term, and the translation stays zero.
MeshKey key(std::uint16_t id, float skew) {
    return mesh_key(MeshKey::Kind::Shape, id, 0, Affine{1.0f, 0.0f, skew, 1.0f, 0.0f, 0.0f});
}

TEST(MeshCache, KeyIsTheWholeIdentityNotAHash) {
    MeshCache cache;
    cache.insert(key(1, 0.0f), {mesh_of_size(1)});
    EXPECT_NE(cache.find(key(1, 0.0f)), nullptr);
    EXPECT_EQ(cache.find(key(1, 0.5f)), nullptr);  // another matrix
    EXPECT_EQ(cache.find(key(2, 0.0f)), nullptr);  // another character
    // Only the translation apart: one key, the meshes are moved when drawn.
    const Affine at{1.5f, 0.25f, -0.5f, 2.0f, 0.0f, 0.0f};
    const Affine moved{1.5f, 0.25f, -0.5f, 2.0f, 123.375f, -7.5f};
    EXPECT_EQ(mesh_key(MeshKey::Kind::Shape, 1, 0, at), mesh_key(MeshKey::Kind::Shape, 1, 0, moved));
    for (int term = 0; term < 4; ++term) {
        Affine other = moved;
        (term == 0 ? other.a : term == 1 ? other.b : term == 2 ? other.c : other.d) += 0.125f;
        // One linear term differs per pass (1.5 becomes 1.625 in the first), and 0.125 is exact in
        // binary, so rounding cannot hide the change.
        EXPECT_FALSE(mesh_key(MeshKey::Kind::Shape, 1, 0, other) == mesh_key(MeshKey::Kind::Shape, 1, 0, at)) << term;
    }
    // Same character and matrix as the stored shape, so the kind alone has to cause the miss.
    MeshKey morph = key(1, 0.0f);
    morph.kind = MeshKey::Kind::Morph;
    EXPECT_EQ(cache.find(morph), nullptr);
    morph.variant = 7;
    cache.insert(morph, {});
    morph.variant = 8;
    EXPECT_EQ(cache.find(morph), nullptr);  // another ratio
    // Of the five lookups above only the first finds its entry; misses must not count as hits.
    EXPECT_EQ(cache.stats().hits, 1u);
}

TEST(MeshCache, EvictsTheLeastRecentlyUsedBeyondItsBudgets) {
    // The byte budget of 1 GiB is out of reach for one-point meshes, so the count limit of 3 alone
    // evicts.
    MeshCache by_count(3, std::size_t{1} << 30);
    for (std::uint16_t id = 1; id <= 3; ++id) by_count.insert(key(id, 0), {mesh_of_size(1)});
    ASSERT_NE(by_count.find(key(1, 0)), nullptr);  // 1 becomes the most recent
    // After the lookup of 1 the order from oldest is 2, 3, 1, so the fourth entry pushes out 2.
    by_count.insert(key(4, 0), {mesh_of_size(1)});
    EXPECT_EQ(by_count.size(), 3u);
    EXPECT_NE(by_count.find(key(1, 0)), nullptr);
    EXPECT_EQ(by_count.find(key(2, 0)), nullptr);
    EXPECT_EQ(by_count.stats().evictions, 1u);

    const std::size_t big = mesh_bytes(*mesh_of_size(10000));
    // Room for two and a half meshes: a third always exceeds the bytes while the count limit of
    // 100 stays far off, so four inserts leave two entries.
    MeshCache by_bytes(100, big * 2 + big / 2);
    for (std::uint16_t id = 1; id <= 4; ++id) by_bytes.insert(key(id, 0), {mesh_of_size(10000)});
    EXPECT_EQ(by_bytes.size(), 2u);
    EXPECT_LE(by_bytes.bytes(), big * 2 + big / 2);
    // One entry over the whole budget is still kept (the newest stays).
    MeshCache tiny(100, 16);
    tiny.insert(key(1, 0), {mesh_of_size(100)});
    EXPECT_EQ(tiny.size(), 1u);
    tiny.clear();
    EXPECT_EQ(tiny.size(), 0u);
    EXPECT_EQ(tiny.bytes(), 0u);
}

TEST(Morph, InterpolatesEdgesAndColoursByRatio) {
    auto start = rect_shape(0, 0, 1000, 1000, {255, 0, 0, 255}).build(1);
    auto end = rect_shape(1000, 0, 3000, 2000, {0, 0, 255, 55}).build(1);
    engine::ShapeCharacter shape;
    shape.id = 1;
    shape.records = start.records;
    shape.fill_styles = start.fill_styles;
    shape.bounds = start.bounds;
    // The shape itself holds the start state; the end state hangs off `morph`, and `morph_at`
    // reads both.
    auto m = std::make_shared<engine::MorphEnd>();
    m->end_bounds = end.bounds;
    m->end_fill_styles = end.fill_styles;
    m->end_records = end.records;
    shape.morph = m;

    struct Case {
        std::uint16_t ratio;
        swf::Rect bounds;
        swf::Rgba color;
    };
    // Ratio 65535 is the full end state, so 32768 lies just past the middle: red 255 × 32767 /
    // 65535 = 127.498 gives 127, blue 127.502 gives 128, alpha 154.998 gives 155. The right edge
    // goes from 1000 to 4000, hence 2500.
    for (const auto& c : {Case{0, start.bounds, {255, 0, 0, 255}}, Case{65535, end.bounds, {0, 0, 255, 55}},
                          Case{32768, {500, 2500, 0, 1500}, {127, 0, 128, 155}}}) {
        auto at = morph_at(shape, c.ratio);
        EXPECT_EQ(at.morph, nullptr);
        EXPECT_EQ(at.fill_styles.at(0).color, c.color) << c.ratio;
        // The drawn path: the pen positions of the interpolated records span the bounds.
        std::int32_t x = 0, y = 0, min_x = INT32_MAX, max_x = INT32_MIN, min_y = INT32_MAX, max_y = INT32_MIN;
        for (const auto& r : at.records) {
            if (const auto* sc = std::get_if<swf::StyleChange>(&r); sc && sc->move_to) {
                x = sc->move_to->x;
                y = sc->move_to->y;
            } else if (const auto* e = std::get_if<swf::StraightEdge>(&r)) {
                x += e->dx;
                y += e->dy;
            }
            // Runs after every record, even one that leaves the pen alone. The first record must
            // therefore already carry the move, or the starting 0, 0 would widen the bounds of a
            // rectangle that begins at x = 1000.
            min_x = std::min(min_x, x), max_x = std::max(max_x, x), min_y = std::min(min_y, y), max_y = std::max(max_y, y);
        }
        EXPECT_EQ((swf::Rect{min_x, max_x, min_y, max_y}), c.bounds) << c.ratio;
    }
}

}  // namespace
}  // namespace orvex::render::test
