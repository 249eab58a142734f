// Bitmap cache, display-list operations, renderer set-up and the stretched picture.
#include "scene_support.hpp"

#include "render/bitmap_cache.hpp"
#include "render/paint/stretch_image.hpp"
#include "render/player/display_list_ops.hpp"
#include "render/renderer_setup.hpp"
#include "platform/logging.hpp"
#include "fixtures/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvex::render::test {
namespace {

constexpr std::size_t kMiB = 1 << 20;

// A lookup that finds nothing counts as a miss and adds no entry, so the caller has to insert
// after it. The insert counts as the first use, which is why one later get already reports a hit
// count of 2.
TEST(BitmapCache, HitsMissesAndKeys) {
    BitmapCache cache;
    const std::vector<std::uint8_t> bytes(16, 7);
    const auto key = bitmap_key(3, 2, 2, bytes);
    EXPECT_FALSE(cache.get(key, 0));
    EXPECT_EQ(cache.misses(), 1u);
    auto stored = cache.insert(key, bytes, 0);
    const auto hit = cache.get(key, 1);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->hit_count, 2u);
    EXPECT_EQ(hit->bitmap, stored);  // shared, not copied
    EXPECT_TRUE(std::ranges::equal(hit->bitmap->rgba, bytes));
    EXPECT_NE(stored->id, 0u);
    EXPECT_EQ(cache.hits(), 1u);
    EXPECT_EQ(cache.find_by_id(3), stored);
    // With no bytes to fold in, FNV-1a returns its starting value unchanged.
    EXPECT_EQ(fnv1a64({}), 0xcbf29ce484222325ULL);

    // 50 x 25 pixels at 4 bytes each make the 5000 bytes. Contents that differ only late in the
    // buffer give equal keys, so the character id has to keep such bitmaps apart.
    std::vector<std::uint8_t> long_a(5000, 1), long_b = long_a;
    long_b[4500] = 2;  // beyond the hashed prefix
    EXPECT_EQ(bitmap_key(1, 50, 25, long_a), bitmap_key(1, 50, 25, long_b));
    EXPECT_NE(bitmap_key(1, 50, 25, long_a), bitmap_key(2, 50, 25, long_a));
}

TEST(BitmapCache, EnginesShareTheMoviesPixelsWithoutCopies) {
    auto pixels = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(4 * 6 * 4, 9));
    BitmapCache one, two;
    auto a = one.acquire(5, 4, 6, pixels, 0);
    auto b = two.acquire(5, 4, 6, pixels, 0);
    EXPECT_EQ(one.acquire(5, 4, 6, pixels, 1), a);
    // Comparing data addresses, not contents, is what proves that both caches point at the movie's
    // own buffer.
    EXPECT_EQ(a->rgba.data(), pixels->data());
    EXPECT_EQ(b->rgba.data(), pixels->data());
    EXPECT_EQ(a->rgba.size(), pixels->size());
    EXPECT_NE(a, b);  // each engine still has its own entry and id
    EXPECT_EQ(one.acquire(6, 0, 0, nullptr, 2)->rgba.size(), 0u);  // no pixels: an empty bitmap
}

TEST(BitmapCache, EvictsLeastRecentlyUsedFrame) {
    BitmapCache cache;
    // The keys are built by hand and differ by id, so the large buffers need no hashing.
    const auto k = [](std::uint16_t id) { return BitmapKey{id, 1, 1, id}; };
    cache.insert(k(1), std::vector<std::uint8_t>(100 * kMiB), 1);
    cache.insert(k(2), std::vector<std::uint8_t>(100 * kMiB), 2);
    ASSERT_TRUE(cache.get(k(1), 5));  // frame 1's entry used again in frame 5
    // The third insert brings the total to 300 MiB, over the budget, and one entry has to go. Last
    // uses are then frame 5 for entry 1 and frame 2 for entry 2, so entry 2 is dropped; without
    // the get above it would have been entry 1.
    cache.insert(k(3), std::vector<std::uint8_t>(100 * kMiB), 4);
    EXPECT_TRUE(cache.get(k(1), 6));
    EXPECT_FALSE(cache.get(k(2), 6));
    EXPECT_EQ(cache.current_memory(), 200 * kMiB);

    BitmapCache big;
    big.insert(k(1), std::vector<std::uint8_t>(300 * kMiB), 1);  // larger than the budget: kept
    EXPECT_EQ(big.current_memory(), 300 * kMiB);
    // Even an insert of zero bytes applies the budget: the 300 MiB entry is evicted and the new
    // one stays, leaving one entry and 0 bytes.
    big.insert(k(2), std::vector<std::uint8_t>(), 2);
    EXPECT_EQ(big.size(), 1u);
    EXPECT_EQ(big.current_memory(), 0u);
}

TEST(DisplayListOps, SnapshotInDepthOrderAndReplace) {
    engine::DisplayList list;
    EXPECT_TRUE(display_objects_by_depth(list).empty());
    for (std::uint16_t d : {5, 1, 3}) {
        engine::DisplayObject o;
        o.depth = d;
        o.character_id = d;
        insert_display_object(list, o);
    }
    // Depth identifies a place in the list, so this object replaces the one at depth 1 and the
    // count stays at 3.
    engine::DisplayObject again;
    again.depth = 1;
    again.character_id = 42;
    insert_display_object(list, again);
    const auto objects = display_objects_by_depth(list);
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0]->depth, 1);
    EXPECT_EQ(objects[0]->character_id, 42);
    EXPECT_EQ(objects[1]->depth, 3);
    EXPECT_EQ(objects[2]->depth, 5);
}

TEST(RendererSetup, FallsBackToCpu) {
    for (const char* forced : {"", "cpu", "gpu", "other"}) {
        auto r = create_renderer_with(64, 32, forced);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->size(), (std::pair<std::uint32_t, std::uint32_t>{64, 32}));
        auto frame = r->render(pack_rgba(1, 2, 3, 255), {});
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->rgba.size(), 64u * 32 * 4);
    }
    // The name is checked only for the forced CPU case, since other settings may yield a GPU
    // renderer on some machines.
    EXPECT_EQ(create_renderer_with(8, 8, "cpu")->name(), "CPU");
    EXPECT_FALSE(create_renderer_with(8, 8, "cpu")->wants_triangles());
}

TEST(RendererSetup, GpuFailureIsLogged) {
    orvex::test::TempDir dir;
    ASSERT_TRUE(platform::init_logging_in(dir.path()));
    auto r = create_renderer_with(16, 16, "");
    // Where a GPU renderer starts, nothing fails and there is no message to look for.
    if (r->name() != "CPU") GTEST_SKIP() << "a GPU renderer is available here";
    const std::string log = orvex::test::read_file(dir / "orvexconverter.log");
    (void)platform::init_logging_in(dir.path() / "after");
    const auto at = log.find("[RenderEngine] GPU renderer failed (");
    ASSERT_NE(at, std::string::npos) << log;
    // The search resumes at the first match, so both parts must appear in this order; the reason
    // between the brackets varies and is not compared.
    EXPECT_NE(log.find("), falling back to CPU", at), std::string::npos) << log;
}

TEST(StretchImage, NearestNeighbourOverBackground) {
    SwfCpuRenderer r(3, 3);
    const std::vector<std::uint8_t> pic = {10, 0, 0, 255, 20, 0, 0, 255, 30, 0, 0, 255, 40, 0, 0, 0};
    auto f = r.render_image(pic, 2, 2, kWhite);
    EXPECT_EQ(pixel(f, 0, 0)[0], 10);
    // Column x reads source column x * 2 / 3, rounded down. Sampling at pixel centres would give 1
    // for the middle column instead.
    EXPECT_EQ(pixel(f, 1, 0)[0], 10);  // source columns 0, 0, 1
    EXPECT_EQ(pixel(f, 2, 0)[0], 20);
    EXPECT_EQ(pixel(f, 2, 2), (Px{40, 0, 0, 0}));  // copied as it is, alpha included
    // Six bytes hold one whole pixel and half of the next. Output (2, 2) needs source bytes 12 to
    // 15 and gets the background, while (0, 0) still finds its four bytes.
    f = r.render_image(std::span(pic).first(6), 2, 2, kWhite);  // too short: background
    EXPECT_EQ(pixel(f, 2, 2), (Px{255, 255, 255, 255}));
    EXPECT_EQ(pixel(f, 0, 0)[0], 10);
    f = r.render_image({}, 2, 2, pack_rgba(255, 0, 0, 0));
    EXPECT_EQ(pixel(f, 1, 1), (Px{255, 0, 0, 0}));
    // Doubling the size makes each source pixel a 2 x 2 block, so the colour changes between
    // columns 1 and 2.
    f = stretch_image(pic, 2, 2, kWhite, 4, 4);
    EXPECT_EQ(pixel(f, 1, 1)[0], 10);
    EXPECT_EQ(pixel(f, 2, 1)[0], 20);
}

}  // namespace
}  // namespace orvex::render::test
