/*
 * Runs one media job from its route to a finished output, trying the cheaper roads before the full
 * decode. run_generic_pipeline checks input and output, then takes the sound-only road, the stream
 * copy or an EncodedRoad. EncodedRoad::go may still pass the job to a direct transcode or to the
 * image writer; otherwise it pumps frames from a decoder process into an encoder and finish
 * settles the result. The GenericRun filled at the start is shared by these steps, so its folder,
 * stem and output must be set before a road is chosen.
 */
#include "pipeline/generic_pipeline.hpp"
#include "platform/logging.hpp"

#include "engine/frames/image_sequence.hpp"
#include "engine/media/encoder.hpp"
#include "engine/media/media_probe.hpp"
#include "engine/media/output_target.hpp"
#include "engine/media/process_registry.hpp"
#include "model/format_catalogue.hpp"
#include "model/settings_file.hpp"
#include "pipeline/audio_only.hpp"
#include "pipeline/compose.hpp"
#include "pipeline/conversion_router.hpp"
#include "pipeline/direct_transcode.hpp"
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

// Holds references to the run, sizes and range of its caller, so it must not outlive them. It is
// built as an aggregate, so the order of the fields is the order of the initializer in
// run_generic_pipeline.
struct EncodedRoad {
    const GenericRun& run;
    const DecodeSizes& sizes;
    const FrameRange& range;
    std::uint32_t progress_total;
    FrameTiming timing;
    model::VideoCodec codec;
    std::optional<engine::TempFile> wav;  // the sound beside the video; removed with the road

    model::Result<fs::path> go();
    model::Result<fs::path> finish(engine::Encoder& encoder, const PumpResult& r);
};

// Order matters here: the compose plan comes first because the encoder configuration and the
// direct-transcode test build on it, and the sound is extracted before the encoder starts because
// its path is part of that configuration.
model::Result<fs::path> EncodedRoad::go() {
    const auto& s = run.settings;
    const auto& c = *run.control;
    const bool sequence = model::is_image_sequence(s.output_format);
    generic_log().info("[Generic Pipeline] Starting: {}x{}, {} frames (progress_total={}), codec={}",
                       sizes.decode_width, sizes.decode_height, range.count, progress_total,
                       model::to_log_text(codec));
    ComposePlan plan;
    // Source and target size are both the encode size, since the decoder's filter has already
    // cropped and scaled each frame.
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
    // Tested before the sound is extracted, so a job that can skip the frame loop makes no
    // temporary sound file here.
    if (!sequence && can_transcode_directly(run, sizes, range, plan, config)) {
        if (c.cancelled()) return model::fail(stop_cancelled(c));
        return run_direct_transcode(run, sizes, range, plan, config, progress_total);
    }

    if (!sequence && s.output_format != model::OutputFormat::Gif && run.probe.has_audio) {
        generic_log().info("[Generic Pipeline] Extracting audio...");
        // The window is worked out with the input rate because the range counts input frames. A
        // failed extraction is only logged: wav stays empty and the video is encoded without
        // sound.
        if (auto extracted = extract_audio_to_temp(run, audio_window(range, timing.input_fps))) {
            generic_log().info("[Generic Pipeline] Audio extracted -> {}", extracted->path().string());
            wav = std::move(*extracted);
        } else {
            generic_log().warn("[Generic Pipeline] Audio extraction failed: {}", extracted.error().message());
        }
    }
    if (wav) config.audio_path = wav->path();
    // Extraction may have taken a while, so a cancel is looked for again before a folder is
    // created or a process started.
    if (c.cancelled()) return model::fail(stop_cancelled(c));
    // Asks for frames of the encode size, the same size the plan and the encoder configuration
    // were given.
    DecoderRequest request{run.input_path, sizes.encode_width, sizes.encode_height,
                           decode_filter(sizes, range, timing), run.video_decoder};
    if (sequence) {
        // Images have no sound to line up with: without a rate change each decoded frame
        // gives one image.
        if (!requested_fps(s.fps)) request.filter = decode_filter(sizes, range);
        auto folder = engine::create_image_sequence_folder(run.folder, run.output, run.stem, s.output_format);
        if (!folder) return model::fail(folder.error());
        return decode_to_image_sequence(run, request, plan, range, progress_total, *folder);
    }

    auto decoder = GenericDecoder::start(run.ffmpeg, request);
    if (!decoder) return model::fail(decoder.error());
    auto encoder = engine::Encoder::start(run.app_settings, config, c.cancel);
    // The decoder is already running at this point, so it is killed at once instead of being
    // waited for.
    if (!encoder) {
        decoder->end(true);
        return model::fail(encoder.error());
    }
    generic_log().info("[Generic Pipeline] Encoder initialized, waiting for decoded frames...");
    // A range cut on the rate grid ends in the filter; one cut by frame count stops here too.
    std::optional<std::uint32_t> limit;
    // Without a known input rate the range is cut by frame count, so frames 20 to 50 end the loop
    // after 30. With a known rate the count of delivered frames can differ from range.count, and a
    // limit would cut the output short.
    if (range.end && timing.input_fps <= 0.0) limit = range.count;
    // The index starts at 0 and is logged from 1. The status goes back to pump_frames, which
    // reports a failure as sink_error.
    auto sink = [&](std::span<const std::uint8_t> frame, std::uint32_t index) -> model::Status {
        auto st = encoder->write_frame(frame);
        if (!st) generic_log().error("[Generic Pipeline] Encode error at frame {}: {}", index + 1, st.error().message());
        return st;
    };
    auto r = pump_frames(*decoder, c, run.ctx, plan, limit, progress_total, sink);
    return finish(*encoder, r);
}

// Settles the run in order of precedence: cancel, then a failed frame, then finalizing the output.
// wav is a member so that the sound file still exists while the encoder muxes it and the sidecar
// is written.
model::Result<fs::path> EncodedRoad::finish(engine::Encoder& encoder, const PumpResult& r) {
    const auto& c = *run.control;
    // The control is asked as well as the pump result, because a cancel can arrive after the last
    // frame was taken.
    if (r.cancelled || c.cancelled()) {
        encoder.discard();
        return model::fail(stop_cancelled(c));
    }
    // A sink error is preferred to a decoder error when both are set.
    if (auto failure = r.sink_error ? r.sink_error : r.decoder_error) {
        return end_after_frame_failure(encoder, {*failure, encoder.frames_written(), progress_total, run.output},
                                       generic_log(), "[Generic Pipeline]");
    }
    generic_log().info("[Generic Pipeline] Finalizing FFmpeg (muxing)...");
    const auto size = finish_output(encoder, run.output);
    if (!size) return model::fail(size.error());
    generic_log().info("[Generic Pipeline] Output ready: {} ({} bytes)", run.output.string(), *size);
    // Written only once the video itself has been finished, so a failed run leaves no sidecar from
    // here.
    if (wav && run.settings.export_audio_sidecar) write_audio_sidecar(wav->path(), run);
    return complete_run(c, run.output);
}

}  // namespace

std::uint32_t generic_progress_total(const model::SwfInfo& probe, const FrameRange& range, double fps,
                                     std::uint32_t decode_width, std::uint32_t decode_height) {
    if (range.count > 0) return range.count;
    std::uint32_t total = 0;
    const std::uint32_t frame_bytes = decode_width * decode_height * 4u;  // wraps as the estimate always has
    if (fps > 0.0 && probe.duration_secs > 0.0) {
        const double frames = std::round(probe.duration_secs * fps);
        // Clamped before the cast, because converting a double that does not fit the integer type
        // is undefined. For example, 10.02 seconds at 25 frames per second gives 250.5, which
        // rounds to 251.
        total = frames >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(std::max(frames, 0.0));
    } else if (probe.file_size != 0 && frame_bytes != 0) {
        // A file of 1,000,000 bytes decoded at 100 x 100 has 40,000 bytes per frame and is
        // estimated at 250 frames.
        total = static_cast<std::uint32_t>(probe.file_size * 10 / frame_bytes);
    }
    return total;
}

model::Result<fs::path> run_generic_pipeline(GenericRoute route) {
    GenericRun run{std::move(route.request), std::move(route.probe), std::move(route.video_decoder)};
    if (auto st = begin_run(run); !st) return model::fail(st.error());
    run.ffmpeg = model::resolve_ffmpeg_path(run.app_settings);
    const auto format = run.settings.output_format;
    // Sound-only media makes sound only: a picture format is refused before anything is
    // made or replaced.
    if (!engine::has_picture(run.probe) && !model::is_audio_only(format)) {
        return model::fail(ConvertError::config(engine::no_picture_text(run.input_path)));
    }

    // A file that has gone since it was probed is named, not left to FFmpeg to report.
    if (auto st = check_input_file(run.input_path); !st) return model::fail(st.error());
    auto folder = prepare_output_folder(run.settings, run.app_settings);
    if (!folder) return model::fail(folder.error());
    run.folder = *folder;
    run.stem = input_stem(run.input_path);
    // Needs the folder and stem set just above, and every later check works on this path.
    run.output = run_output_path(run.output_path, run.folder, run.stem, format);
    // Every road fails here, naming the folder, rather than in FFmpeg with a vaguer cause.
    // A sequence whose folder is there already (its job restarted) goes to a numbered folder
    // beside it, which the sequence writer creates and reports on.
    const bool sequence = model::is_image_sequence(format);
    // The error_code overload keeps a failed lookup from throwing; such a path counts as no
    // directory and is checked like any other.
    if (std::error_code ec; !(sequence && fs::is_directory(run.output, ec))) {
        if (auto st = engine::check_output_target(run.output); !st) return model::fail(st.error());
    }
    if (!sequence) {
        // Must stay ahead of the removal below, which would otherwise be given the input file when
        // both paths are the same.
        if (auto st = refuse_output_over_input(run.output, run.input_path); !st) return model::fail(st.error());
        remove_old_output(run.output);
    }
    if (model::is_audio_only(format)) return run_audio_only(run);
    const model::VideoCodec codec = run.settings.video_codec.value_or(engine::default_video_codec(format));
    if (can_stream_copy(run.probe, run.settings)) {
        auto copied = run_stream_copy(run);
        if (!copied) return model::fail(copied.error());
        // An empty result without an error means that no copy was made, and the run goes on to the
        // decoding road.
        if (*copied) return **copied;
    }
    auto sizes = decode_sizes(run.probe, run.settings);
    if (!sizes) return model::fail(sizes.error());
    const FrameRange range = frame_range(run.probe, run.settings);
    const FrameTiming timing = frame_timing(run.probe, run.settings);
    std::uint32_t total =
        generic_progress_total(run.probe, range, timing.output_fps, sizes->decode_width, sizes->decode_height);
    // A range counts input frames; the run delivers them at the output rate.
    if (range.count > 0 && timing.input_fps > 0.0) {
        // 100 input frames at 25 per second delivered at 30 give a total of 120. The estimate from
        // the duration needs no such step, as it already uses the output rate.
        total = static_cast<std::uint32_t>(
            std::min(std::round(range.count * timing.output_fps / timing.input_fps), 4294967295.0));
    }
    EncodedRoad road{run, *sizes, range, total, timing, codec, std::nullopt};
    return road.go();
}

model::Result<fs::path> generic_pipeline_worker(GenericRoute route) {
    // The route is moved into the run, so the callable is good for one call only.
    return run_guarded([&] { return run_generic_pipeline(std::move(route)); });
}

}  // namespace orvex::pipeline
