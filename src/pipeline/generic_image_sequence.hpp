#pragma once
// The image-sequence road of the generic pipeline: each decoded, composed frame written
// as one numbered still image into a new folder.
#include "model/convert_error.hpp"
#include "pipeline/compose.hpp"
#include "pipeline/generic_decoder.hpp"
#include "pipeline/generic_run.hpp"

#include <cstdint>
#include <filesystem>

namespace orvex::pipeline {

// Decodes the input with `request`, composes each frame with `plan` and writes it as
// frame_NNNNNN.<ext> into `folder`. The folder with its images is the result. Fails when
// an image cannot be written, when the decoder fails or delivers no frame, and on cancel
// ("Cancelled by user"); the images written so far stay.
model::Result<std::filesystem::path> decode_to_image_sequence(const GenericRun& run, const DecoderRequest& request,
                                                              const ComposePlan& plan, const FrameRange& range,
                                                              std::uint32_t progress_total,
                                                              const std::filesystem::path& folder);

}  // namespace orvex::pipeline
