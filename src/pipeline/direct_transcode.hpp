#pragma once
// The fast road of a decoded job whose frame work FFmpeg can do itself: one FFmpeg process
// decodes, crops, scales, lays the image watermark over the video and encodes, with the
// encoder options of the raw-frame road and the input's own sound, so no frame makes a
// round trip through this process.
#include "engine/media/encoder_args.hpp"
#include "model/convert_error.hpp"
#include "pipeline/compose.hpp"
#include "pipeline/generic_decoder.hpp"
#include "pipeline/generic_run.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvex::pipeline {

// An image FFmpeg lays over the video: raw RGBA pixels (straight alpha, the watermark's
// opacity already applied) in a file, placed with its top left corner at (x, y).
struct TranscodeOverlay {
    std::filesystem::path image;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// What the one FFmpeg process does to the input's video before it encodes.
struct TranscodeFilter {
    std::optional<std::string> chain;  // crop and scale to the encode size, as the decoder's chain
    std::optional<TranscodeOverlay> overlay;
};

// True when FFmpeg alone gives the same result: at most an image watermark drawn on the
// frames (no text watermark, no background), no frame range, no alpha, and an output whose
// encoder options carry no filter of their own. A rate change is done by the chain.
bool can_transcode_directly(const GenericRun& run, const DecodeSizes& sizes, const FrameRange& range,
                            const ComposePlan& plan, const engine::EncoderConfig& config);

// The arguments (without the executable): the input with its first video and audio
// stream, the filter (a "-vf" chain, or a filter graph when an image is overlaid), then
// the encoder options of `config`. None when those options hold a filter.
std::optional<std::vector<std::string>> transcode_args(const engine::EncoderConfig& config,
                                                       const engine::H264Encoder& h264,
                                                       const std::filesystem::path& input,
                                                       const TranscodeFilter& filter, bool with_audio);

// Runs the transcode with progress from FFmpeg's progress report, pause (the process is
// stopped and continued), cancel, and the end-of-run rules of the encoded road. The plan's
// image watermark, when there is one, is handed to FFmpeg as a file for the run's length.
model::Result<std::filesystem::path> run_direct_transcode(const GenericRun& run, const DecodeSizes& sizes,
                                                          const FrameRange& range, const ComposePlan& plan,
                                                          engine::EncoderConfig config, std::uint32_t progress_total);

}  // namespace orvex::pipeline
