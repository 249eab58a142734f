// The sound of an SWF run: the WAV beside a video, and the audio-only outputs.
#include "engine/media/audio.hpp"
#include "pipeline/swf_run.hpp"

namespace orvex::pipeline {

namespace fs = std::filesystem;
using model::ConvertError;

namespace {

// FFmpeg first; uncompressed stream sound natively when FFmpeg finds nothing.
enum class AudioRoute { Ffmpeg, Native };

struct AudioFailure {
    ConvertError error;
    bool at_write = false;  // the native samples were found but could not be written
};

// The FFmpeg error is only logged, so a failure returned here always describes the native attempt:
// at_write is false when no samples could be decoded and true when writing them failed. Both
// routes write to the same path, so callers read one file whichever succeeded.
std::expected<AudioRoute, AudioFailure> extract_to(const engine::SwfSound& sound, const fs::path& wav,
                                                   const model::AppSettings& settings) {
    auto via_ffmpeg = engine::extract_audio_via_ffmpeg(sound, wav, settings);
    if (via_ffmpeg) return AudioRoute::Ffmpeg;
    pipeline_log().info("[Audio Pipeline] ffmpeg extraction failed ({}), trying native decoder",
                        via_ffmpeg.error().message());
    auto samples = engine::extract_stream_audio(sound);
    if (!samples) return std::unexpected(AudioFailure{samples.error(), false});
    if (auto st = engine::write_wav(wav, *samples); !st) return std::unexpected(AudioFailure{st.error(), true});
    return AudioRoute::Native;
}

}  // namespace

// Sound is optional for a video: every failure is logged and ends as nullopt, never as an error of
// the run. The returned object owns the temporary file, so the caller must keep it alive until the
// encoder and any later reader are done with it.
std::optional<engine::TempFile> extract_video_audio(const engine::SwfSound& swf, const model::AppSettings& app) {
    pipeline_log().info("[Audio Pipeline] Extracting audio from SWF...");
    auto wav = engine::TempFile::create("wav");
    if (!wav) {
        pipeline_log().warn("[Audio Pipeline] WAV write failed: {}", wav.error().message());
        return std::nullopt;
    }
    auto route = extract_to(swf, wav->path(), app);
    if (!route) {
        // A movie without sound is an ordinary case and is logged as info; samples that were found
        // but could not be written get a warning.
        if (route.error().at_write) {
            pipeline_log().warn("[Audio Pipeline] WAV write failed: {}", route.error().error.message());
        } else {
            pipeline_log().info("[Audio Pipeline] No audio in SWF or extraction failed: {}",
                                route.error().error.message());
        }
        return std::nullopt;
    }
    if (*route == AudioRoute::Ffmpeg) {
        pipeline_log().info("[Audio Pipeline] Audio extracted via ffmpeg -> {}", wav->path().string());
    } else {
        pipeline_log().info("[Audio Pipeline] Audio extracted (native) -> {}", wav->path().string());
    }
    return std::move(*wav);
}

// Takes the file over and hands back the one to use from then on. The length comes from the
// caller's window: for an audio-only run of 120 frames at 24 fps it is 120 / 24 = 5 s.
engine::TempFile cut_to_window(engine::TempFile wav, const SoundWindow& window) {
    auto cut = engine::cut_wav(wav.path(), window.from_secs, window.length_secs, window.keep_tail);
    if (!cut) {
        pipeline_log().warn("[Audio Pipeline] Sound not cut to the frame range: {}", cut.error().message());
        // A failed cut keeps the sound whole instead of losing it, so callers cannot rely on the
        // result having the window's length.
        return wav;
    }
    pipeline_log().info("[Audio Pipeline] Sound cut to {:.3f} s from {:.3f} s", window.length_secs, window.from_secs);
    return std::move(*cut);
}

// Here the sound is the whole result, so a failed extraction ends the run with an audio error,
// unlike in extract_video_audio. Success goes through complete_run only after the output is known
// to hold data.
model::Result<fs::path> run_swf_audio_only(const RunRecord& run, const engine::SwfSound& swf, const fs::path& output,
                                           const SoundWindow& window) {
    const PipelineControl& control = *run.control;
    const model::AppSettings& app = run.app_settings;
    pipeline_log().info("[Audio Pipeline] Audio-only export -> {}", output.string());
    report_progress(control, run.ctx, 1, 2);
    if (control.cancelled()) return model::fail(stop_cancelled(control));

    // The temporary WAV is removed on every way out with the object.
    auto wav = engine::TempFile::create("wav");
    if (!wav) return model::fail(ConvertError::audio("WAV write failed: " + wav.error().message()));
    if (auto route = extract_to(swf, wav->path(), app); !route) {
        const std::string text = route.error().error.message();
        return model::fail(ConvertError::audio(route.error().at_write
                                                   ? "WAV write failed: " + text
                                                   : "No audio track found or extraction failed: " + text));
    }
    // The file is moved in and the result assigned back, so wav names the cut file, or the uncut
    // one if cutting failed.
    wav = cut_to_window(std::move(*wav), window);

    report_progress(control, run.ctx, 1, 2);
    if (control.cancelled()) return model::fail(stop_cancelled(control));

    const bool mp3 = run.settings.output_format == model::OutputFormat::Mp3;
    // The cancel flag goes along so that a stop can reach the encoder while it works. A stop then
    // shows up as a failure here, which is why cancellation is checked before the error is passed
    // on.
    if (auto st = engine::finish_audio_output(wav->path(), output, mp3, app, control.cancel.get()); !st) {
        // A stop that ended the encoder leaves nothing behind.
        if (control.cancelled()) {
            remove_quietly(output);
            return model::fail(stop_cancelled(control));
        }
        return model::fail(st.error());
    }
    // Success from the step above is not enough: an output of size zero is removed and reported as
    // an error.
    if (size_or_zero(output) == 0) {
        remove_quietly(output);
        return model::fail(ConvertError::audio("Audio output is empty: " + output.string()));
    }
    report_progress(control, run.ctx, 2, 2);
    return complete_run(control, output);
}

}  // namespace orvex::pipeline
