/*
 * Turns the probe and the settings into the frame range, rates and sound window that the roads of
 * a run share. Unusable values (zero, not finite, out of bounds) are dropped here, so callers see
 * either a usable number or none.
 */
#include "pipeline/generic_run.hpp"

#include <fmt/format.h>

#include "engine/media/encoder_args.hpp"
#include "platform/logging.hpp"

#include <cmath>
#include <system_error>

namespace orvex::pipeline {

// The end is exclusive. With 100 frames, start 20 and end 50 count 30; an end of 150 is dropped
// and 80 remain; a start of 120 becomes 100 and counts 0. With an unknown total and no end the
// count is also 0.
FrameRange frame_range(const model::SwfInfo& probe, const model::ConvertSettings& settings) {
    const std::uint32_t total = probe.total_frames;
    FrameRange r;
    r.start = settings.start_frame.value_or(0);
    if (total > 0 && r.start > total) r.start = total;
    // An end at or past the known last frame, or not after the start, bounds nothing.
    if (settings.end_frame && *settings.end_frame > r.start && (total == 0 || *settings.end_frame < total)) {
        r.end = *settings.end_frame;
    }
    const std::uint32_t last = r.end ? *r.end : total;
    r.count = last > r.start ? last - r.start : 0;
    return r;
}

std::optional<std::uint32_t> requested_side(const std::optional<std::uint32_t>& side) {
    if (side && *side > 0) return side;
    return std::nullopt;
}

std::optional<double> requested_fps(const std::optional<double>& fps) {
    if (fps && std::isfinite(*fps) && *fps > 0.0) return fps;
    return std::nullopt;
}

namespace {
// Rates outside this are a container's time base, not a frame rate.
constexpr double kMaxPlausibleFps = 480.0;
// The rate of an input whose rate is unknown.
constexpr double kFallbackFps = 25.0;
}  // namespace

FrameTiming frame_timing(const model::SwfInfo& probe, const model::ConvertSettings& settings) {
    FrameTiming t;
    // An implausible rate leaves input_fps at its default, which callers test with "> 0.0" before
    // dividing by it.
    if (std::isfinite(probe.fps) && probe.fps > 0.0 && probe.fps <= kMaxPlausibleFps) t.input_fps = probe.fps;
    const double wanted = requested_fps(settings.fps).value_or(t.input_fps > 0.0 ? t.input_fps : kFallbackFps);
    t.output_fps = engine::output_frame_rate(settings.output_format, wanted);
    return t;
}

// Frames 50 to 150 at 25 per second start at 2 seconds and last 4. Without an end the duration
// stays unset.
std::optional<AudioWindow> audio_window(const FrameRange& range, double input_fps) {
    if (!range.trims() || !std::isfinite(input_fps) || input_fps <= 0.0) return std::nullopt;
    AudioWindow w;
    w.start_secs = range.start / input_fps;
    if (range.end) w.duration_secs = (*range.end - range.start) / input_fps;
    return w;
}

spdlog::logger& generic_log() {
    static auto& logger = platform::logger("orvexconverter_lib::engine::generic_decoder");
    return logger;
}

std::string crop_text(const std::optional<model::CropConfig>& crop) {
    if (!crop) return "None";
    // Doubled braces are fmt's escape for a literal brace.
    return fmt::format("Some(CropConfig {{ x: {}, y: {}, width: {}, height: {} }})", crop->x, crop->y, crop->width,
                       crop->height);
}

}  // namespace orvex::pipeline
