// The render thread: which frames it prepares and renders for a range, and how it stops
// (cancel while paused, receiver gone, engine failure).
#include "pipeline/swf_render_thread.hpp"
#include "swf_pipeline_util.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace orvex::pipeline {
namespace {

using test::FakeMovie;

struct Run {
    model::Status status;
    std::vector<std::uint32_t> frames;  // indices received, in order
};

Run run_range(const FakeMovie& movie, const PipelineControl& control, std::uint32_t start, std::uint32_t end) {
    auto [tx, rx] = FrameChannel::create();
    // The sender moves into the thread's input, so none stays here to hold the channel open after
    // the thread has ended.
    RenderThreadInput in{.sender = std::move(tx), .control = control, .width = 8, .height = 6, .start = start,
                         .end = end, .sources = test::fake_sources(movie)};
    Run r;
    // The lambda is mutable so that it can move its captured input on; r.status is written on the
    // new thread and may be read only after join.
    std::thread t([&r, in = std::move(in)]() mutable { r.status = swf_render_thread(std::move(in)); });
    std::vector<std::uint32_t> got;
    // Receiving must come before join: with a full channel the thread would wait for room and join
    // would never return.
    while (auto f = rx.receive()) {
        EXPECT_EQ(f->rgba.size(), 8u * 6 * 4);
        got.push_back(f->frame);
    }
    t.join();
    r.frames = got;
    return r;
}

TEST(SwfRenderThread, RangesArePreparedInOrderAndRenderedOnce) {
    struct Case {
        std::uint32_t total, start, end;
        std::vector<std::string> calls;
    };
    // An empty range makes no calls at all. A movie of 0 frames has no state to prepare, yet each
    // frame of the range is still rendered.
    const std::vector<Case> cases{
        {5, 0, 3, {"prepare 0", "render 0", "prepare 1", "render 1", "prepare 2", "render 2"}},
        // A later start resets and positions the movie; the first frame is prepared again.
        {5, 2, 4, {"reset", "prepare 2", "prepare 2", "render 2", "prepare 3", "render 3"}},
        // Past the movie's end the last prepared state repeats.
        {4, 3, 6, {"reset", "prepare 3", "prepare 3", "render 3", "render 4", "render 5"}},
        {4, 0, 0, {}},
        {0, 0, 2, {"render 0", "render 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " of " << c.total);
        FakeMovie m;
        m.total = c.total;
        PipelineControl control;
        auto r = run_range(m, control, c.start, c.end);
        ASSERT_TRUE(r.status.has_value());
        EXPECT_EQ(m.log->take(), c.calls);
        std::vector<std::uint32_t> want;
        for (auto i = c.start; i < c.end; ++i) want.push_back(i);
        EXPECT_EQ(r.frames, want);
        EXPECT_EQ(control.get_state(), PipelineState::Idle);
    }
}

TEST(SwfRenderThread, CancelEndsAPausedThreadWithoutAnError) {
    FakeMovie m;
    PipelineControl control;
    // Pausing before the thread starts leaves it no chance to render a frame first.
    control.pause->store(true);
    auto [tx, rx] = FrameChannel::create();
    // The thread has its frame source (next comes the frame loop) before the watch starts.
    std::atomic<bool> built{false};
    auto sources = [&built, make = test::fake_sources(m)](std::uint32_t w, std::uint32_t h) {
        built = true;
        return make(w, h);
    };
    RenderThreadInput in{.sender = std::move(tx), .control = control, .width = 8, .height = 6, .start = 0, .end = 5,
                         .sources = sources};
    // Starts as a failure, so the success checked at the end can only come from the thread.
    model::Status status = model::fail(model::ConvertError::other("not run"));
    std::thread t([&status, in = std::move(in)]() mutable { status = swf_render_thread(std::move(in)); });
    // EXPECT, not ASSERT: leaving the test here with the thread unjoined would end the whole
    // process in std::thread's destructor.
    EXPECT_TRUE(test::wait_until([&] { return built.load(); }));
    // Nothing is rendered while paused: no frame comes through in a while.
    EXPECT_FALSE(test::wait_until([&] { return m.log->take().size() > 0; }, std::chrono::milliseconds(300)));
    // try_receive returns at once; receive would block while the paused thread keeps the channel
    // open.
    EXPECT_EQ(rx.try_receive(), std::nullopt);
    // Pause stays set, so the thread has to notice the cancel from within its pause.
    control.cancel->store(true);
    EXPECT_EQ(rx.receive(), std::nullopt);  // the channel closes once the thread ends
    t.join();
    EXPECT_TRUE(status.has_value());
    EXPECT_EQ(control.get_state(), PipelineState::Cancelled);
    EXPECT_TRUE(m.log->take().empty());
}

TEST(SwfRenderThread, StopsWhenTheReceiverIsGone) {
    FakeMovie m;
    m.total = 100;
    PipelineControl control;
    // With room for 2 frames out of 100, the thread soon waits on a full channel, and losing the
    // receiver has to release it.
    auto [tx, rx] = FrameChannel::create(2);
    RenderThreadInput in{.sender = std::move(tx), .control = control, .width = 8, .height = 6, .start = 0, .end = 100,
                         .sources = test::fake_sources(m)};
    model::Status status = model::fail(model::ConvertError::other("not run"));
    std::thread t([&status, in = std::move(in)]() mutable { status = swf_render_thread(std::move(in)); });
    ASSERT_TRUE(rx.receive().has_value());
    rx.reset();
    t.join();
    EXPECT_TRUE(status.has_value());
    // One frame taken, two queued and one in hand make about 4, so 10 leaves slack yet is far from
    // 100.
    EXPECT_LT(control.current_frame->load(), 10u);
}

TEST(SwfRenderThread, EngineErrorsEndTheThreadWithThatError) {
    FakeMovie failing_frame;
    failing_frame.fail_at = 2;
    FakeMovie no_engine;
    no_engine.fail_create = true;
    for (const auto& m : {failing_frame, no_engine}) {
        PipelineControl control;
        auto r = run_range(m, control, 0, 5);
        ASSERT_FALSE(r.status.has_value());
        EXPECT_EQ(r.status.error().kind(), model::ErrorKind::Render);
        // Frames sent before the failure still arrive: fail_at 2 lets frames 0 and 1 through,
        // while a failed creation sends none.
        EXPECT_EQ(r.frames.size(), m.fail_create ? 0u : 2u);
    }
}

}  // namespace
}  // namespace orvex::pipeline
