#pragma once
// The fast road of a decoded job that needs no work on the pixels: one FFmpeg process
// decodes, scales and encodes, with the encoder options of the raw-frame road and the
// input's own sound, so no frame makes a round trip through this process.
#include "engine/media/encoder_args.hpp"
#include "model/convert_error.hpp"
#include "pipeline/compose.hpp"
#include "pipeline/generic_decoder.hpp"
#include "pipeline/generic_run.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvex::pipeline {

// True when FFmpeg alone gives the same result: nothing drawn on the frames, no crop, no
// frame range, no change of rate, no alpha, and an output whose encoder options carry no
// filter of their own.
bool can_transcode_directly(const GenericRun& run, const DecodeSizes& sizes, const FrameRange& range,
                            const ComposePlan& plan, const engine::EncoderConfig& config);

// The arguments (without the executable): the input with its first video and audio
// stream, the scale filter when the size changes, then the encoder options of `config`.
// None when those options hold a filter.
std::optional<std::vector<std::string>> transcode_args(const engine::EncoderConfig& config,
                                                       const engine::H264Encoder& h264,
                                                       const std::filesystem::path& input,
                                                       const std::optional<std::string>& scale, bool with_audio);

// Runs the transcode with progress from FFmpeg's progress report, pause (the process is
// stopped and continued), cancel, and the end-of-run rules of the encoded road.
model::Result<std::filesystem::path> run_direct_transcode(const GenericRun& run, const DecodeSizes& sizes,
                                                          engine::EncoderConfig config, std::uint32_t progress_total);

}  // namespace orvex::pipeline
