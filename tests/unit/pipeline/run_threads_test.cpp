// What a run's threads do when they fail, and how a frame loop reports its progress.
#include "fixtures/test_support.hpp"
#include "generic_test_util.hpp"
#include "pipeline/generic_decoder.hpp"
#include "pipeline/run_skeleton.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

namespace orvex::pipeline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Makes a run's threads fail on purpose and checks that each fault comes back as an error value,
// then follows what FrameProgress writes to the job list. The context built here serves both: a
// shared list with one Running job under the context's own id. The first test sends a real decoder
// through pump_frames on a helper thread, while the second turns exception pointers straight into
// errors. The last reads the job under the list's mutex and ends the FrameProgress scope before
// its final check.
JobContext running_job(const std::string& id) {
    JobContext ctx{id, std::make_shared<JobList>()};
    model::ConversionJob job;
    job.id = id;
    job.status = model::JobStatus::Running;
    ctx.jobs->jobs.push_back(job);
    return ctx;
}

TEST(RunThreads, AFaultOnTheDecoderReadAheadThreadEndsTheRunWithItsError) {
    test::TempDir dir;
    const auto clip = test::make_clip(dir.path(), test::input_containers()[2], false);
    auto decoder = GenericDecoder::start("ffmpeg", {clip, test::kClipWidth, test::kClipHeight, std::nullopt, std::nullopt});
    ASSERT_TRUE(decoder) << decoder.error().message();
    PipelineControl control;
    const JobContext ctx = running_job("job");
    // A frame no buffer can hold: the read-ahead thread's first allocation throws.
    ComposePlan plan;
    // About 1.8e19 pixels: even at one byte each, more than a 64-bit process can allocate.
    plan.source_width = plan.width = 0xFFFFFFFFu;
    plan.source_height = plan.height = 0xFFFFFFFFu;
    int taken = 0;
    auto pumped = std::async(std::launch::async, [&] {
        return pump_frames(*decoder, control, ctx, plan, std::nullopt, 10, [&](std::span<const std::uint8_t>, std::uint32_t) {
            ++taken;
            return model::Status{};
        });
    });
    // Bounded: a frame loop left waiting on the dead thread would hold the run for good.
    if (pumped.wait_for(120s) != std::future_status::ready) {
        // FAIL returns from the test, and the destructor of a std::async future waits for its
        // task. Cancel and interrupt must therefore come first, or the test itself would hang.
        control.cancel->store(true);
        decoder->interrupt();
        FAIL() << "the frame loop did not end after the read-ahead thread failed";
    }
    const PumpResult r = pumped.get();
    EXPECT_EQ(taken, 0);
    EXPECT_FALSE(r.cancelled);
    ASSERT_TRUE(r.decoder_error);
    EXPECT_EQ(r.decoder_error->kind(), model::ErrorKind::Pipeline);
    EXPECT_TRUE(r.decoder_error->detail().starts_with("Decoder thread panicked: ")) << r.decoder_error->message();
    EXPECT_FALSE(decoder->pid()) << "the decoder outlived the run";
}

TEST(RunThreads, EveryThreadFaultBecomesOneErrorThatKeepsItsText) {
    struct Case {
        std::exception_ptr fault;
        std::string text;
    };
    // The bad_alloc text is the standard library's own what() string, whose wording the standard
    // leaves to the implementation.
    const Case cases[] = {
        {std::make_exception_ptr(std::runtime_error("boom")), "Render thread panicked: boom"},
        {std::make_exception_ptr(std::bad_alloc()), "Render thread panicked: std::bad_alloc"},
        {std::make_exception_ptr(7), "Render thread panicked: Any { .. }"},
    };
    for (const auto& c : cases) {
        const auto e = thread_fault_error(model::ErrorKind::Render, "Render thread", c.fault);
        EXPECT_EQ(e.kind(), model::ErrorKind::Render);
        EXPECT_EQ(e.detail(), c.text);
    }
    // message() puts the kind in front, here "Pipeline error: ", while detail() above is compared
    // without it.
    EXPECT_EQ(drain_fault_error(std::make_exception_ptr(std::runtime_error("x"))).message(),
              "Pipeline error: FFmpeg output thread panicked: x");
}

TEST(FrameProgressTest, TheJobIsWrittenWhenItsPercentChangesAndWhenTheLoopEnds) {
    PipelineControl control;
    const JobContext ctx = running_job("job");
    auto job = [&] {
        std::lock_guard lock(ctx.jobs->mutex);
        return std::pair{ctx.jobs->jobs.front().current_frame, ctx.jobs->jobs.front().progress};
    };
    {
        FrameProgress progress(control, ctx, 1000);
        struct Step {
            std::uint32_t n;
            std::uint32_t job_frame;  // what the job shows after frame n
            std::uint32_t job_percent;
        };
        // 1% of 1000 frames on the 0..99 scale is reached at frame 11, 2% at frame 21.
        const Step steps[] = {{1, 1, 0}, {2, 1, 0}, {10, 1, 0}, {11, 11, 1}, {12, 11, 1}, {21, 21, 2}, {25, 21, 2}};
        // Frame 10 gives 10 * 99 / 1000 = 0.99, still 0 percent, and frame 11 gives 1.089. Between
        // steps the job keeps the older frame number: after frame 25 it still shows 21.
        for (const auto& s : steps) {
            progress.frame_done(s.n);
            EXPECT_EQ(control.current_frame->load(), s.n) << "the frame cell is written every frame";
            EXPECT_EQ(job(), std::pair(s.job_frame, s.job_percent)) << "after frame " << s.n;
        }
        // A frame that leaves the percent as it is never waits for the job list.
        std::unique_lock held(ctx.jobs->mutex);
        // Runs on another thread because this one holds the mutex; 26 * 99 / 1000 = 2.574 stays at
        // 2 percent.
        auto same_percent = std::async(std::launch::async, [&] { progress.frame_done(26); });
        EXPECT_EQ(same_percent.wait_for(60s), std::future_status::ready) << "frame 26 waited for the job list";
        // Released before get(), so that a blocked call can finish after the failed expectation
        // instead of deadlocking.
        held.unlock();
        same_percent.get();
    }
    EXPECT_EQ(job(), std::pair(26u, 2u)) << "the loop's end gives the job its last frame";
}

}  // namespace
}  // namespace orvex::pipeline
