// Render-ahead on several workers: the frames reach the channel in order, each rendered
// once and identical to a single thread's; memory stays bounded; pause, cancel, a closed
// receiver and a failing worker stop every worker.
#include "pipeline/swf_render_workers.hpp"
#include "swf_pipeline_util.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

namespace orvex::pipeline {
namespace {

using test::FakeMovie;

struct Run {
    model::Status status = model::fail(model::ConvertError::other("not run"));
    std::vector<render::RenderedFrame> frames;
};

// With `swf`, the movie is loaded from it and shared by every worker.
RenderThreadInput input(FrameSender tx, const PipelineControl& control, std::uint32_t start, std::uint32_t end,
                        FrameSourceFactory sources, std::uint32_t workers, std::uint32_t chunk,
                        const std::vector<std::uint8_t>& swf = {}, std::uint32_t w = 8, std::uint32_t h = 6) {
    RenderThreadInput in{.sender = std::move(tx),
                         .control = control,
                         .width = w,
                         .height = h,
                         .start = start,
                         .end = end,
                         .sources = std::move(sources),
                         .workers = workers,
                         .chunk = chunk};
    if (!swf.empty()) in.movie = *render::load_movie(swf);
    return in;
}

// Runs the render thread and collects every frame it sends. With a pool, each frame is
// copied and its buffer given back at once, as the encoder does after writing it.
Run collect(RenderThreadInput in, render::FrameBufferPool* pool = nullptr) {
    auto [tx, rx] = FrameChannel::create();
    in.sender = std::move(tx);
    Run r;
    std::thread t([&r, in = std::move(in)]() mutable { r.status = swf_render_thread(std::move(in)); });
    while (auto f = rx.receive()) {
        r.frames.push_back(*f);
        if (pool) pool->give_back(std::move(f->rgba));
    }
    t.join();
    return r;
}

std::vector<std::uint32_t> indices(const Run& r) {
    std::vector<std::uint32_t> out;
    for (const auto& f : r.frames) out.push_back(f.frame);
    return out;
}

// How often each frame was rendered, from the stand-in's log.
std::map<std::uint32_t, int> render_counts(const std::vector<std::string>& calls) {
    std::map<std::uint32_t, int> n;
    for (const auto& c : calls) {
        if (c.starts_with("render ")) ++n[static_cast<std::uint32_t>(std::stoul(c.substr(7)))];
    }
    return n;
}

TEST(SwfRenderWorkers, FramesArriveInOrderEachRenderedOnce) {
    struct Case {
        std::uint32_t total, start, end, workers, chunk;
    };
    const std::vector<Case> cases{
        {40, 0, 40, 3, 4},   // whole movie, last chunk of a worker cut short
        {40, 5, 31, 4, 3},   // a later start
        {10, 4, 27, 2, 5},   // past the movie's end
        {40, 0, 5, 4, 8},    // fewer frames than one chunk: one worker gets it all
        {40, 0, 40, 2, 1},   // one frame per turn
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " of " << c.total << " on " << c.workers
                                        << " workers x " << c.chunk);
        FakeMovie m;
        m.total = c.total;
        PipelineControl control;
        auto r = collect(input({}, control, c.start, c.end, test::fake_sources(m), c.workers, c.chunk));
        ASSERT_TRUE(r.status.has_value());
        std::vector<std::uint32_t> want;
        std::map<std::uint32_t, int> once;
        for (auto i = c.start; i < c.end; ++i) {
            want.push_back(i);
            once[i] = 1;
        }
        EXPECT_EQ(indices(r), want);
        EXPECT_EQ(render_counts(m.log->take()), once);
    }
}

// A movie whose picture depends on sprite playheads: a five-frame sprite placed at root
// frame 0 and again at frame 3 (drawn on top), so each frame shows the late instance's
// phase; rendering ahead must walk every tick to get them right.
std::vector<std::uint8_t> sprite_movie() {
    test::SwfWriter w(10, 40, 20, 10.0);
    for (std::uint16_t i = 0; i < 5; ++i) {
        test::ShapeBuilder s;
        auto fill = s.add_fill(test::solid_fill({static_cast<std::uint8_t>(60 * i), 0, 255, 255}));
        s.rect(i * 160, 0, i * 160 + 160, 400, fill);
        w.define_shape(static_cast<std::uint16_t>(i + 1), s);
    }
    test::TagListWriter sprite;
    for (std::uint16_t i = 0; i < 5; ++i) {
        if (i > 0) sprite.remove(1);
        sprite.place(static_cast<std::uint16_t>(i + 1), 1).show_frame();
    }
    w.define_sprite(10, sprite);
    w.place(10, 1).show_frame().show_frame().show_frame();
    w.place(10, 2);
    for (int i = 0; i < 20; ++i) w.show_frame();
    return w.bytes();
}

TEST(SwfRenderWorkers, RenderedAheadFramesEqualASingleThreadsFrames) {
    const auto movie = sprite_movie();
    const auto sources = render_engine_sources(model::AppSettings{});
    for (auto [start, end] : {std::pair{0u, 23u}, std::pair{7u, 30u}}) {
        SCOPED_TRACE(testing::Message() << start << ".." << end);
        PipelineControl control;
        auto single = collect(input({}, control, start, end, sources, 1, 0, movie, 40, 20));
        auto ahead = collect(input({}, control, start, end, sources, 3, 2, movie, 40, 20));
        // One load shared by every worker, frames drawn into recycled buffers.
        auto pool = std::make_shared<render::FrameBufferPool>(8);
        auto shared_in = input({}, control, start, end, sources, 3, 2, {}, 40, 20);
        shared_in.movie = *render::load_movie(movie);
        shared_in.frame_buffers = pool;
        auto shared = collect(std::move(shared_in), pool.get());
        ASSERT_TRUE(single.status.has_value()) << single.status.error().message();
        ASSERT_TRUE(ahead.status.has_value()) << ahead.status.error().message();
        ASSERT_TRUE(shared.status.has_value()) << shared.status.error().message();
        ASSERT_EQ(single.frames.size(), end - start);
        ASSERT_EQ(indices(ahead), indices(single));
        ASSERT_EQ(indices(shared), indices(single));
        EXPECT_GT(pool->idle(), 0u);  // buffers did come back for reuse
        std::size_t distinct = 0;
        for (std::size_t i = 0; i < single.frames.size(); ++i) {
            EXPECT_EQ(ahead.frames[i].rgba, single.frames[i].rgba) << "frame " << single.frames[i].frame;
            EXPECT_EQ(shared.frames[i].rgba, single.frames[i].rgba) << "frame " << single.frames[i].frame;
            if (i > 0 && single.frames[i].rgba != single.frames[i - 1].rgba) ++distinct;
        }
        EXPECT_GT(distinct, 10u);  // the movie does animate
    }
}

TEST(SwfRenderWorkers, FramesHeldAheadStayBoundedWhileTheEncoderWaits) {
    FakeMovie m;
    m.total = 10000;
    PipelineControl control;
    auto [tx, rx] = FrameChannel::create(2);
    auto in = input(std::move(tx), control, 0, 10000, test::fake_sources(m), 3, 4);
    model::Status status;
    std::thread t([&status, in = std::move(in)]() mutable { status = swf_render_thread(std::move(in)); });
    // The workers run ahead until every queue is full, then wait: the count settles at the
    // bound. Channel (2) + one chunk queued per worker (3 x 4) + a frame in each worker's
    // and the forwarder's hands.
    const auto ahead = test::wait_until_still([&] { return m.log->take().size(); }, std::chrono::milliseconds(500));
    EXPECT_TRUE(ahead) << "the workers never stopped rendering ahead";
    EXPECT_LE(render_counts(m.log->take()).size(), 2u + 3 * 4 + 3 + 1);
    rx.reset();
    t.join();
    EXPECT_TRUE(status.has_value());
}

TEST(SwfRenderWorkers, PauseHoldsAndCancelStopsEveryWorker) {
    FakeMovie m;
    m.total = 1000;
    m.delay = std::chrono::milliseconds(2);
    PipelineControl control;
    auto [tx, rx] = FrameChannel::create(1000);
    auto in = input(std::move(tx), control, 0, 1000, test::fake_sources(m), 4, 2);
    model::Status status = model::fail(model::ConvertError::other("not run"));
    std::thread t([&status, in = std::move(in)]() mutable { status = swf_render_thread(std::move(in)); });
    ASSERT_TRUE(rx.receive().has_value());
    control.pause->store(true);
    // Every worker ends its frame and stops, far from the movie's end.
    const auto held = test::wait_until_still([&] { return m.log->take().size(); }, std::chrono::milliseconds(500));
    EXPECT_TRUE(held);
    EXPECT_LT(render_counts(m.log->take()).size(), 500u) << "the workers went on while paused";
    EXPECT_FALSE(test::wait_until([&] { return m.log->take().size() != held.value_or(0); }, std::chrono::milliseconds(300)));
    control.cancel->store(true);
    while (rx.receive()) {
    }
    t.join();
    EXPECT_TRUE(status.has_value());
    EXPECT_EQ(control.get_state(), PipelineState::Cancelled);
    EXPECT_LT(render_counts(m.log->take()).size(), 1000u);
}

TEST(SwfRenderWorkers, AFailingWorkerEndsTheRunAfterTheFramesBeforeIt) {
    FakeMovie failing;
    failing.total = 100;
    failing.fail_at = 13;  // in the first worker's second chunk
    FakeMovie no_engine;
    no_engine.fail_create = true;
    for (const auto& m : {failing, no_engine}) {
        PipelineControl control;
        auto r = collect(input({}, control, 0, 100, test::fake_sources(m), 3, 4));
        ASSERT_FALSE(r.status.has_value());
        EXPECT_EQ(r.status.error().kind(), model::ErrorKind::Render);
        std::vector<std::uint32_t> want;
        for (std::uint32_t i = 0; i < (m.fail_create ? 0u : 13u); ++i) want.push_back(i);
        EXPECT_EQ(indices(r), want);
    }
}

TEST(SwfRenderWorkers, WorkerCount) {
    struct Case {
        std::uint32_t w, h, frames;
        bool video;
        unsigned hw;
        std::uint32_t want;
    };
    const std::vector<Case> cases{
        {1920, 1080, 1000, false, 8, 3}, {1920, 1080, 1000, false, 16, 4}, {1920, 1080, 1000, false, 4, 2},
        {1920, 1080, 1000, false, 2, 1}, {1920, 1080, 1000, false, 0, 1},  {1920, 1080, 1000, true, 8, 1},
        {160, 120, 1000, false, 8, 1},   {1920, 1080, 6, false, 8, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render_worker_count(c.w, c.h, c.frames, c.video, c.hw), c.want)
            << c.w << "x" << c.h << " " << c.frames << " frames, video " << c.video << ", " << c.hw << " threads";
    }
}

}  // namespace
}  // namespace orvex::pipeline
