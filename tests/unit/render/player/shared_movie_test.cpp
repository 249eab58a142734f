// One loaded movie rendered by several engines at once: each engine's frames equal a lone
// engine's, whatever order the engines play in, and the shared movie is never changed.
// Frame buffers recycled through the pool are never held by two owners.
#include "render/frame_buffer_pool.hpp"
#include "render/player/loaded_movie.hpp"
#include "unit/render/render_engine_fixtures.hpp"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>

namespace orvex::render::test {
namespace {

constexpr std::uint32_t kW = 80;
constexpr std::uint32_t kH = 60;

// Sprites with their own playheads (one nested), a morph whose ratio changes every frame,
// a static text and a moving shape: 12 root frames.
SwfWriter animated_movie() {
    SwfWriter w(10, kW, kH);
    w.define_shape(1, rect_shape(0, 0, 200, 200, kRed));
    w.define_shape(2, rect_shape(0, 0, 200, 200, kGreen));
    w.define_shape(3, rect_shape(0, 0, 200, 200, kBlue));
    TagListWriter inner;
    inner.place(2, 1).show_frame().remove(1).place(3, 1).show_frame();
    w.define_sprite(9, inner);
    TagListWriter outer;
    for (int i = 0; i < 5; ++i) {
        if (i > 0) outer.modify(1, orvex::test::translate(40 * i, 0));
        else outer.place(1, 1).place(9, 2, orvex::test::translate(0, 300));
        outer.show_frame();
    }
    w.define_sprite(10, outer);
    w.add(morph_between(5, rect_shape(0, 0, 300, 300, kRed).build(1), rect_shape(0, 0, 900, 600, kBlue).build(1)));
    w.add(orvex::test::simple_font(6, u"AB", 3));
    w.add(orvex::test::simple_text(7, 6, 300, {0, 0, 0, 255}, {0, 1}, 320, 2));
    for (std::uint16_t f = 0; f < 12; ++f) {
        swf::PlaceObjectTag morph = placement(5, 3, orvex::test::translate(600, 100));
        morph.ratio = static_cast<std::uint16_t>(f * 5000);
        if (f == 0) {
            w.place(10, 1, orvex::test::translate(100, 100));
            w.place(7, 4, orvex::test::translate(100, 1000));
        } else {
            morph.kind = swf::PlaceKind::Modify;
            morph.character_id = 0;
        }
        w.place(morph);
        w.show_frame();
    }
    return w;
}

// A JPEG-stream movie: bitmap 20 defined again with a new picture in every frame, shown
// beside a shape (so it is drawn as a placed character, not stretched alone).
SwfWriter jpeg_stream_movie() {
    SwfWriter w(10, kW, kH);
    w.define_shape(1, rect_shape(0, 0, 400, 400, kGreen));
    for (std::uint16_t f = 0; f < 8; ++f) {
        std::vector<std::uint8_t> rgb(16 * 16 * 3);
        for (std::size_t i = 0; i < rgb.size(); i += 3) {
            rgb[i] = static_cast<std::uint8_t>(30 * f);
            rgb[i + 1] = static_cast<std::uint8_t>(255 - 30 * f);
            rgb[i + 2] = 90;
        }
        swf::DefineBitsJpeg2Tag jpeg;
        jpeg.id = 20;
        jpeg.image_data = swf::Payload(orvex::test::make_jpeg(16, 16, rgb));
        w.add(jpeg);
        if (f == 0) w.place(1, 1, orvex::test::translate(800, 600)).place(20, 2, orvex::test::translate(100, 100));
        w.show_frame();
    }
    return w;
}

std::vector<RenderedFrame> render_in_order(RenderEngine& e, const std::vector<std::uint32_t>& order) {
    std::vector<RenderedFrame> out;
    for (auto n : order) {
        EXPECT_TRUE(e.prepare_frame(n).has_value());
        auto f = e.render_frame(n);
        EXPECT_TRUE(f.has_value());
        out.push_back(f ? std::move(*f) : RenderedFrame{});
    }
    return out;
}

TEST(SharedMovie, EnginesOnOneMovieRenderWhatALoneEngineRenders) {
    struct Case {
        const char* name;
        SwfWriter movie;
    };
    const std::vector<Case> cases{{"animated", animated_movie()}, {"jpeg stream", jpeg_stream_movie()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t total = loaded_engine(c.movie, kW, kH)->total_frames();
        ASSERT_GT(total, 4u);
        std::vector<std::uint32_t> forward(total);
        std::iota(forward.begin(), forward.end(), 0u);
        // Forward, backward (every step a restart) and from the middle with a wrap.
        std::vector<std::uint32_t> backward(forward.rbegin(), forward.rend());
        std::vector<std::uint32_t> middle;
        for (std::uint32_t i = 0; i < total; ++i) middle.push_back((total / 2 + i) % total);
        const std::vector<std::vector<std::uint32_t>> orders{forward, backward, middle, forward};

        // What a lone engine, loading the file itself, renders in each order.
        std::vector<std::vector<RenderedFrame>> reference;
        for (const auto& order : orders) reference.push_back(render_in_order(*loaded_engine(c.movie, kW, kH), order));
        std::size_t changes = 0;
        for (std::size_t i = 1; i < total; ++i) changes += reference[0][i].rgba != reference[0][i - 1].rgba;
        ASSERT_GT(changes, total / 2);  // the movie does animate

        auto shared = load_movie(c.movie.bytes());
        ASSERT_TRUE(shared.has_value()) << shared.error().message();
        const SharedMovie movie = *shared;
        const engine::Character* stream_before = movie->movie.find(20);
        const auto stream_pixels = stream_before ? std::get<engine::BitmapCharacter>(*stream_before).rgba : nullptr;

        std::vector<std::vector<RenderedFrame>> got(orders.size());
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < orders.size(); ++k) {
            threads.emplace_back([&, k] {
                auto e = cpu_engine(kW, kH);
                EXPECT_TRUE(e->load_movie(movie));
                got[k] = render_in_order(*e, orders[k]);
            });
        }
        for (auto& t : threads) t.join();
        for (std::size_t k = 0; k < orders.size(); ++k) {
            ASSERT_EQ(got[k].size(), orders[k].size());
            for (std::size_t i = 0; i < orders[k].size(); ++i) {
                EXPECT_EQ(got[k][i].frame, orders[k][i]);
                EXPECT_TRUE(got[k][i].rgba == reference[k][i].rgba) << "order " << k << ", frame " << orders[k][i];
            }
        }
        // A redefined picture stays with the engine that played it.
        const engine::Character* stream_after = movie->movie.find(20);
        EXPECT_EQ(stream_after ? std::get<engine::BitmapCharacter>(*stream_after).rgba : nullptr, stream_pixels);
    }
}

TEST(SharedMovie, AFailedLoadLeavesNothingLoaded) {
    auto e = loaded_engine(animated_movie(), kW, kH);
    ASSERT_TRUE(e->render_frame(0).has_value());
    ASSERT_FALSE(e->load_swf({'F', 'W', 'S', 1}).has_value());
    EXPECT_EQ(e->total_frames(), 0u);
    auto f = e->render_frame(0);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().detail(), "No SWF loaded");
}

TEST(FrameBufferPool, ReusesReturnedBuffersUpToItsBound) {
    FrameBufferPool pool(2);
    auto a = pool.take(64);
    ASSERT_EQ(a.size(), 64u);
    const auto* memory = a.data();
    pool.give_back(std::move(a));
    EXPECT_TRUE(a.empty());  // NOLINT: the giver is left without the buffer
    auto again = pool.take(64);
    EXPECT_EQ(again.data(), memory);
    EXPECT_EQ(pool.idle(), 0u);
    // Another size reuses the memory of a buffer it finds, at the size asked for.
    pool.give_back(std::move(again));
    EXPECT_EQ(pool.take(32).size(), 32u);
    for (int i = 0; i < 5; ++i) pool.give_back(std::vector<std::uint8_t>(64));
    EXPECT_EQ(pool.idle(), 2u);
    pool.give_back({});  // nothing to keep
    EXPECT_EQ(pool.idle(), 2u);
}

TEST(FrameBufferPool, NoBufferHasTwoOwnersAcrossThreads) {
    FrameBufferPool pool(4);
    std::atomic<int> clobbered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const auto mark = static_cast<std::uint8_t>(t + 1);
            for (int i = 0; i < 2000; ++i) {
                auto b = pool.take(256);
                std::fill(b.begin(), b.end(), mark);
                std::this_thread::yield();
                if (std::any_of(b.begin(), b.end(), [&](std::uint8_t v) { return v != mark; })) ++clobbered;
                pool.give_back(std::move(b));
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(clobbered.load(), 0);
    EXPECT_LE(pool.idle(), 4u);
}

}  // namespace
}  // namespace orvex::render::test
