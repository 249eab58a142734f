#include "pipeline/stream_copy.hpp"
#include "platform/logging.hpp"

#include "engine/media/encoder.hpp"
#include "engine/media/encoder_args.hpp"
#include "engine/media/process_registry.hpp"
#include "pipeline/audio_only.hpp"
#include "pipeline/compose.hpp"
#include "swf/strings.hpp"

#include <cmath>
#include <system_error>
#include <thread>

namespace orvex::pipeline {

namespace fs = std::filesystem;
using model::ConvertError;
using model::InputFormat;
using model::OutputFormat;

namespace {

constexpr platform::Millis kPollStep{50};

// Output containers that take the streams of an input kind unchanged.
bool same_family(std::uint8_t input_kind, OutputFormat out) {
    switch (static_cast<InputFormat>(input_kind)) {
        case InputFormat::Flv: return out == OutputFormat::Flv;
        case InputFormat::Avi: return out == OutputFormat::Avi;
        case InputFormat::Mp4:
        case InputFormat::Mov: return out == OutputFormat::Mp4 || out == OutputFormat::Mov;
        case InputFormat::WebM: return out == OutputFormat::WebM;
        case InputFormat::Mkv: return out == OutputFormat::Mkv;
        case InputFormat::Wmv: return out == OutputFormat::Wmv;
        case InputFormat::Swf: return false;
    }
    return false;
}

bool needs_frames(OutputFormat f) {
    switch (f) {
        case OutputFormat::Gif:
        case OutputFormat::PngSeq:
        case OutputFormat::BmpSeq:
        case OutputFormat::JpgSeq:
        case OutputFormat::TiffSeq:
        case OutputFormat::Mp3:
        case OutputFormat::Wav: return true;
        default: return false;
    }
}

}  // namespace

bool can_stream_copy(const model::SwfInfo& probe, const model::ConvertSettings& s) {
    if (s.watermark || s.crop || s.alpha_channel || s.background_color || has_text_watermark(s)) return false;
    if (needs_frames(s.output_format)) return false;
    if (s.start_frame.value_or(0) > 0) return false;
    if (s.end_frame && *s.end_frame < probe.total_frames) return false;
    if (auto w = requested_side(s.width); w && *w != probe.width) return false;
    if (auto h = requested_side(s.height); h && *h != probe.height) return false;
    if (auto fps = requested_fps(s.fps); fps && probe.fps > 0.0 && std::abs(*fps - probe.fps) > 0.05) return false;
    return same_family(probe.version, s.output_format);
}

model::Status stream_copy_remux(const fs::path& ffmpeg, const fs::path& input, const fs::path& output,
                                const std::atomic<bool>& cancel) {
    std::vector<std::string> argv{ffmpeg.string(), "-y", "-loglevel", "warning", "-i", engine::ffmpeg_input_arg(input),
                                  "-map", "0", "-c", "copy", engine::ffmpeg_output_arg(output)};
    platform::SpawnOptions opts;
    opts.pipe_stdout = false;
    auto spawned = platform::ChildProcess::spawn(argv, opts);
    if (!spawned) {
        return model::fail(engine::tool_start_error(
            spawned.error(), ConvertError::encoder("Failed to start stream-copy FFmpeg: " + spawned.error().message())));
    }
    auto& child = *spawned;
    engine::register_child(child);
    platform::OutputDrain err(child.release_stderr(), nullptr, 16u << 10);
    while (true) {
        // A stop leaves no output: a copy cut short has no index.
        if (cancel.load()) {
            child.kill();
            child.wait();
            err.join();
            remove_quietly(output);
            return model::fail(cancelled_error());
        }
        auto status = child.wait(kPollStep);
        if (!status) continue;
        err.join();
        if (cancel.load()) {
            remove_quietly(output);
            return model::fail(cancelled_error());
        }
        if (!status->success()) {
            generic_log().warn("[Generic Pipeline] Stream copy failed ({}): {}", status->describe(),
                       platform::tail_lines(swf::utf8_lossy(err.tail()), 8));
            engine::remove_incomplete_output(output);
            return model::fail(ConvertError::encoder("FFmpeg stream-copy failed (incompatible codecs for remux)"));
        }
        std::error_code ec;
        auto size = fs::file_size(output, ec);
        if (ec || size == 0) {
            remove_quietly(output);
            return model::fail(ConvertError::encoder("Stream-copy produced empty output"));
        }
        return {};
    }
}

model::Result<fs::path> run_stream_copy(const GenericRun& run) {
    const auto& c = *run.control;
    generic_log().info("[Generic Pipeline] Stream-copy remux: {} -> {}", run.input.string(), run.output.string());
    c.progress->store(50);
    update_progress(run.ctx, 1, 2);
    if (auto st = stream_copy_remux(run.ffmpeg, run.input, run.output, *c.cancel); !st) {
        if (st.error().is_cancelled()) c.set_state(PipelineState::Cancelled);
        return model::fail(st.error());
    }
    if (c.cancelled()) {
        remove_quietly(run.output);
        c.set_state(PipelineState::Cancelled);
        return model::fail(cancelled_error());
    }
    if (run.settings.export_audio_sidecar && run.probe.has_audio) write_input_sidecar(run);
    c.progress->store(100);
    update_progress(run.ctx, 1, 1);
    c.set_state(PipelineState::Completed);
    return run.output;
}

}  // namespace orvex::pipeline
