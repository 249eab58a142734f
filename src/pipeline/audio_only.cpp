/*
 * Turns an input's sound into a WAV through FFmpeg, then makes the audio-only outputs or an MP3
 * side file from it. An audio-only run goes from the frame range to a time window, to FFmpeg's
 * arguments, to a temporary WAV and on to the encoder that writes the output. The WAV belongs to a
 * TempFile object, which must stay in scope until the step reading it has returned. Errors end an
 * audio-only run, while those of the side file are merely logged.
 */
#include "pipeline/audio_only.hpp"
#include "platform/logging.hpp"

#include "engine/media/audio.hpp"
#include "engine/media/encoder_args.hpp"
#include "engine/media/ffmpeg_tool.hpp"
#include "engine/media/encoder.hpp"
#include "swf/strings.hpp"

#include <fmt/format.h>

#include <fstream>
#include <system_error>

namespace orvex::pipeline {

namespace fs = std::filesystem;
using model::ConvertError;

namespace {

constexpr std::size_t kErrorChars = 500;

// True when the WAV's data chunk holds at least one sample (FFmpeg writes a bare header
// when the input has no sound in the asked stretch).
bool wav_has_samples(const fs::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Cut to the bytes really read, so that a short file's filler zeros are not taken for chunks;
    // a file that cannot be opened leaves nothing and counts as having no samples.
    head.resize(static_cast<std::size_t>(in.gcount()));
    // Chunks begin after the 12-byte RIFF header, and each has 8 bytes of name and size before its
    // content. With a 16-byte "fmt " chunk at 12, the next one is at 12 + 8 + 16 = 36.
    for (std::size_t pos = 12; pos + 8 <= head.size();) {
        const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(head[i])); };
        const std::uint32_t size = b(pos + 4) | b(pos + 5) << 8 | b(pos + 6) << 16 | b(pos + 7) << 24;
        if (head.compare(pos, 4, "data") == 0) return size > 0;
        // Chunks are padded to an even length and size leaves the pad byte out: a size of 25 moves
        // on by 8 + 25 + 1 = 34 bytes.
        pos += 8 + std::size_t{size} + (size & 1u);
    }
    return false;
}

}  // namespace

std::vector<std::string> extract_audio_args(const fs::path& input, const fs::path& wav,
                                            const std::optional<AudioWindow>& window) {
    std::vector<std::string> args{"-y", "-loglevel", "warning"};
    // Order matters to FFmpeg: "-ss" before "-i" seeks in the input, "-t" after it limits the
    // length of the output. A start of 2 and a duration of 3.5 give "-ss 2.000000 -i <input> -t
    // 3.500000".
    if (window && window->start_secs > 0.0) {
        args.emplace_back("-ss");
        args.push_back(fmt::format("{:.6f}", window->start_secs));
    }
    args.emplace_back("-i");
    args.push_back(engine::ffmpeg_input_arg(input));
    if (window && window->duration_secs) {
        args.emplace_back("-t");
        args.push_back(fmt::format("{:.6f}", *window->duration_secs));
    }
    // The sound keeps its place on the input's timeline: a track that starts after the
    // input (or the range) begins, or that has gaps, is padded with silence.
    for (const char* a : {"-vn", "-af", "aresample=async=1:first_pts=0", "-acodec", "pcm_s16le", "-ar", "44100", "-ac",
                          "2", "-f", "wav"})
        args.emplace_back(a);
    args.push_back(engine::ffmpeg_output_arg(wav));
    return args;
}

model::Status extract_audio_track(const fs::path& ffmpeg, const fs::path& input, const fs::path& wav,
                                  const std::optional<AudioWindow>& window, const std::atomic<bool>* stop) {
    // Listed while it runs, so that clearing every job or closing the program ends it too.
    engine::ToolRunOptions options;
    // The sound goes to the WAV file, so standard output needs little room.
    options.max_stdout = 1024;
    options.stop = stop;
    auto run = engine::run_tool(engine::FfmpegTools::at(ffmpeg), engine::FfmpegProgram::Ffmpeg,
                                extract_audio_args(input, wav, window),
                                {model::ErrorKind::Audio, "Failed to extract audio: "}, options);
    if (!run) return model::fail(run.error());
    // Asked before the exit status, so that a requested stop is not reported as a failure of
    // FFmpeg.
    if (run->stopped) return model::fail(ConvertError::audio("FFmpeg audio extraction stopped"));
    if (!run->status.success()) {
        std::string text = swf::utf8_lossy(run->err);
        // When FFmpeg printed nothing useful, the description of its exit status stands in for the
        // error text.
        if (swf::trim_blanks(text).empty()) text = run->status.describe();
        return model::fail(
            ConvertError::audio("FFmpeg audio extraction failed: " + swf::utf8_prefix(text, kErrorChars)));
    }
    if (!wav_has_samples(wav)) return model::fail(ConvertError::audio("FFmpeg audio extraction found no sound"));
    return {};
}

model::Result<engine::TempFile> extract_audio_to_temp(const GenericRun& run, const std::optional<AudioWindow>& window) {
    auto wav = engine::TempFile::create("wav");
    if (!wav) return model::fail(wav.error());
    // The run's control must be set: its cancel flag is handed over as the stop flag.
    if (auto st = extract_audio_track(run.ffmpeg, run.input_path, wav->path(), window, run.control->cancel.get());
        !st) {
        // Returning here destroys wav, and the partly written file goes with it.
        return model::fail(st.error());
    }
    return std::move(*wav);
}

model::Result<fs::path> run_audio_only(const GenericRun& run) {
    const auto& c = *run.control;
    generic_log().info("[Generic Pipeline] Audio-only export -> {}", run.output.string());
    report_progress(c, run.ctx, 1, 2);
    if (c.cancelled()) return model::fail(stop_cancelled(c));
    // The temporary WAV is removed on every way out with the object.
    auto wav = extract_audio_to_temp(run, audio_window(frame_range(run.probe, run.settings), run.probe.fps));
    // A cancel during the extraction also arrives as an error, so it is looked for first;
    // otherwise it would be reported as a missing audio track.
    if (!wav && c.cancelled()) return model::fail(stop_cancelled(c));
    if (!wav) {
        return model::fail(ConvertError::audio("No audio track found or extraction failed: " + wav.error().message()));
    }
    report_progress(c, run.ctx, 1, 2);
    // Catches a cancel that came too late to stop the extraction, before the output is begun.
    if (c.cancelled()) return model::fail(stop_cancelled(c));
    const bool mp3 = run.settings.output_format == model::OutputFormat::Mp3;
    if (auto finished = engine::finish_audio_output(wav->path(), run.output, mp3, run.app_settings, c.cancel.get());
        !finished) {
        // A stop that ended the encoder leaves nothing behind.
        if (c.cancelled()) {
            remove_quietly(run.output);
            return model::fail(stop_cancelled(c));
        }
        engine::remove_incomplete_output(run.output);
        return model::fail(finished.error());
    }
    report_progress(c, run.ctx, 2, 2);
    return complete_run(c, run.output);
}

void write_audio_sidecar(const fs::path& wav, const GenericRun& run) {
    auto mp3 = engine::export_mp3(wav, run.output, run.app_settings);
    if (mp3) {
        generic_log().info("[Generic Pipeline] Sidecar MP3 written: {}", mp3->string());
    } else {
        generic_log().warn("[Generic Pipeline] Sidecar MP3 failed: {}", mp3.error().message());
    }
}

}  // namespace orvex::pipeline

namespace orvex::pipeline {

void write_input_sidecar(const GenericRun& run) {
    // No window is passed, so the side file gets the input's sound from start to end. The
    // temporary WAV lives until this if statement ends, which covers the MP3 export.
    if (auto wav = extract_audio_to_temp(run)) {
        write_audio_sidecar(wav->path(), run);
    } else {
        generic_log().warn("[Generic Pipeline] Sidecar audio extract failed: {}", wav.error().message());
    }
}

}  // namespace orvex::pipeline
