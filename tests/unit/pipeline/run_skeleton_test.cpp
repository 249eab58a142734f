// The steps both roads share: how the frame loop stops (source end, limit, failed frame,
// cancel, pause) and what a fault thrown inside a run becomes.
#include "fixtures/test_support.hpp"
#include "pipeline/run_skeleton.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace orvex::pipeline {
namespace {

// Feeds run_frame_loop five integers and a sink that records them, then compares the returned end
// record and the control's state with each table row. A second test runs the loop on its own
// thread, since a paused loop would block the test before it could set cancel. The last one hands
// throwing callables to run_guarded and reads the error text. Pause and cancel are flags held by
// PipelineControl, set by the test and watched by the loop.
struct LoopCase {
    const char* name;
    std::optional<std::uint64_t> limit;
    int fail_at;  // the frame whose writing fails; -1: none
    bool cancel_before;
    std::uint64_t frames;
    bool cancelled;
    bool limited;
    bool error;
};

TEST(RunSkeleton, FrameLoopStopsForTheRightReason) {
    // A frame whose writing fails still counts: frame 2 is the third one taken, so that row
    // expects 3 frames.
    const LoopCase cases[] = {
        {"source ends", std::nullopt, -1, false, 5, false, false, false},
        {"limit before the end", 3, -1, false, 3, false, true, false},
        {"a frame fails", std::nullopt, 2, false, 3, false, false, true},
        {"cancelled before the first frame", std::nullopt, -1, true, 0, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineControl control;
        if (c.cancel_before) control.cancel->store(true);
        int next = 0;
        std::vector<int> taken;
        auto end = run_frame_loop(
            control, [&]() -> std::optional<int> { return next < 5 ? std::optional(next++) : std::nullopt; },
            [&](int& frame, std::uint64_t index) -> model::Status {
                // The source hands out 0, 1, 2 and so on, so a skipped or repeated index shows up
                // here.
                EXPECT_EQ(static_cast<std::uint64_t>(frame), index);
                taken.push_back(frame);
                if (frame == c.fail_at) return model::fail(model::ConvertError::encoder("write failed"));
                return {};
            },
            c.limit);
        EXPECT_EQ(end.frames, c.frames);
        EXPECT_EQ(taken.size(), c.frames);
        EXPECT_EQ(end.cancelled, c.cancelled);
        EXPECT_EQ(end.limited, c.limited);
        EXPECT_EQ(end.error.has_value(), c.error);
        // Only a cancel moves the state; source end, limit and failed write all leave it Idle.
        EXPECT_EQ(control.get_state(), c.cancelled ? PipelineState::Cancelled : PipelineState::Idle);
    }
}

TEST(RunSkeleton, FrameLoopTakesNothingWhilePausedAndEndsOnCancel) {
    PipelineControl control;
    control.pause->store(true);
    std::atomic<int> asked{0};
    FrameLoopEnd end;
    std::thread loop([&] {
        end = run_frame_loop(
            control, [&]() -> std::optional<int> { return ++asked; },
            [](int&, std::uint64_t) -> model::Status { return {}; });
    });
    // This source never runs dry, so any call within the 300 ms means the pause was ignored.
    EXPECT_FALSE(test::wait_until([&] { return asked.load() > 0; }, std::chrono::milliseconds(300)));
    control.cancel->store(true);
    // The loop thread writes end without a lock, so it must be joined before end is read.
    loop.join();
    EXPECT_EQ(asked.load(), 0);
    EXPECT_TRUE(end.cancelled);
    EXPECT_EQ(control.get_state(), PipelineState::Cancelled);
}

TEST(RunSkeleton, AFaultKeepsItsTextAsAPipelineError) {
    auto thrown = run_guarded([]() -> model::Result<int> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message(), "Pipeline error: Conversion thread panicked: boom");
    // An int has no what() to quote, hence the fixed text.
    auto odd = run_guarded([]() -> model::Result<int> { throw 7; });
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().message(), "Pipeline error: Conversion thread panicked: Any { .. }");
    EXPECT_EQ(*run_guarded([]() -> model::Result<int> { return 3; }), 3);
}

}  // namespace
}  // namespace orvex::pipeline
