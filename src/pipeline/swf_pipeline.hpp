#pragma once
// One run of an SWF job: the movie rendered on a render thread, composed and encoded by
// FFmpeg into a video file; or its sound alone (mp3, wav); or its frames as numbered
// images.
#include "model/convert_error.hpp"
#include "model/settings.hpp"
#include "pipeline/run_control.hpp"
#include "pipeline/swf_frame_source.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex::pipeline {

struct SwfRunInput {
    model::ConvertSettings settings;
    std::vector<std::uint8_t> swf_data;              // the whole file, read by the router
    std::string stem;                                // input file stem, "output" when none
    std::filesystem::path input_path;                // for messages and the output==input check
    model::AppSettings app_settings;
    JobContext ctx;
    std::optional<std::filesystem::path> output_path;
    std::shared_ptr<PipelineControl> control;
};

// The body of the SWF worker thread: the output path (a file, or the folder of an image
// sequence), or the run's error. Never returns before its render thread has ended.
model::Result<std::filesystem::path> swf_pipeline_worker(SwfRunInput in);

// The same run with frames from `sources` instead of the render engine.
model::Result<std::filesystem::path> run_swf_pipeline(SwfRunInput in, const FrameSourceFactory& sources);

}  // namespace orvex::pipeline
