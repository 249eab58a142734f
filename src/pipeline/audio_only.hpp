#pragma once
// The input's sound as a WAV file, and the audio-only outputs ("mp3", "wav") made from it.
#include "engine/media/process_registry.hpp"
#include "model/convert_error.hpp"
#include "pipeline/generic_run.hpp"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvex::pipeline {

// FFmpeg's arguments for the extraction: 16-bit PCM, 44.1 kHz, stereo, limited to `window`.
std::vector<std::string> extract_audio_args(const std::filesystem::path& input, const std::filesystem::path& wav,
                                            const std::optional<AudioWindow>& window);

// Extracts the input's audio into `wav`. The FFmpeg process is listed in the registry
// while it runs. Audio errors: "Failed to extract audio: ..." when FFmpeg cannot start,
// "FFmpeg audio extraction failed: ..." (its first 500 characters of error output) when
// it fails; FfmpegNotFound when it is missing. Once `stop` is set FFmpeg is ended and the
// extraction fails.
model::Status extract_audio_track(const std::filesystem::path& ffmpeg, const std::filesystem::path& input,
                                  const std::filesystem::path& wav,
                                  const std::optional<AudioWindow>& window = std::nullopt,
                                  const std::atomic<bool>* stop = nullptr);

// The input's sound, limited to `window`, in a new temporary WAV file (removed with the
// object); the extraction's error otherwise. A cancel of the run ends the extraction.
model::Result<engine::TempFile> extract_audio_to_temp(const GenericRun& run,
                                                      const std::optional<AudioWindow>& window = std::nullopt);

// The road of "mp3" and "wav" outputs.
model::Result<std::filesystem::path> run_audio_only(const GenericRun& run);

// The MP3 side file of a finished video output, from the WAV at `wav`; failures are
// logged as warnings and never fail the run.
void write_audio_sidecar(const std::filesystem::path& wav, const GenericRun& run);
// The same, with the sound extracted from the input first.
void write_input_sidecar(const GenericRun& run);

}  // namespace orvex::pipeline
