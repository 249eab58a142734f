// The encoded road of an SWF run: FFmpeg started, the render thread feeding the frame
// channel, every frame composed and written, and the end-of-run rules.
#include "engine/media/audio.hpp"
#include "engine/media/encoder.hpp"
#include "pipeline/frame_channel.hpp"
#include "pipeline/output_path.hpp"
#include "pipeline/swf_render_thread.hpp"
#include "pipeline/swf_render_workers.hpp"
#include "pipeline/swf_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace orvex::pipeline {

namespace fs = std::filesystem;
using model::ConvertError;

namespace {

// The render thread's outcome as the worker sees it once joined.
struct RenderOutcome {
    model::Status status;
    std::optional<std::string> panic;
};

struct FrameLoopResult {
    std::uint64_t written = 0;
    std::optional<ConvertError> write_error;
};

// The memory rendered frames may hold at once. Up to 4K every run keeps its full channel
// and its workers; a larger frame shortens the channel and renders on one worker, so even
// the largest frame the converter takes holds a few hundred MiB, not tens of GiB.
constexpr std::uint64_t kFramesInFlightBytes = 2ull << 30;

// Frames alive at once at most: the channel full, each worker's queue full, one frame being
// rendered by each worker and one being written.
std::size_t frames_in_flight(std::uint32_t workers, std::size_t capacity) {
    const std::size_t chunk = workers > 1 ? kRenderChunkFrames : 0;
    return capacity + std::size_t{workers} * (chunk + 1) + 1;
}

// How many frames of this size fit the budget (at least 3: one rendered, one queued, one written).
std::size_t frames_within_budget(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t bytes = std::max<std::uint64_t>(std::uint64_t{width} * height * 4, 1);
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(kFramesInFlightBytes / bytes, 3, 1u << 20));
}

// The channel's length: its usual capacity, shortened for frames too large for the budget.
std::size_t channel_capacity(const SwfRunPlan& plan) {
    return std::min(kFrameChannelCapacity, frames_within_budget(plan.render_width, plan.render_height) - 2);
}

// Writes each rendered frame as often as the timeline shows it (movie time at the output
// rate).
FrameLoopResult encode_frames(const SwfEncodeJob& job, FrameReceiver& frames, engine::Encoder& encoder,
                              render::FrameBufferPool& buffers) {
    FrameLoopResult r;
    const PipelineControl& control = *job.run.control;
    const std::uint32_t total = job.plan.timeline.output_frames;
    auto take = [&](render::RenderedFrame& frame, std::uint64_t received) -> model::Status {
        compose_frame(job.compose, frame.rgba);
        for (std::uint32_t copy = job.plan.timeline.repeats_of(received); copy > 0; --copy) {
            if (auto st = encoder.write_frame(frame.rgba); !st) {
                // A stop is no write failure; the loop's end says the run was cancelled.
                if (!st.error().is_cancelled()) {
                    pipeline_log().error("[Video Pipeline] Failed to write frame {}: {}", frame.frame,
                                         st.error().message());
                }
                return st;
            }
            ++r.written;
            report_progress(control, job.run.ctx, static_cast<std::uint32_t>(std::min<std::uint64_t>(r.written, UINT32_MAX)),
                            total);
        }
        // Written through to FFmpeg: the pixels may be drawn over again.
        buffers.give_back(std::move(frame.rgba));
        return {};
    };
    r.write_error = run_frame_loop(control, [&] { return frames.receive(); }, take).error;
    return r;
}

model::Result<fs::path> finish_output(const SwfEncodeJob& job, engine::Encoder& encoder, std::uint64_t written) {
    const fs::path& output = job.config.output_path;
    pipeline_log().info("[Video Pipeline] Finalizing FFmpeg (muxing output)...");
    if (auto fin = encoder.finish(); !fin) return model::fail(fin.error());
    const auto size = size_or_zero(output);
    // A container without a single frame (an empty range) is no output either.
    if (size == 0 || written == 0) {
        remove_quietly(output);
        return model::fail(ConvertError::encoder("FFmpeg produced empty output file: " + output.string()));
    }
    pipeline_log().info("[Video Pipeline] Output file ready: {} ({} bytes)", output.string(), size);
    return output;
}

void write_sidecar(const SwfEncodeJob& job) {
    if (!job.wav || !job.run.settings.export_audio_sidecar) return;
    auto mp3 = engine::export_mp3(job.wav->path(), job.config.output_path, job.run.app_settings);
    if (mp3) {
        pipeline_log().info("[Audio Pipeline] Sidecar MP3 written: {}", mp3->string());
    } else {
        pipeline_log().warn("[Audio Pipeline] Sidecar MP3 failed: {}", mp3.error().message());
    }
}


// Starts the render thread feeding `sender`; its outcome lands in `outcome`.
model::Status start_render(const SwfEncodeJob& job, FrameSender sender, RenderOutcome& outcome, std::thread& render,
                           std::shared_ptr<render::FrameBufferPool>& buffers) {
    try {
        const SwfRunPlan& plan = job.plan;
        RenderThreadInput input{.sender = std::move(sender),
                                .control = *job.run.control,
                                .width = plan.render_width,
                                .height = plan.render_height,
                                .start = plan.start,
                                .end = plan.end,
                                .sources = job.sources,
                                .load_movie = job.load_movie,
                                .shown = std::make_shared<const std::vector<std::uint32_t>>(plan.timeline.shown)};
        input.workers = render_worker_count(plan.render_width, plan.render_height, input.count(), plan.has_video,
                                            std::thread::hardware_concurrency());
        const std::size_t capacity = channel_capacity(plan);
        if (frames_in_flight(input.workers, capacity) > frames_within_budget(plan.render_width, plan.render_height)) {
            input.workers = 1;
        }
        buffers = std::make_shared<render::FrameBufferPool>(frames_in_flight(input.workers, capacity));
        input.frame_buffers = buffers;
        render = std::thread([&outcome, input = std::move(input)]() mutable {
            try {
                outcome.status = swf_render_thread(std::move(input));
            } catch (const std::exception& e) {
                outcome.panic = e.what();
            } catch (...) {
                outcome.panic = "unknown panic";
            }
        });
    } catch (const std::system_error& e) {
        return model::fail(ConvertError::system(std::string("failed to spawn thread: ") + e.what()));
    }
    return {};
}

}  // namespace

model::Result<fs::path> run_swf_encode(SwfEncodeJob job) {
    const PipelineControl& control = *job.run.control;
    auto [sender, frames] = FrameChannel::create(channel_capacity(job.plan));
    RenderOutcome outcome;
    std::thread render;
    std::shared_ptr<render::FrameBufferPool> buffers;
    // The renderer loads the movie, sets up and fills the channel while FFmpeg is found,
    // probed and started.
    if (auto st = start_render(job, std::move(sender), outcome, render, buffers); !st) return model::fail(st.error());
    // A stop reaches the encoder even while FFmpeg has stopped reading its frames.
    auto started = engine::Encoder::start(job.run.app_settings, job.config, job.run.control->cancel);
    if (!started) {
        frames.reset();  // the render thread stops at its next frame
        render.join();
        return model::fail(started.error());
    }
    engine::Encoder encoder = std::move(*started);
    pipeline_log().info("[Video Pipeline] Encoder initialized, waiting for frames...");

    const FrameLoopResult r = encode_frames(job, frames, encoder, *buffers);
    const std::uint32_t expected = job.plan.timeline.output_frames;
    pipeline_log().info("Encoding: {} frames written to FFmpeg (expected {})", r.written, expected);
    frames.reset();
    render.join();

    if (outcome.panic) {
        pipeline_log().error("Render thread panicked: {:?}", *outcome.panic);
        ConvertError e = ConvertError::render("Render thread panicked");
        e.add_note(encoder.abandon());
        return model::fail(std::move(e));
    }
    if (!outcome.status) {
        pipeline_log().error("Render thread failed: {}", outcome.status.error().message());
        ConvertError e = outcome.status.error();
        e.add_note(encoder.abandon());
        return model::fail(std::move(e));
    }
    pipeline_log().info("Render thread completed successfully");
    if (r.written != expected) {
        pipeline_log().warn("[Video Pipeline] Frame count mismatch: encoded {} of {}", r.written, expected);
    }
    if (control.cancelled()) {
        pipeline_log().info("[Video Pipeline] Cancelled by user after {} frames", r.written);
        encoder.discard();
        return model::fail(stop_cancelled(control));
    }
    if (r.write_error) {
        return end_after_frame_failure(encoder, {*r.write_error, r.written, expected, job.config.output_path},
                                       pipeline_log(), "[Video Pipeline]");
    }
    auto result = finish_output(job, encoder, r.written);
    if (!result) return result;

    pipeline_log().info("[Video Pipeline] Encoding complete, FFmpeg finalized");
    write_sidecar(job);
    return complete_run(control, *result);
}

}  // namespace orvex::pipeline
