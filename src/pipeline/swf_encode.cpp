// The encoded road of an SWF run: FFmpeg started, the render thread feeding the frame
// channel, every frame composed and written, and the end-of-run rules.
#include "engine/media/audio.hpp"
#include "engine/media/encoder.hpp"
#include "pipeline/frame_channel.hpp"
#include "pipeline/generic_run.hpp"
#include "pipeline/output_path.hpp"
#include "pipeline/swf_render_thread.hpp"
#include "pipeline/swf_render_workers.hpp"
#include "pipeline/swf_run.hpp"

#include <fmt/format.h>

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

// Frames alive at once at most: the channel full, each worker's queue full, one frame being
// rendered by each worker and one being written.
std::size_t frames_in_flight(std::uint32_t workers) {
    const std::size_t chunk = workers > 1 ? kRenderChunkFrames : 0;
    return kFrameChannelCapacity + std::size_t{workers} * (chunk + 1) + 1;
}

// Writes each rendered frame as often as the timeline shows it (movie time at the output
// rate).
FrameLoopResult encode_frames(SwfEncodeJob& job, FrameReceiver& frames, engine::Encoder& encoder,
                              render::FrameBufferPool& buffers) {
    FrameLoopResult r;
    const std::uint32_t total = job.plan.timeline.output_frames;
    std::size_t received = 0;
    while (auto frame = frames.receive()) {
        if (job.control.cancelled()) break;
        const std::uint32_t index = frame->frame;
        compose_frame(job.compose, frame->rgba);
        for (std::uint32_t copy = job.plan.timeline.repeats_of(received++); copy > 0; --copy) {
            if (auto st = encoder.write_frame(frame->rgba); !st) {
                pipeline_log().error("[Video Pipeline] Failed to write frame {}: {}", index, st.error().message());
                r.write_error = st.error();
                return r;
            }
            ++r.written;
            const auto done = static_cast<std::uint32_t>(std::min<std::uint64_t>(r.written, UINT32_MAX));
            job.control.progress->store(progress_percent(done, total));
            update_progress(job.ctx, done, total);
        }
        // Written through to FFmpeg: the pixels may be drawn over again.
        buffers.give_back(std::move(frame->rgba));
    }
    return r;
}

// The write error with what FFmpeg said when it ended (a write usually fails because
// FFmpeg has stopped, and only its own output tells why).
ConvertError with_ffmpeg_text(const ConvertError& write_error, const ConvertError& finish_error) {
    return ConvertError(write_error.kind(), write_error.detail() + "; " + finish_error.detail());
}

// A write error: FFmpeg is finished to learn how it ended. After a usable part of the
// output, the part is kept so it plays, but the run fails and says how many frames made
// it. The size is judged once FFmpeg has finished: before that, frames still in the pipe
// have not reached the file.
model::Result<fs::path> end_after_write_error(SwfEncodeJob& job, engine::Encoder& encoder,
                                              const FrameLoopResult& r) {
    const fs::path& output = job.config.output_path;
    const ConvertError& error = *r.write_error;
    if (r.written > kPartialOutputFrames) {
        pipeline_log().warn(
            "[Video Pipeline] Encode error after {} frames, but output exists ({} bytes). Attempting to finalize.",
            r.written, size_or_zero(output));
    }
    if (auto fin = encoder.finish(); !fin) {
        if (r.written > kPartialOutputFrames) {
            pipeline_log().error("[Video Pipeline] Failed to finalize after encode error: {}", fin.error().message());
        }
        engine::remove_incomplete_output(output);
        return model::fail(with_ffmpeg_text(error, fin.error()));
    }
    if (r.written <= kPartialOutputFrames) {
        engine::remove_incomplete_output(output);
        return model::fail(error);
    }
    if (size_or_zero(output) < kPartialOutputBytes) {
        remove_quietly(output);
        return model::fail(error);
    }
    pipeline_log().warn("[Video Pipeline] Partial output saved ({} frames)", r.written);
    return model::fail(ConvertError(error.kind(), fmt::format("{} ({} of {} frames written; partial output kept: {})",
                                                              error.detail(), r.written, job.plan.timeline.output_frames,
                                                              output.string())));
}

model::Result<fs::path> finish_output(SwfEncodeJob& job, engine::Encoder& encoder, std::uint64_t written) {
    const fs::path& output = job.config.output_path;
    pipeline_log().info("[Video Pipeline] Finalizing FFmpeg (muxing output)...");
    job.control.progress->store(99);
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
    if (!job.wav || !job.audio_sidecar) return;
    auto mp3 = engine::export_mp3(job.wav->path(), job.config.output_path, job.app);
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
        const auto& shown = job.plan.timeline.shown;
        RenderThreadInput input{std::move(sender), {},           job.control,
                                job.plan.render_width, job.plan.render_height, job.plan.start,
                                job.plan.end,          static_cast<std::uint32_t>(shown.size()), job.sources};
        input.load_movie = job.load_movie;
        input.shown = std::make_shared<const std::vector<std::uint32_t>>(shown);
        input.workers = render_worker_count(job.plan.render_width, job.plan.render_height, input.count(),
                                            job.plan.has_video, std::thread::hardware_concurrency());
        buffers = std::make_shared<render::FrameBufferPool>(frames_in_flight(input.workers));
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
    auto [sender, frames] = FrameChannel::create();
    RenderOutcome outcome;
    std::thread render;
    std::shared_ptr<render::FrameBufferPool> buffers;
    // The renderer loads the movie, sets up and fills the channel while FFmpeg is found,
    // probed and started.
    if (auto st = start_render(job, std::move(sender), outcome, render, buffers); !st) return model::fail(st.error());
    auto started = engine::Encoder::start(job.app, job.config);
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
        encoder.kill();
        return model::fail(ConvertError::render("Render thread panicked"));
    }
    if (!outcome.status) {
        pipeline_log().error("Render thread failed: {}", outcome.status.error().message());
        encoder.kill();
        return model::fail(outcome.status.error());
    }
    pipeline_log().info("Render thread completed successfully");
    if (r.written != expected) {
        pipeline_log().warn("[Video Pipeline] Frame count mismatch: encoded {} of {}", r.written, expected);
    }
    if (job.control.cancelled()) {
        pipeline_log().info("[Video Pipeline] Cancelled by user after {} frames", r.written);
        encoder.discard();
        return model::fail(stop_cancelled(job.control));
    }
    auto result = r.write_error ? end_after_write_error(job, encoder, r) : finish_output(job, encoder, r.written);
    if (!result) return result;

    pipeline_log().info("[Video Pipeline] Encoding complete, FFmpeg finalized");
    write_sidecar(job);
    job.control.set_state(PipelineState::Completed);
    job.control.progress->store(100);
    return result;
}

}  // namespace orvex::pipeline
