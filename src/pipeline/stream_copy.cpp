/*
 * Converts a media file without decoding it, by having FFmpeg copy its streams into the new
 * container. The decision falls in three stages: can_stream_copy weighs the settings against the
 * probe, streams_fit_format checks the codecs of the streams, and FFmpeg itself may still refuse.
 * run_stream_copy drives the last two and gives an empty optional when the run should be encoded
 * instead, while an error ends the run. A copy that is cancelled or fails has its output removed,
 * so an encode that follows starts clean.
 */
#include "pipeline/stream_copy.hpp"
#include "platform/logging.hpp"

#include "engine/media/encoder.hpp"
#include "engine/media/encoder_args.hpp"
#include "engine/media/output_target.hpp"
#include "engine/media/process_registry.hpp"
#include "model/format_catalogue.hpp"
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

// Also the longest a cancel goes unnoticed while FFmpeg is running.
constexpr platform::Millis kPollStep{50};

// Output containers that take the streams of an input kind unchanged.
bool same_family(std::uint8_t input_kind, OutputFormat out) {
    // The kind arrives as a plain number, so a value that matches no enumerator falls past the
    // switch and counts as no family. MP4 and MOV are close relatives and take each other's
    // streams.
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

// Formats made from decoded pictures or from sound alone; copying the input's streams cannot
// produce them.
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

// True means only that no setting asks for a changed picture, range or rate and that the
// containers match. The codecs are not known here; run_stream_copy checks them before it copies.
bool can_stream_copy(const model::SwfInfo& probe, const model::ConvertSettings& s) {
    if (s.watermark || s.crop || s.alpha_channel || s.background_color || has_text_watermark(s)) return false;
    if (needs_frames(s.output_format)) return false;
    if (s.start_frame.value_or(0) > 0) return false;
    // The end is exclusive, so with 100 frames an end of 100 trims nothing and may be copied,
    // while 99 needs a decoded run.
    if (s.end_frame && *s.end_frame < probe.total_frames) return false;
    if (auto w = requested_side(s.width); w && *w != probe.width) return false;
    if (auto h = requested_side(s.height); h && *h != probe.height) return false;
    // The tolerance lets rounded rates match: 30 asked of a 29.97 input differs by 0.03 and is
    // copied, 25 asked of 24 is not.
    if (auto fps = requested_fps(s.fps); fps && probe.fps > 0.0 && std::abs(*fps - probe.fps) > 0.05) return false;
    return same_family(probe.version, s.output_format);
}

namespace {

bool one_of(std::string_view v, std::initializer_list<std::string_view> set) {
    for (auto x : set) {
        if (v == x) return true;
    }
    return false;
}

// The video the format's encoder writes for `codec` (the codec choice counts only in mp4).
bool video_fits(const engine::StreamFacts& v, OutputFormat format, model::VideoCodec codec) {
    // For other formats the setting is replaced by the format's own codec, so a leftover choice
    // cannot turn down a stream that fits.
    if (format != OutputFormat::Mp4) codec = engine::default_video_codec(format);
    // yuvj420p has the same 8-bit 4:2:0 layout as yuv420p, in full range. Ten-bit streams carry
    // other names and are encoded.
    const bool yuv420 = one_of(v.pix_fmt, {"yuv420p", "yuvj420p"});
    // Any Windows Media video plays where the format's own does.
    if (format == OutputFormat::Wmv) return one_of(v.codec, {"msmpeg4v3", "wmv1", "wmv2", "wmv3", "vc1"}) && yuv420;
    switch (codec) {
        case model::VideoCodec::H264:
            return v.codec == "h264" && yuv420 && one_of(v.profile, {"Constrained Baseline", "Baseline", "Main", "High"});
        case model::VideoCodec::Hevc: return v.codec == "hevc" && yuv420 && v.profile == "Main";
        // A VP9 stream with no profile named passes too; the pixel format still holds it to 8-bit
        // 4:2:0.
        case model::VideoCodec::Vp9: return v.codec == "vp9" && yuv420 && one_of(v.profile, {"Profile 0", ""});
        case model::VideoCodec::ProRes: return v.codec == "prores" && v.pix_fmt == "yuv422p10le";
        case model::VideoCodec::Xvid: return v.codec == "mpeg4" && yuv420;
    }
    return false;
}

// The audio codecs each container takes.
bool audio_fits(const engine::StreamFacts& a, OutputFormat format) {
    const bool pcm = a.codec.starts_with("pcm_");
    switch (format) {
        case OutputFormat::Mp4: return one_of(a.codec, {"aac", "mp3", "ac3", "eac3", "alac"});
        case OutputFormat::Mov: return pcm || one_of(a.codec, {"aac", "mp3", "ac3", "eac3", "alac"});
        case OutputFormat::Flv:
            // The FLV audio header can state only a few fixed rates, so MP3 at 48000 Hz is turned
            // down.
            return a.codec == "aac" ||
                   (a.codec == "mp3" && (a.sample_rate == 44100 || a.sample_rate == 22050 || a.sample_rate == 11025));
        case OutputFormat::Avi: return one_of(a.codec, {"mp3", "mp2", "ac3", "pcm_s16le", "pcm_u8"});
        case OutputFormat::Wmv: return one_of(a.codec, {"wmav1", "wmav2", "wmapro", "mp3"});
        case OutputFormat::WebM: return one_of(a.codec, {"opus", "vorbis"});
        case OutputFormat::Mkv: return true;
        default: return false;
    }
}

}  // namespace

// Judges the first real video stream and every audio stream. Cover pictures, later videos and
// other stream types are passed over here and left for FFmpeg to accept or refuse. Without a real
// video stream the answer is false.
bool streams_fit_format(const std::vector<engine::StreamFacts>& streams, OutputFormat format,
                        model::VideoCodec codec) {
    bool video_seen = false;
    for (const auto& st : streams) {
        if (st.type == "video" && !st.cover && !video_seen) {
            video_seen = true;
            if (!video_fits(st, format, codec)) return false;
        } else if (st.type == "audio" && !audio_fits(st, format)) {
            return false;
        }
    }
    return video_seen;
}

model::Result<RemuxResult> stream_copy_remux(const fs::path& ffmpeg, const fs::path& input, const fs::path& output,
                                             const std::atomic<bool>& cancel) {
    // "-map 0" takes every stream of the input, where FFmpeg would otherwise pick one of each
    // type. "-y" keeps it from asking before it overwrites a file.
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
    // Reads the error output while the loop below waits; a full pipe would otherwise block FFmpeg
    // and the copy would never end.
    platform::OutputDrain err(child.release_stderr(), nullptr, 16u << 10);
    while (true) {
        // A stop leaves no output: a copy cut short has no index.
        if (cancel.load()) {
            // FFmpeg must be gone before the file is removed, or it could still be writing to it.
            // Its end also closes the error pipe, which lets the drain finish.
            child.kill();
            child.wait();
            err.join();
            remove_quietly(output);
            return model::fail(cancelled_error());
        }
        auto status = child.wait(kPollStep);
        if (!status) continue;
        err.join();
        // Catches a cancel that came during the last wait, so that it is not taken for a finished
        // or refused copy.
        if (cancel.load()) {
            remove_quietly(output);
            return model::fail(cancelled_error());
        }
        if (auto fault = drain_fault({&err})) {
            remove_quietly(output);
            return model::fail(*fault);
        }
        const std::string errors = swf::utf8_lossy(err.tail());
        // FFmpeg can end with status 0 although it could not finish writing the file.
        if (auto io = engine::ffmpeg_file_error(errors, output, input)) {
            remove_quietly(output);
            return model::fail(*io);
        }
        // Checked after the file errors, because those would stop an encode as well. What remains
        // is taken as FFmpeg not accepting the streams, and Refused is a plain result so that the
        // caller can go on to encode.
        if (!status->success()) {
            generic_log().warn("[Generic Pipeline] Stream copy refused ({}): {}", status->describe(),
                               platform::tail_lines(errors, 8));
            remove_quietly(output);
            return RemuxResult::Refused;
        }
        // A copy into a folder removed meanwhile ends "well" with nothing left to show for it.
        if (auto gone = engine::missing_output_error(output)) return model::fail(*gone);
        std::error_code ec;
        auto size = fs::file_size(output, ec);
        if (ec || size == 0) {
            remove_quietly(output);
            return model::fail(ConvertError::encoder("Stream-copy produced empty output"));
        }
        return RemuxResult::Copied;
    }
}

model::Result<std::optional<fs::path>> run_stream_copy(const GenericRun& run) {
    const auto& c = *run.control;
    const model::VideoCodec codec = run.settings.video_codec.value_or(engine::default_video_codec(run.settings.output_format));
    auto streams = engine::probe_streams(run.input_path, run.app_settings);
    // A failed stream probe is no error of the run: it only means that the copy cannot be vouched
    // for, and encoding takes over.
    if (!streams || !streams_fit_format(*streams, run.settings.output_format, codec)) {
        generic_log().info("[Generic Pipeline] Streams do not fit {} as they are; encoding",
                           model::extension_of(run.settings.output_format));
        return std::optional<fs::path>();
    }
    generic_log().info("[Generic Pipeline] Stream-copy remux: {} -> {}", run.input_path.string(), run.output.string());
    // The copy reports no frames of its own, so progress stands at 49 (1 of 2, rounded down from
    // 49.5) until it ends.
    report_progress(c, run.ctx, 1, 2);
    auto copied = stream_copy_remux(run.ffmpeg, run.input_path, run.output, *c.cancel);
    if (!copied) {
        // stream_copy_remux is handed only the cancel cell, so the run's state has to be set here.
        if (copied.error().is_cancelled()) c.set_state(PipelineState::Cancelled);
        return model::fail(copied.error());
    }
    if (*copied == RemuxResult::Refused) {
        generic_log().info("[Generic Pipeline] FFmpeg refused the stream copy; encoding");
        return std::optional<fs::path>();
    }
    // A cancel can still arrive after FFmpeg has ended; the finished file then goes too, before
    // any sidecar is written.
    if (c.cancelled()) {
        remove_quietly(run.output);
        return model::fail(stop_cancelled(c));
    }
    if (run.settings.export_audio_sidecar && run.probe.has_audio) write_input_sidecar(run);
    // 1 of 1 gives 99 in the cells and the job record; complete_run then raises the cells to 100.
    report_progress(c, run.ctx, 1, 1);
    return std::optional<fs::path>(complete_run(c, run.output));
}

}  // namespace orvex::pipeline
