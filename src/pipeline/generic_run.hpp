#pragma once
// What every road of one generic media run shares: its record, and the values derived from
// the probe and the settings.
#include "model/convert_error.hpp"
#include "model/records.hpp"
#include "model/settings.hpp"
#include "pipeline/run_record.hpp"
#include "pipeline/run_skeleton.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace spdlog {
class logger;
}

namespace orvex::pipeline {

// The run's record with what the run derives from it before any road starts.
struct GenericRun : RunRecord {
    model::SwfInfo probe;
    std::optional<std::string> video_decoder;  // see GenericRoute
    std::filesystem::path ffmpeg;
    std::filesystem::path folder;  // output folder
    std::string stem;              // input file stem
    std::filesystem::path output;  // output file (or the path an image sequence names its folder after)
};

// The frames of the input a run converts: [start, end), end none for "to the last frame".
// With a known frame count both ends are clamped to it.
struct FrameRange {
    std::uint32_t start = 0;
    std::optional<std::uint32_t> end;
    std::uint32_t count = 0;  // end - start when both are known and end > start, else 0

    bool trims() const { return start > 0 || end.has_value(); }
};
FrameRange frame_range(const model::SwfInfo& probe, const model::ConvertSettings& settings);

// A size or rate the settings ask for; 0 (or a rate that is not positive) counts as absent.
std::optional<std::uint32_t> requested_side(const std::optional<std::uint32_t>& side);
std::optional<double> requested_fps(const std::optional<double>& fps);

// The rates of a decoded run. Frames leave the decoder at `output_fps`, one every
// 1 / output_fps seconds of the input's timeline (repeated or dropped as needed), so a rate
// change keeps the duration and a variable-rate input keeps its timing. `input_fps` is the
// probed rate when it is plausible (0 otherwise); the frame range counts in it.
struct FrameTiming {
    double input_fps = 0.0;
    double output_fps = 0.0;
};
FrameTiming frame_timing(const model::SwfInfo& probe, const model::ConvertSettings& settings);

// The part of the sound that belongs to the range, in seconds; none for the whole track.
struct AudioWindow {
    double start_secs = 0.0;
    std::optional<double> duration_secs;
};
std::optional<AudioWindow> audio_window(const FrameRange& range, double input_fps);

// The log of the generic media runs.
spdlog::logger& generic_log();

// The crop rectangle as log lines show it ("None" or "Some(CropConfig { x: .. })").
std::string crop_text(const std::optional<model::CropConfig>& crop);

}  // namespace orvex::pipeline
