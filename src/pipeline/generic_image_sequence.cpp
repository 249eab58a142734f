/*
 * Saves each composed frame of a decode as one still image in a folder the caller supplies, by
 * handing pump_frames a sink that writes the frame under its index.
 */
#include "pipeline/generic_image_sequence.hpp"

#include "engine/frames/frame_ops.hpp"
#include "pipeline/run_skeleton.hpp"

namespace orvex::pipeline {

namespace fs = std::filesystem;

model::Result<fs::path> decode_to_image_sequence(const GenericRun& run, const DecoderRequest& request,
                                                 const ComposePlan& plan, const FrameRange& range,
                                                 std::uint32_t progress_total, const fs::path& folder) {
    auto decoder = GenericDecoder::start(run.ffmpeg, request);
    if (!decoder) return model::fail(decoder.error());
    const auto format = run.settings.output_format;
    auto sink = [&](std::span<const std::uint8_t> frame, std::uint32_t index) {
        return engine::save_frame_image(frame, plan.width, plan.height, folder, index, format);
    };
    std::optional<std::uint32_t> limit;
    // One decoded frame gives one image only while no rate is requested, so only then can frames
    // be counted: a range from 20 to 50 stops after 30.
    if (range.end && !requested_fps(run.settings.fps)) limit = range.count;  // else the filter cuts
    auto r = pump_frames(*decoder, *run.control, run.ctx, plan, limit, progress_total, sink);
    // Cancel is tested first, so a stopped run reports the cancel even when an error came with it.
    if (r.cancelled) return model::fail(stop_cancelled(*run.control));
    if (r.sink_error) return model::fail(image_sequence_failure(*r.sink_error, folder));
    if (r.decoder_error) return model::fail(image_sequence_failure(*r.decoder_error, folder));
    return complete_run(*run.control, folder);
}

}  // namespace orvex::pipeline
