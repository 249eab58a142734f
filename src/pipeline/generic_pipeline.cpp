#include "pipeline/generic_pipeline.hpp"
#include "platform/logging.hpp"

#include "engine/frames/image_sequence.hpp"
#include "engine/media/encoder.hpp"
#include "engine/media/output_target.hpp"
#include "engine/media/process_registry.hpp"
#include "model/format_catalogue.hpp"
#include "model/settings_file.hpp"
#include "pipeline/audio_only.hpp"
#include "pipeline/compose.hpp"
#include "pipeline/direct_transcode.hpp"
#include "pipeline/encoder_probe.hpp"
#include "pipeline/generic_decoder.hpp"
#include "pipeline/generic_image_sequence.hpp"
#include "pipeline/output_path.hpp"
#include "pipeline/stream_copy.hpp"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <system_error>

namespace orvex::pipeline {

namespace fs = std::filesystem;
using model::ConvertError;

namespace {

// The error of a run that stopped with frames encoded: the output is finished and kept
// for the user, but the run failed.
ConvertError partial_failure(const ConvertError& cause, const fs::path& output, std::uint64_t frames) {
    return ConvertError(cause.kind(), fmt::format("{} (partial output kept: {}, {} frames written)", cause.detail(),
                                                  output.string(), frames));
}

struct EncodedRoad {
    const GenericRun& run;
    const DecodeSizes& sizes;
    const FrameRange& range;
    std::uint32_t progress_total;
    FrameTiming timing;
    model::VideoCodec codec;
    std::optional<fs::path> wav;

    model::Result<fs::path> go();
    model::Result<fs::path> finish(engine::Encoder& encoder, const PumpResult& r);
    void drop_wav() {
        if (wav) remove_quietly(*wav);
    }
};

model::Result<fs::path> EncodedRoad::go() {
    const auto& s = run.settings;
    const auto& c = *run.control;
    const bool sequence = model::is_image_sequence(s.output_format);
    generic_log().info("[Generic Pipeline] Starting: {}x{}, {} frames (progress_total={}), codec={}",
                       sizes.decode_width, sizes.decode_height, range.count, progress_total,
                       model::to_log_text(codec));
    ComposePlan plan;
    plan.source_width = plan.width = sizes.encode_width;
    plan.source_height = plan.height = sizes.encode_height;
    plan.background = background_for(s);
    if (sizes.crop) {
        generic_log().info("[Generic Pipeline] Encode size {}x{} (decode {}x{}, crop={} → scaled to fill)",
                           sizes.encode_width, sizes.encode_height, sizes.decode_width, sizes.decode_height,
                           crop_text(sizes.crop));
    }
    if (auto st = prepare_watermarks(s, plan); !st) return model::fail(st.error());

    engine::EncoderConfig config =
        encoder_config_for(s, run.output, timing.output_fps, sizes.encode_width, sizes.encode_height, codec);
    if (!sequence && can_transcode_directly(run, sizes, range, plan, config)) {
        if (c.cancelled()) {
            c.set_state(PipelineState::Cancelled);
            return model::fail(cancelled_error());
        }
        return run_direct_transcode(run, sizes, range, plan, config, progress_total);
    }

    if (!sequence && s.output_format != model::OutputFormat::Gif && run.probe.has_audio) {
        generic_log().info("[Generic Pipeline] Extracting audio...");
        fs::path path = engine::temp_file_path("wav");
        if (auto st = extract_audio_track(run.ffmpeg, run.input, path, audio_window(range, timing.input_fps)); st) {
            generic_log().info("[Generic Pipeline] Audio extracted -> {}", path.string());
            wav = path;
        } else {
            generic_log().warn("[Generic Pipeline] Audio extraction failed: {}", st.error().message());
            remove_quietly(path);
        }
    }
    config.audio_path = wav;
    if (c.cancelled()) {
        drop_wav();
        c.set_state(PipelineState::Cancelled);
        return model::fail(cancelled_error());
    }
    DecoderRequest request{run.input, sizes.encode_width, sizes.encode_height, decode_filter(sizes, range, timing)};
    if (sequence) {
        // Images have no sound to line up with: without a rate change each decoded frame
        // gives one image.
        if (!requested_fps(s.fps)) request.filter = decode_filter(sizes, range);
        auto folder = engine::create_image_sequence_folder(run.folder, run.output, run.stem, s.output_format);
        if (!folder) return model::fail(folder.error());
        return decode_to_image_sequence(run, request, plan, range, progress_total, *folder);
    }

    auto decoder = GenericDecoder::start(run.ffmpeg, request);
    if (!decoder) {
        drop_wav();
        return model::fail(decoder.error());
    }
    auto encoder = engine::Encoder::start(run.app, config);
    if (!encoder) {
        decoder->end(true);
        drop_wav();
        return model::fail(encoder.error());
    }
    generic_log().info("[Generic Pipeline] Encoder initialized, waiting for decoded frames...");
    // A range cut on the rate grid ends in the filter; one cut by frame count stops here too.
    std::optional<std::uint32_t> limit;
    if (range.end && timing.input_fps <= 0.0) limit = range.count;
    auto sink = [&](std::span<const std::uint8_t> frame, std::uint32_t index) -> model::Status {
        auto st = encoder->write_frame(frame);
        if (!st) generic_log().error("[Generic Pipeline] Encode error at frame {}: {}", index + 1, st.error().message());
        return st;
    };
    auto r = pump_frames(*decoder, c, run.ctx, plan, limit, progress_total, sink);
    return finish(*encoder, r);
}

model::Result<fs::path> EncodedRoad::finish(engine::Encoder& encoder, const PumpResult& r) {
    const auto& c = *run.control;
    const std::uint64_t written = encoder.frames_written();
    if (r.cancelled || c.cancelled()) {
        encoder.discard();
        drop_wav();
        c.set_state(PipelineState::Cancelled);
        return model::fail(cancelled_error());
    }
    const std::optional<ConvertError> failure = r.sink_error ? r.sink_error : r.decoder_error;
    if (failure) {
        if (written <= kPartialOutputFrames) {
            encoder.kill();
            // Nothing of the input made it: no file at all is better than a broken one.
            if (written == 0) remove_quietly(run.output);
            engine::remove_incomplete_output(run.output);
            drop_wav();
            return model::fail(*failure);
        }
        generic_log().warn("[Generic Pipeline] Encode error after {} frames, output exists ({} bytes). Finalizing.",
                           written, size_or_zero(run.output));
        auto finished = encoder.finish();
        drop_wav();
        if (!finished) {
            generic_log().error("[Generic Pipeline] Finalize failed: {}", finished.error().message());
            engine::remove_incomplete_output(run.output);
            return model::fail(*failure);
        }
        // Judged once FFmpeg has finished: frames still in the pipe had not reached the file.
        if (size_or_zero(run.output) < kPartialOutputBytes) {
            remove_quietly(run.output);
            return model::fail(*failure);
        }
        return model::fail(partial_failure(*failure, run.output, written));
    }
    generic_log().info("[Generic Pipeline] Finalizing FFmpeg (muxing)...");
    c.progress->store(99);
    if (auto st = encoder.finish(); !st) {
        drop_wav();
        return model::fail(st.error());
    }
    const auto size = size_or_zero(run.output);
    if (size == 0) {
        remove_quietly(run.output);
        drop_wav();
        return model::fail(ConvertError::encoder("FFmpeg produced empty output: " + run.output.string()));
    }
    generic_log().info("[Generic Pipeline] Output ready: {} ({} bytes)", run.output.string(), size);
    if (wav && run.settings.export_audio_sidecar) write_audio_sidecar(*wav, run);
    drop_wav();
    c.set_state(PipelineState::Completed);
    c.progress->store(100);
    return run.output;
}

}  // namespace

std::uint32_t generic_progress_total(const model::SwfInfo& probe, const FrameRange& range, double fps,
                                     std::uint32_t decode_width, std::uint32_t decode_height) {
    if (range.count > 0) return range.count;
    std::uint32_t total = 0;
    const std::uint32_t frame_bytes = decode_width * decode_height * 4u;  // wraps as the estimate always has
    if (fps > 0.0 && probe.duration_secs > 0.0) {
        const double frames = std::round(probe.duration_secs * fps);
        total = frames >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(std::max(frames, 0.0));
    } else if (probe.file_size != 0 && frame_bytes != 0) {
        total = static_cast<std::uint32_t>(probe.file_size * 10 / frame_bytes);
    }
    return total;
}

model::Result<fs::path> run_generic_pipeline(GenericRunInput in) {
    if (!in.control) in.control = std::make_shared<PipelineControl>();
    const auto& c = *in.control;
    c.set_state(PipelineState::Running);
    c.progress->store(1);
    c.current_frame->store(0);
    if (in.ctx.jobs) {
        std::lock_guard lock(in.ctx.jobs->mutex);
        if (auto* job = in.ctx.jobs->find(in.ctx.job_id); job && model::is_active(job->status)) {
            job->progress = 0;
            job->current_frame = 0;
        }
    }

    GenericRun run;
    run.control = in.control;
    run.ffmpeg = model::resolve_ffmpeg_path(in.app_settings);
    run.input = std::move(in.input_path);
    run.probe = std::move(in.probe);
    run.settings = std::move(in.settings);
    run.app = std::move(in.app_settings);
    run.ctx = std::move(in.ctx);
    const auto format = run.settings.output_format;

    // A file that has gone since it was probed is named, not left to FFmpeg to report.
    if (std::error_code ec; !fs::exists(run.input, ec)) {
        return model::fail(ConvertError::io_at("Cannot read input file", run.input,
                                               ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    auto folder = prepare_output_folder(run.settings, run.app);
    if (!folder) return model::fail(folder.error());
    run.folder = *folder;
    run.stem = output_stem(run.input);
    run.output = choose_output_path(in.output_path, run.folder, run.stem, format);
    // Every road fails here, naming the folder, rather than in FFmpeg with a vaguer cause.
    if (auto st = engine::check_output_target(run.output); !st) return model::fail(st.error());
    if (!model::is_image_sequence(format)) {
        if (auto st = refuse_output_over_input(run.output, run.input); !st) return model::fail(st.error());
        remove_old_output(run.output);
    }
    if (model::is_audio_only(format)) return run_audio_only(run);
    const model::VideoCodec codec = run.settings.video_codec.value_or(engine::default_video_codec(format));
    if (can_stream_copy(run.probe, run.settings)) {
        auto copied = run_stream_copy(run);
        if (!copied) return model::fail(copied.error());
        if (*copied) return **copied;
    }
    const auto probing = probe_encoders_ahead(run.app, run.settings);

    auto sizes = decode_sizes(run.probe, run.settings);
    if (!sizes) return model::fail(sizes.error());
    const FrameRange range = frame_range(run.probe, run.settings);
    const FrameTiming timing = frame_timing(run.probe, run.settings);
    std::uint32_t total =
        generic_progress_total(run.probe, range, timing.output_fps, sizes->decode_width, sizes->decode_height);
    // A range counts input frames; the run delivers them at the output rate.
    if (range.count > 0 && timing.input_fps > 0.0) {
        total = static_cast<std::uint32_t>(
            std::min(std::round(range.count * timing.output_fps / timing.input_fps), 4294967295.0));
    }
    EncodedRoad road{run, *sizes, range, total, timing, codec, std::nullopt};
    return road.go();
}

model::Result<fs::path> generic_pipeline_worker(GenericRunInput in) {
    try {
        return run_generic_pipeline(std::move(in));
    } catch (const std::bad_alloc&) {
        return model::fail(ConvertError::system("out of memory"));
    } catch (const std::exception& e) {
        return model::fail(ConvertError::system(e.what()));
    }
}

}  // namespace orvex::pipeline
