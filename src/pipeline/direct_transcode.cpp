/*
 * Builds one FFmpeg command that decodes, filters and encodes a video, runs it and judges its
 * result. can_transcode_directly builds the command once with dummy values to learn whether the
 * encoder options allow this road, and run_direct_transcode builds the real one through the same
 * transcode_args. run_ffmpeg then follows the process: progress comes in on its standard output,
 * the text for error messages on its standard error, while the run's control is polled for pause
 * and cancel. The output file is accepted only after the exit status, the error text and the file
 * itself have been checked.
 */
#include "pipeline/direct_transcode.hpp"

#include "engine/media/encoder.hpp"
#include "engine/media/ffmpeg_tool.hpp"
#include "engine/media/output_target.hpp"
#include "engine/media/process_registry.hpp"
#include "model/format_catalogue.hpp"
#include "pipeline/audio_only.hpp"
#include "platform/logging.hpp"
#include "swf/strings.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>

namespace orvex::pipeline {

namespace fs = std::filesystem;
using model::ConvertError;

namespace {

// The wait between two looks at the pause and cancel flags, so a request reaches FFmpeg after
// about 100 ms at most.
constexpr platform::Millis kPollStep{100};

// An encoder option list with a video filter of its own would collide with the one transcode_args
// adds for the same stream.
bool has_filter(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& a) { return a == "-vf" || a == "-filter_complex"; });
}

// "frame=N" lines of FFmpeg's progress report.
std::optional<std::uint32_t> progress_frame(std::string_view line) {
    // "frame=120" gives 120. Other report lines, a value that does not start with a digit and a
    // number beyond 32 bits give none.
    if (!line.starts_with("frame=")) return std::nullopt;
    line.remove_prefix(6);
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), n);
    if (ec != std::errc()) return std::nullopt;
    return n;
}

// No status together with cancelled being false means that FFmpeg never started; start_error then
// holds the reason.
struct Outcome {
    std::optional<platform::ExitStatus> status;
    std::string error_tail;
    bool cancelled = false;
    std::error_code start_error;
};

// Both output pipes are drained while this thread polls, since FFmpeg blocks once a pipe is full
// and would then never exit.
Outcome run_ffmpeg(const GenericRun& run, const std::vector<std::string>& args, std::uint32_t total) {
    const auto& c = *run.control;
    std::vector<std::string> argv{run.ffmpeg.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    generic_log().info("Starting FFmpeg transcode: {}", platform::join_args(argv));
    Outcome out;
    auto spawned = platform::ChildProcess::spawn(argv);
    if (!spawned) {
        out.start_error = spawned.error();
        return out;
    }
    auto& child = *spawned;
    engine::register_child(child);
    // Progress is measured against this number, so an unknown total of 0 becomes 1.
    const std::uint32_t denominator = total == 0 ? 1 : total;
    platform::OutputDrain progress(child.release_stdout(), [&](std::string_view line) {
        if (auto n = progress_frame(line); n && *n > 0) report_progress(c, run.ctx, *n, denominator);
    });
    platform::OutputDrain errors(child.release_stderr(), nullptr, 16u << 10);
    bool stopped = false;
    do {
        // The loop keeps polling while FFmpeg is stopped, so a cancel is also seen during a pause.
        if (c.cancelled()) {
            child.kill();
            // Waiting after the kill reaps the child, which would otherwise stay behind as a
            // zombie.
            out.status = child.wait();
            out.cancelled = true;
            break;
        }
        // A paused run holds FFmpeg itself; the PID is ours until the child is reaped.
        if (c.paused() != stopped) {
            // Remembers the state last signalled, so a signal goes out on a change and not at
            // every poll.
            stopped = c.paused();
            ::kill(child.pid(), stopped ? SIGSTOP : SIGCONT);
        }
    } while (!(out.status = child.wait(kPollStep)));
    // The drains end when the exited process has left its pipes at end of file; only then is the
    // error tail complete.
    progress.join();
    errors.join();
    out.error_tail = platform::tail_lines(swf::utf8_lossy(errors.tail()), 8);
    return out;
}

// The watermark's pixels as FFmpeg overlays them: straight alpha with the opacity applied.
// None when nothing would show.
model::Result<std::optional<engine::TempFile>> overlay_image(const engine::PreparedWatermark& wm) {
    // The cast comes first so that the product is computed in 64 bits: 40000 x 40000 x 4 would not
    // fit in 32.
    const std::size_t bytes = static_cast<std::size_t>(wm.width) * wm.height * 4;
    const float opacity = std::min(wm.opacity, 1.0f);
    // Written as a negated comparison so that a NaN opacity also counts as invisible. Too few
    // pixels for the stated size give none as well, which keeps the copy below inside the buffer.
    if (!(opacity > 0.0f) || bytes == 0 || wm.pixels.size() < bytes) return std::optional<engine::TempFile>{};
    std::vector<std::uint8_t> pixels(wm.pixels.begin(), wm.pixels.begin() + static_cast<std::ptrdiff_t>(bytes));
    // Bytes 3, 7, 11 and so on are the alpha values. With straight alpha the colours stay as they
    // are: alpha 200 at opacity 0.5 becomes 100.
    for (std::size_t i = 3; i < bytes; i += 4) {
        pixels[i] = static_cast<std::uint8_t>(std::lround(static_cast<float>(pixels[i]) * opacity));
    }
    auto file = engine::temp_file_with(pixels, "rgba");
    if (!file) return model::fail(file.error());
    return std::optional<engine::TempFile>(std::move(*file));
}

}  // namespace

bool can_transcode_directly(const GenericRun& run, const DecodeSizes& sizes, const FrameRange& range,
                            const ComposePlan& plan, const engine::EncoderConfig& config) {
    const auto& s = run.settings;
    // FFmpeg delivers frames at the encode size; only an image watermark is left to draw.
    if (plan.source_width != plan.width || plan.source_height != plan.height || plan.background || plan.crop ||
        plan.text_watermark)
        return false;
    if (range.trims() || wants_alpha(s)) return false;
    if (model::is_image_sequence(s.output_format) || s.output_format == model::OutputFormat::Gif) return false;
    TranscodeFilter filter{decode_filter(sizes, range, frame_timing(run.probe, s)), std::nullopt};
    // Only the presence of an overlay matters for this trial, so its name, size and place are
    // dummies and no file is written.
    if (plan.image_watermark) filter.overlay = TranscodeOverlay{"mark.rgba", 1, 1, 0, 0};
    // Software H.264 is enough for the question asked here and avoids waiting for the hardware
    // probe.
    return transcode_args(config, engine::software_h264(), run.input_path, filter, false).has_value();
}

// Takes the command of the raw-frame road, keeps what follows its "pipe:0" input and puts a new
// head with the real input and the filters before it. Both roads thus share their encoder options.
std::optional<std::vector<std::string>> transcode_args(const engine::EncoderConfig& config,
                                                       const engine::H264Encoder& h264, const fs::path& input,
                                                       const TranscodeFilter& filter, bool with_audio) {
    engine::EncoderConfig c = config;
    // A stand-in second input makes the audio options appear; it is dropped again below.
    c.audio_path = with_audio ? std::optional<fs::path>("audio.wav") : std::nullopt;
    auto raw = engine::encoder_args_with(c, h264);
    auto pipe = std::find(raw.begin(), raw.end(), "pipe:0");
    if (pipe == raw.end()) return std::nullopt;
    auto options = pipe + 1;
    if (with_audio && options != raw.end() && *options == "-i") options += 2;
    std::vector<std::string> encoder(options, raw.end());
    if (has_filter(encoder)) return std::nullopt;
    // The format's own sound limits join the timeline filter below: FFmpeg keeps one -af.
    std::string audio_chain = "aresample=async=1:first_pts=0";
    // An encoder list with "-af X" gives "aresample=async=1:first_pts=0,X". The text is copied
    // before the erase, which removes the option together with its value.
    if (auto af = std::find(encoder.begin(), encoder.end(), "-af"); af != encoder.end() && af + 1 != encoder.end()) {
        audio_chain += "," + *(af + 1);
        encoder.erase(af, af + 2);
    }
    // The progress report goes to standard output, where run_ffmpeg reads it. "-nostats" keeps the
    // running statistics out of standard error, so the error tail holds real messages.
    std::vector<std::string> args{"-y", "-loglevel", "warning", "-nostats", "-progress", "pipe:1",
                                  "-i", engine::ffmpeg_input_arg(input)};
    if (const auto& o = filter.overlay) {
        // The image is one raw frame; the overlay repeats it over every frame of the video.
        for (const char* a : {"-f", "rawvideo", "-pix_fmt", "rgba", "-s"}) args.emplace_back(a);
        // Raw pixels carry no header, so FFmpeg must be told their size before the input is named.
        args.push_back(fmt::format("{}x{}", o->width, o->height));
        args.emplace_back("-i");
        args.push_back(engine::ffmpeg_input_arg(o->image));
        // The chain runs before the overlay, so x and y count in pixels of the encode size. Chain
        // "scale=640:360" at (10, 20) gives
        // "[0:v:0]scale=640:360[base];[base][1:v]overlay=x=10:y=20:format=auto[v]".
        const std::string base = filter.chain ? fmt::format("[0:v:0]{}[base];[base]", *filter.chain) : "[0:v:0]";
        args.emplace_back("-filter_complex");
        args.push_back(fmt::format("{}[1:v]overlay=x={}:y={}:format=auto[v]", base, o->x, o->y));
        args.emplace_back("-map");
        args.emplace_back("[v]");
    } else {
        args.emplace_back("-map");
        args.emplace_back("0:v:0");
    }
    if (with_audio) {
        args.emplace_back("-map");
        // The question mark makes the mapping optional: an input without such a stream does not
        // fail.
        args.emplace_back("0:a:0?");
    }
    // The chain sets the frame timing; the muxer takes the frames as they come.
    args.emplace_back("-fps_mode");
    args.emplace_back("passthrough");
    // With an overlay the chain is already part of the filter graph, and FFmpeg refuses "-vf" on a
    // stream that comes out of one.
    if (filter.chain && !filter.overlay) {
        args.emplace_back("-vf");
        args.push_back(*filter.chain);
    }
    if (with_audio) {
        // The sound keeps its place on the timeline in every container, also in those
        // without a start offset per stream: a late start or a gap is filled with silence.
        args.emplace_back("-af");
        args.push_back(audio_chain);
    }
    args.insert(args.end(), encoder.begin(), encoder.end());
    return args;
}

model::Result<fs::path> run_direct_transcode(const GenericRun& run, const DecodeSizes& sizes,
                                             const FrameRange& range, const ComposePlan& plan,
                                             engine::EncoderConfig config, std::uint32_t progress_total) {
    const auto& c = *run.control;
    config.audio_path.reset();
    const bool audio = run.probe.has_audio;
    TranscodeFilter filter{decode_filter(sizes, range, frame_timing(run.probe, run.settings)), std::nullopt};
    // Declared at this level so that the image file outlives both possible FFmpeg runs; the second
    // one reads it again.
    std::optional<engine::TempFile> mark;
    if (plan.image_watermark) {
        auto made = overlay_image(*plan.image_watermark);
        if (!made) return model::fail(made.error());
        // An empty result means the watermark would not show, so the overlay stays unset and the
        // plain "-vf" form is used.
        if (*made) {
            const auto& wm = *plan.image_watermark;
            mark.emplace(std::move(**made));
            filter.overlay = TranscodeOverlay{mark->path(), wm.width, wm.height, wm.x, wm.y};
        }
    }
    // Outputs without H.264 never wait for the hardware-encoder probe.
    auto h264 = engine::uses_h264_encoder(config) ? engine::select_h264_encoder(false, run.ffmpeg)
                                                  : engine::software_h264();
    auto args = transcode_args(config, h264, run.input_path, filter, audio);
    if (!args) return model::fail(ConvertError::encoder("No direct transcode for this output"));
    auto out = run_ffmpeg(run, *args, progress_total);
    // A hardware encoder that fails is switched off and the encode done again in software.
    const bool stopped = out.cancelled || c.cancelled();
    // A run that never started or was stopped says nothing about the encoder, so neither is
    // repeated. The name check limits this to one retry, as the second run is already in software.
    if (out.status && !out.status->success() && !stopped && h264.name != engine::software_h264().name) {
        engine::disable_hw_encoder(h264.name);
        engine::remove_incomplete_output(run.output);
        args = transcode_args(config, engine::software_h264(), run.input_path, filter, audio);
        out = run_ffmpeg(run, *args, progress_total);
    }
    // The flag is read again because a cancel can arrive after the last poll; even a finished
    // output is then removed.
    if (out.cancelled || c.cancelled()) {
        remove_quietly(run.output);
        return model::fail(stop_cancelled(c));
    }
    if (!out.status) {
        return model::fail(engine::tool_start_error(
            out.start_error, ConvertError::encoder("Failed to start FFmpeg: " + out.start_error.message())));
    }
    // FFmpeg can end with status 0 although it could not finish writing the file.
    // A failure keeps what FFmpeg wrote only when it plays, and says so.
    if (auto io = engine::ffmpeg_file_error(out.error_tail, run.output, run.input_path)) {
        io->add_note(engine::settle_failed_output(run.output, engine::FfmpegTools::at(run.ffmpeg)));
        return model::fail(*io);
    }
    if (!out.status->success()) {
        auto e = ConvertError::encoder(
            fmt::format("FFmpeg failed with status {}. Stderr:\n{}", out.status->describe(), out.error_tail));
        e.add_note(engine::settle_failed_output(run.output, engine::FfmpegTools::at(run.ffmpeg)));
        return model::fail(std::move(e));
    }
    if (auto gone = engine::missing_output_error(run.output)) return model::fail(*gone);
    // A status of 0 does not prove that anything was written, so an empty file counts as a failure
    // and is deleted.
    const auto size = size_or_zero(run.output);
    if (size == 0) {
        remove_quietly(run.output);
        return model::fail(ConvertError::encoder("FFmpeg produced empty output: " + run.output.string()));
    }
    generic_log().info("[Generic Pipeline] Output ready: {} ({} bytes)", run.output.string(), size);
    // The sidecar comes after all checks, so a failed conversion does not reach this step.
    if (run.settings.export_audio_sidecar && audio) write_input_sidecar(run);
    return complete_run(c, run.output);
}

}  // namespace orvex::pipeline
