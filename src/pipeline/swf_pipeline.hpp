#pragma once
// One run of an SWF job: the movie rendered on a render thread, composed and encoded by
// FFmpeg into a video file; or its sound alone (mp3, wav); or its frames as numbered
// images.
#include "model/convert_error.hpp"
#include "model/settings.hpp"
#include "pipeline/run_record.hpp"
#include "pipeline/swf_frame_source.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvex::pipeline {

// The body of the SWF worker thread: the output path (a file, or the folder of an image
// sequence), or the run's error. Never returns before its render thread has ended.
model::Result<std::filesystem::path> swf_pipeline_worker(SwfRoute route);

// The same run with frames from `sources` instead of the render engine.
model::Result<std::filesystem::path> run_swf_pipeline(SwfRoute route, const FrameSourceFactory& sources);

}  // namespace orvex::pipeline
