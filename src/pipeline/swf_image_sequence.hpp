#pragma once
// SWF frames written as numbered still images (png, bmp, jpg, tiff), rendered, composed
// and written one after the other on the calling thread, without FFmpeg.
#include "model/convert_error.hpp"
#include "model/settings.hpp"
#include "pipeline/compose.hpp"
#include "pipeline/run_record.hpp"
#include "pipeline/swf_frame_source.hpp"

#include <cstdint>
#include <filesystem>
#include <span>

namespace orvex::pipeline {

struct SwfImageSequenceInput {
    const RunRecord& run;  // its settings name the image format
    render::SharedMovie movie;
    std::uint32_t start = 0;  // frame range, end exclusive
    std::uint32_t end = 0;
    const ComposePlan* compose = nullptr;  // render size, encode size, background, crop, watermarks
    std::filesystem::path folder;             // exists already
    FrameSourceFactory sources;
};

// Writes frame_NNNNNN.<ext> for every frame index of the range into the folder; gives the
// folder. Cancel (also while paused) ends it with the cancelled "Cancelled by user" error;
// the images written so far stay.
model::Result<std::filesystem::path> render_swf_image_sequence(const SwfImageSequenceInput& in);

}  // namespace orvex::pipeline
